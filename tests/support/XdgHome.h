#pragma once
// A fresh home directory with the XDG variables pointing into it, for the
// life of the object: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, and
// XDG_DATA_DIRS naming one shared folder, so that nothing of the machine's
// own desktop or launchers is seen. The variables are restored at the end.

#include "support/TestSupport.h"

#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>

class XdgHome : public ScratchDirectory {
public:
    XdgHome() {
        Set("HOME", Home());
        Set("XDG_CONFIG_HOME", Home() + "/.config");
        Set("XDG_DATA_HOME", Home() + "/.local/share");
        Set("XDG_DATA_DIRS", *this / "shared");
        MakeDirectory(Home());
        MakeDirectory(Desktop());
        MakeDirectory(*this / "shared");
        MakeDirectory(Shared());
    }
    ~XdgHome() {
        for (const auto& [name, value] : saved_) {
            if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    std::string Home() const { return *this / "home"; }
    std::string Desktop() const { return Home() + "/Desktop"; }
    // The folder of the launchers for all users.
    std::string Shared() const { return *this / "shared/applications"; }

    static void MakeDirectory(const std::string& path) { mkdir(path.c_str(), 0755); }
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static bool Exists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

private:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace(name, std::make_pair(old != nullptr, std::string(old ? old : "")));
        setenv(name, value.c_str(), 1);
    }
    std::map<std::string, std::pair<bool, std::string>> saved_;
};
