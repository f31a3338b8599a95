// Leaks of the system's font library, which keeps its configuration for the
// life of the process, are not ours: LeakSanitizer leaves them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
