#pragma once
// The PDF tools the tests check files with: qpdf and poppler's pdftotext.

#include <cstdio>
#include <string>

// The standard output of a shell command; "FAILED: " before it when the
// command fails.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        if (pclose(pipe) != 0) out = "FAILED: " + out;
    }
    return out;
}

// qpdf finds nothing wrong with the file.
inline bool QpdfClean(const std::string& path, std::string* report = nullptr) {
    const std::string check = RunCommand("qpdf --check '" + path + "' 2>&1");
    if (report) *report = check;
    return check.find("No syntax or stream encoding errors") != std::string::npos &&
           check.find("WARNING") == std::string::npos && check.rfind("FAILED", 0) != 0;
}

// The file's text as pdftotext reads it, laid out.
inline std::string PdfText(const std::string& path) { return RunCommand("pdftotext -layout '" + path + "' - 2>&1"); }
