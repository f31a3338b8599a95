#pragma once
// The protocol trace: for developers of server applications, every exchange
// appended to a text file with its time, duration, method, path, headers,
// request document, status, response headers and answer document (both
// inflated). Off unless the argument TRACE=<file> or the environment
// variable ZIL_TRACE names a file.

#include "base/Dates.h"
#include "base/NString.h"

#include <cstdint>
#include <vector>

// Appends the trace to file from now on; an empty name switches it off.
void SetProtocolTrace(const NString& file);
bool ProtocolTraceOn();
const NString& ProtocolTraceFile();

struct TraceEntry {
    NTimestamp started;             // wall clock at the start
    uint64_t startCounter = 0;      // elapsed counter at the start
    NString method;
    NString path;
    std::vector<NString> headers;   // the header lines the session added
    NString requestText;            // the request document as sent (before deflating)
    int32_t requestBytes = 0;       // the deflated body's length
    int tries = 0;                  // 2 after a reconnection
    bool ok = false;
    int32_t status = -1;
    std::vector<NString> responseHeaders;
    NString answerText;             // the inflated answer
    NString note;                   // what went wrong, when something did
};

// Appends one record (nothing while the trace is off).
void WriteTrace(const TraceEntry& entry);
// The record as written.
NString TraceText(const TraceEntry& entry, uint64_t endCounter);
