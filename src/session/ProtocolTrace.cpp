/*
 * Holds the trace file name in a file-local string; an empty name means tracing is off. WriteTrace
 * formats one TraceEntry through TraceText and appends it to that file. Nothing is written while
 * the name is empty.
 */
#include "session/ProtocolTrace.h"

#include "base/Format.h"

#include <cstdio>

namespace {

NString traceFile;

// Splits text into lines so that every line of a multi-line header or document carries the prefix.
void AppendLines(NString& out, const char* prefix, const NString& text) {
    for (const NString& line : SplitLines(text)) {
        out.Append(prefix);
        out.Append(line);
        out.Append('\n');
    }
}

} // namespace

void SetProtocolTrace(const NString& file) { traceFile = file; }
bool ProtocolTraceOn() { return !traceFile.IsEmpty(); }
const NString& ProtocolTraceFile() { return traceFile; }

NString TraceText(const TraceEntry& entry, uint64_t endCounter) {
    const TimestampParts t = SplitTimestamp(entry.started);
    // Elapsed-counter difference, the same counter keepAliveGap is measured in (0.1 ms units),
    // narrowed to 32 bits for the duration field.
    const int32_t duration = static_cast<int32_t>(endCounter - entry.startCounter);
    NString out = Format("==== %(0)4l-%(0)2l-%(0)2l %(0)2l:%(0)2l:%(0)2l.%(0)3l  %s %s  %.1l ms", t.year, t.month,
                         t.day, t.hour, t.minute, t.second, entry.started.subSecond / 10, &entry.method, &entry.path,
                         duration);
    // tries above 1 marks an exchange that was sent again on a new connection.
    if (entry.tries > 1) out.Append("  (repeated after reconnecting)");
    out.Append('\n');
    for (const NString& header : entry.headers) AppendLines(out, "> ", header);
    if (entry.requestBytes > 0) out.Append(Format("> (body: %l bytes deflated)\n", entry.requestBytes));
    AppendLines(out, "", entry.requestText);
    if (!entry.note.IsEmpty()) AppendLines(out, "!! ", entry.note);
    // status starts at -1, so the response part is written only once a status or at least one
    // response header has arrived; a request that never got an answer ends after its note.
    if (entry.status >= 0 || !entry.responseHeaders.empty()) {
        out.Append(Format("--- status %l\n", entry.status));
        for (const NString& header : entry.responseHeaders) AppendLines(out, "< ", header);
        AppendLines(out, "", entry.answerText);
    }
    out.Append('\n');
    return out;
}

void WriteTrace(const TraceEntry& entry) {
    if (traceFile.IsEmpty()) return;
    // The end counter is read at write time, so the duration covers everything up to the moment
    // the record is written.
    const NString text = TraceText(entry, ElapsedCounter());
    // The file is opened in append mode for each record and closed again; when it cannot be opened
    // the record is dropped without notice.
    if (FILE* f = std::fopen(traceFile.Text(), "ab")) {
        std::fwrite(text.Text(), 1, static_cast<size_t>(text.Length()), f);
        std::fclose(f);
    }
}
