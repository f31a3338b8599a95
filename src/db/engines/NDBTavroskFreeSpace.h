#pragma once
// NDBTavrosk::FreeSpace: the block allocator of one native file. Freed
// blocks are kept by exact size in the file's free-space record (classes of
// size, first and last block, the blocks of a class chained through their
// next fields); a new block comes from the smallest class that is large
// enough, else from the end of the used space. Layout:
// docs/native-format.md.

#include "db/engines/NDBTavrosk.h"

#include <cstdint>
#include <vector>

class NativeBlockFile;

class NDBTavrosk::FreeSpace {
public:
    struct Class {
        int64_t size, first, last;
    };

    // The free space of file, one of table's files (reports go through the
    // table). Holds no state of its own: everything is in the file.
    FreeSpace(Table& table, NativeBlockFile& file) : table_(table), file_(file) {}

    // A block for at least payload bytes (at least 256 bytes with
    // minimumBlock): its offset with its size in size, or -1 after a report.
    int64_t Allocate(int64_t payload, bool minimumBlock, int64_t& size);
    // Makes the block a free block of its size class.
    bool Free(int64_t offset, int64_t size);

    // The classes of the free-space record (none when there is none).
    bool Read(std::vector<Class>& classes);
    // Writes the block as a free block behind the last of its class.
    bool Link(std::vector<Class>& classes, int64_t offset, int64_t size);
    // Stores the classes in the free-space record (moved to a larger block
    // when it no longer fits) and the largest size in the header.
    bool Write(std::vector<Class>& classes);

private:
    Table& table_;
    NativeBlockFile& file_;
};
