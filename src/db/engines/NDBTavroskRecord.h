#pragma once
// NDBTavrosk::Data: one record of a native file (a row, a definition record,
// an index node, the free-space record) while it is read or written, and
// NDBTavrosk::Data::Record, one block of it. The layout of blocks and items:
// NativeFormat.h and docs/native-format.md.

#include "base/NString.h"
#include "db/engines/NDBTavrosk.h"
#include "db/engines/NativeBlockFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A record being read or written: its body assembled from its blocks.
class NDBTavrosk::Data {
public:
    // One block of the record.
    class Record {
    public:
        int64_t offset = 0;
        int64_t size = 0;
        int64_t next = 0;
        int64_t previous = 0;
        bool wide = false;
        bool full = false;
        bool first = false;
        bool last = false;
        int64_t payload = 0; // bytes of the body it holds (while writing)
    };

    // expectedType 0 accepts any type (scanning).
    Data(Table* table, NativeBlockFile* file, int expectedType);

    // Reads the record whose first block is at offset. With expected type 0
    // a bad signature or first flag only marks badSignature.
    bool Read(int64_t offset, bool report = true);
    // Writes the body into the record's blocks (allocating and freeing as the
    // size requires); the offset of the first block, or -1. singleBlock: the
    // body must fit one block of the granularity, else nothing is written.
    int64_t Write(bool singleBlock = false, bool minimumBlock = false);
    // Frees every block of the record into the free-space classes.
    bool Delete();

    // --- items of the body ---
    // Number of whole items in the body.
    int32_t ItemCount();
    // Reads item n; false (reported unless quiet) when the body has no such
    // item: "Field not found in <Data|Index> record".
    bool GetNumber(int32_t item, int64_t& value, bool& null, bool report = true);
    bool GetText(int32_t item, NString& text, bool& null, bool report = true);
    // Writes item n, appending empty items when the body is shorter. An item
    // whose bytes do not change leaves the record unmodified.
    void SetNumber(int32_t item, int64_t value, bool null = false);
    void SetText(int32_t item, std::string_view text, bool null = false);
    // Replaces the whole body (modified when it differs).
    void SetBody(std::string body);

    Table* table;
    NativeBlockFile* file;
    bool inIndex;
    int expectedType;
    int recordType;          // the type read, or the type to write
    std::string body;        // inflated
    int32_t cursorItem = 0;  // the item cursor: item number,
    size_t cursorOffset = 0; // its byte offset
    size_t cursorLength = 0; // and its length (0: not positioned)
    std::vector<Record> blocks;
    int64_t firstOffset = 0;
    int64_t contiguousEnd = 0; // just behind the last block that follows the first directly
    bool modified = false;
    bool badSignature = false;
    bool deflated = false; // the body was stored deflated

private:
    bool Locate(int32_t item, bool report);
    void Replace(int32_t item, const std::string& bytes);
};
