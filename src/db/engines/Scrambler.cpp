/*
 * Scrambles and restores text in place, byte by byte. Each byte in 32..125 is shifted by a key
 * character, its position and the previous output, then folded back into 32..125; Unscramble
 * subtracts the same terms.
 */
#include "db/engines/Scrambler.h"

#include <cstdint>

namespace {

// The built-in key; key character j serves the positions i with i mod 12 = j.
constexpr char kKey[] = "Hk3=W8&e6Zn?";
constexpr int kKeyLength = 12;

bool InRange(int c) { return c >= 32 && c <= 125; }

} // namespace

int Scramble(NString& text) {
    if (text.IsEmpty()) return 0;
    char* data = text.Data();
    int64_t s = 0;
    for (int i = 0; i < text.Length(); ++i) {
        const int c = static_cast<signed char>(data[i]);
        if (!InRange(c)) continue;
        s += c + kKey[i % kKeyLength] + static_cast<int64_t>(i);
        // Folds the running sum back into 32..125: a sum of 200 gives (200 - 126) % 94 + 32 = 106.
        if (s > 125) s = (s - 126) % 94 + 32;
        data[i] = static_cast<char>(s);
    }
    return static_cast<int>(s);
}

void Unscramble(NString& text) {
    if (text.IsEmpty()) return;
    char* data = text.Data();
    int64_t p = 0;
    for (int i = 0; i < text.Length(); ++i) {
        const int b = static_cast<signed char>(data[i]);
        if (!InRange(b)) continue;
        int64_t c = b - p - kKey[i % kKeyLength] - static_cast<int64_t>(i);
        if (c < 32) c = 125 - (31 - c) % 94;
        data[i] = static_cast<char>(c);
        p = b;
    }
}
