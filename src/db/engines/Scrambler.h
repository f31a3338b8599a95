#pragma once
// The text scrambler of encoded fields in the native data files.
//
// A keyed, position-dependent substitution over the printable bytes 32..125
// with chaining: each output byte depends on the previous output byte. The
// length is kept and every byte outside 32..125 (bytes 128..255 included) is
// left as it is and does not move the chain, so scrambled texts stay
// printable. Unscramble(Scramble(t)) == t for every text.

#include "base/NString.h"

// Scrambles text in place; returns the last output value (0 for a text
// without bytes in range).
int Scramble(NString& text);
// Restores a scrambled text in place.
void Unscramble(NString& text);
