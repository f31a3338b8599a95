#pragma once
// Shared pieces of the io tests: a scratch directory, an error sink that
// collects the channels' messages, and a counting pump hook.

#include "../peers/PeerProcess.h"
#include "base/Error.h"
#include "io/NFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace iotest {

// Collects composed error messages instead of ending the process.
class Sink : public NFileErrorSink {
public:
    void FileError(const NString& message) override { messages.emplace_back(message.Text()); }
    std::vector<std::string> messages;
};

inline int pumpCount = 0;
inline void CountingPump() { ++pumpCount; }

// A scratch directory (also $TMPDIR and the error log directory) per test,
// with $XDG_RUNTIME_DIR unset so that temporary files go there too.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = peers::MakeTempDir("zil-io");
        ASSERT_FALSE(dir_.empty());
        oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", dir_.c_str(), 1);
        oldRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        unsetenv("XDG_RUNTIME_DIR");
        SetErrorLogDirectory(NString(dir_.c_str()));
    }
    void TearDown() override {
        if (oldTmp_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTmp_.c_str(), 1);
        if (!oldRuntime_.empty()) setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        SetErrorLogDirectory("");
        peers::Run({"rm", "-rf", dir_});
    }
    NString Path(const char* name) const { return NString((dir_ + "/" + name).c_str()); }
    std::string Content(const char* name) const {
        const NString text = ReadFileText(Path(name));
        return std::string(text.Text(), static_cast<size_t>(text.Length()));
    }

    std::string dir_;
    std::string oldTmp_;
    std::string oldRuntime_;
};

} // namespace iotest
