/*
 * Gives BlockFile its disk implementation. OpenBlockFile builds a PosixBlockFile and returns it
 * only if NFile opened the file in the requested mode. Positional reads and writes loop over pread
 * and pwrite on NFile's descriptor. Length, truncation and byte-range locks go through NFile,
 * whose failures arrive through the error sink as a flag; each wrapper turns that flag into a
 * false or -1 result, with errno set from NFile's last error.
 */
#include "db/engines/BlockFile.h"

#include "io/NFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A disk file: NFile opens, measures, truncates and locks it; the
// positional reads and writes go straight to its descriptor (NFile's own
// reads and writes are sequential and buffered).
class PosixBlockFile : public BlockFile, private NFileErrorSink {
public:
    explicit PosixBlockFile(const NString& name) : file_(name) { file_.SetErrorSink(this); }
    ~PosixBlockFile() override { file_.Close(false); }

    bool Open(Mode mode, NString* error) {
        // kReadOnly opens read-only, kReplace passes the create flag, and any other mode passes no
        // flags.
        const int32_t flags =
            mode == Mode::kReadOnly ? NFile::kOpenReadOnly : mode == Mode::kReplace ? NFile::kOpenCreate : 0;
        if (file_.Open(flags, false)) return true;
        if (error) *error = file_.ErrorText();
        return false;
    }

    bool ReadAt(int64_t offset, void* bytes, size_t count) override {
        auto* out = static_cast<uint8_t*>(bytes);
        size_t done = 0;
        if (offset < 0) {
            errno = EINVAL;
            return false;
        }
        while (done < count) {
            const ssize_t r = pread(file_.Descriptor(), out + done, count - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                // A call interrupted by a signal is retried; any other error fails with errno left
                // by the system call.
                if (errno == EINTR) continue;
                return false;
            }
            // At end of file the loop stops and the rest is zero-filled, so the read still
            // succeeds: 100 bytes at offset 950 of a 1000-byte file give 50 file bytes and 50
            // zeros.
            if (r == 0) break;
            done += static_cast<size_t>(r);
        }
        if (done < count) std::memset(out + done, 0, count - done);
        return true;
    }

    bool WriteAt(int64_t offset, const void* bytes, size_t count) override {
        const auto* in = static_cast<const uint8_t*>(bytes);
        size_t done = 0;
        while (done < count) {
            const ssize_t w = pwrite(file_.Descriptor(), in + done, count - done, static_cast<off_t>(offset + done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<size_t>(w);
        }
        return true;
    }

    // fdatasync forces the data to disk before returning.
    bool Flush() override { return fdatasync(file_.Descriptor()) == 0; }

    int64_t Length() override {
        const int64_t length = file_.Length();
        // Failed consumes the flag, so one failure is reported once.
        return Failed() ? -1 : length;
    }

    bool Truncate(int64_t length) override {
        // The file is cut at the current position, so the seek must land exactly on length first.
        const bool ok = file_.Seek(length) == length && file_.Truncate();
        return ok && !Failed();
    }

    bool Lock(int64_t offset, bool shared, bool wait) override {
        if (file_.Lock(offset, wait, shared)) return true;
        errno = file_.LastError();
        // errno already holds the reason, so the flag is cleared; otherwise it would make the next
        // Length or Truncate report a stale failure.
        failed_ = false;
        return false;
    }

    bool Unlock(int64_t offset) override {
        if (file_.Unlock(offset)) return true;
        errno = file_.LastError();
        failed_ = false;
        return false;
    }

private:
    // NFile's failures come here (the engine reports them itself).
    void FileError(const NString&) override { failed_ = true; }
    // Whether the last operation failed; errno says why.
    bool Failed() {
        if (!failed_) return false;
        failed_ = false;
        errno = file_.LastError();
        return true;
    }

    NFile file_;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<BlockFile> OpenBlockFile(const NString& name, BlockFile::Mode mode, NString* error) {
    auto file = std::make_unique<PosixBlockFile>(name);
    if (!file->Open(mode, error)) return nullptr;
    return file;
}
