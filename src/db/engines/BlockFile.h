#pragma once
// BlockFile: what the native engine needs of one of its files, and nothing
// more: bytes at an offset in and out, making them durable, the length, and
// the byte locks by which processes share the files. The engine reaches its
// files only through this, so that tests can put a file under it that fails
// where they want (a short write, EIO, ENOSPC).
//
// Failures return false (Length: -1) with errno telling why; nothing is
// reported: the engine composes its own messages.

#include "base/NString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class BlockFile {
public:
    enum class Mode {
        kReadWrite, // created when missing
        kReadOnly,
        kReplace,   // created, or emptied when it exists
    };

    virtual ~BlockFile() = default;

    // count bytes at offset; bytes past the end of the file read as zero.
    virtual bool ReadAt(int64_t offset, void* bytes, size_t count) = 0;
    // All count bytes at offset: false when not all of them were written.
    virtual bool WriteAt(int64_t offset, const void* bytes, size_t count) = 0;
    // Makes what was written so far durable.
    virtual bool Flush() = 0;
    virtual int64_t Length() = 0;
    // Cuts (or extends) the file to length bytes.
    virtual bool Truncate(int64_t length) = 0;
    // Locks one byte, shared or exclusively, for this open file (another
    // open of the same file in this process is another holder). Without
    // wait, a byte held elsewhere gives false with errno EAGAIN or EACCES.
    virtual bool Lock(int64_t offset, bool shared, bool wait) = 0;
    virtual bool Unlock(int64_t offset) = 0;
};

// Opens the file name in the mode: the file, or null with the reason in
// *error.
using BlockFileOpener = std::function<std::unique_ptr<BlockFile>(const NString& name, BlockFile::Mode mode, NString* error)>;

// The files of the operating system (through NFile).
std::unique_ptr<BlockFile> OpenBlockFile(const NString& name, BlockFile::Mode mode, NString* error);
