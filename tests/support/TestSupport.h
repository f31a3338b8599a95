#pragma once
// Helpers shared by the test programs.

#include "base/Error.h"
#include "base/NString.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string S(const NString& s) { return std::string(s.View()); }
inline NString N(const std::string& s) { return NString(s.data(), static_cast<int>(s.size())); }

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char pattern[] = "/tmp/zil-test-XXXXXX";
        if (mkdtemp(pattern)) dir_ = pattern;
    }
    ~ScratchDirectory() {
        if (!dir_.empty()) (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& Path() const { return dir_; }
    std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Sends error-log records to a fresh directory for the life of the object.
class ScratchLogDirectory : public ScratchDirectory {
public:
    ScratchLogDirectory() { SetErrorLogDirectory(Path().c_str()); }
    ~ScratchLogDirectory() { SetErrorLogDirectory(""); }
    std::string Log() const { return ReadFileText(*this / "NERROR.LOG"); }
};
