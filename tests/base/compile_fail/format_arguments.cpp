// Calls of Format that must not build, one per CASE; CASE 0 holds calls
// that must build, so that a failure of the others comes from the check and
// not from the file. Compiled by the tests in CMakeLists.txt beside it.
#include "base/Format.h"

#include <cstdint>
#include <string>

NString Calls() {
    const NString name("x");
    const char* text = "y";
#if CASE == 0
    return Format("%s %s %p %l %w %f %c %(=)5c %*.*l %d %D%t", name, &name, text, 1, int64_t{2}, 3.0, 'c', 4, 5, 6,
                  7) +
           FormatRuntime(text, name, 1);
#elif CASE == 1
    return Format("%s", text); // a C text where an NString goes
#elif CASE == 2
    return Format("%p", name); // an NString where a C text goes
#elif CASE == 3
    return Format("%l", int64_t{1}); // 64 bits where 32 go
#elif CASE == 4
    return Format("%s", 5);
#elif CASE == 5
    return Format("%l and %l", 1);
#elif CASE == 6
    return Format("%l", 1, 2);
#elif CASE == 7
    return Format("%*l", name, 1); // a width that is no integer
#elif CASE == 8
    return Format(text, 1); // a format known only at run time needs FormatRuntime
#elif CASE == 9
    return FormatRuntime(text, std::string("z")); // run-time formats take the same types
#endif
}
