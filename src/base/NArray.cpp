/*
 * Holds the array code kept out of the header: the misuse report and NStringArray::Join.
 */
#include "base/NArray.h"

#include "base/Error.h"

#include <cstring>

// LogError returns, so the array method that reports goes on.
void narray::ReportMisuse(const char* title) {
    NString message(title);
    message.Append("\rHEREXXX");
    LogError(message);
}

NString NStringArray::Join() const {
    // Summed in 64 bits so many long items cannot wrap before the limit test.
    int64_t total = 0;
    for (const NString& item : *this) total += item.Length();
    // The longest text a string holds; a longer join cannot be represented.
    if (total > INT32_MAX - 16) FatalError("NStringArray::Join result too long");
    NString result;
    // An empty join returns without allocating.
    if (total == 0) return result;
    char* p = result.Allocate(static_cast<int>(total), true);
    for (const NString& item : *this) {
        std::memcpy(p, item.Text(), static_cast<size_t>(item.Length()));
        p += item.Length();
    }
    return result;
}
