#pragma once
// Format: the program's printf-like builder of NString texts.
//
// The format text is copied byte by byte except for directives. A directive
// is "%", any number of modifiers, and a conversion letter:
//
//   modifiers  (x)  fill character x (default space)
//              digits  width, or precision after "."
//              *    width or precision taken from the next int argument
//              <    pad on the right            >  right-justify s, p, c, d
//              +    plus sign for non-negative numbers; after a width or
//                   precision the sign is also written after the number
//              -    after a width or precision: sign after the number
//              ,    thousands commas            $  "$" before the number
//              x    hexadecimal (no decimals) for i, l, w, f
//              b e m  for s, p: trim leading / trailing / both and collapse
//                   runs of spaces
//   conversions l i  int32_t, precision = implied decimals of the integer
//              w    int64_t, the same
//              f    double rounded to an integer (halves away from zero)
//              s    const NString*        p  const char* (NUL-terminated)
//              c    int character; with a fill character the fill is
//                   repeated and no argument is consumed
//              d    int32_t date, written by DateText
//              D t  nothing (no argument)
//
// Every other byte inside a directive is ignored, "%" included: there is no
// escape for a literal percent sign. A format that ends inside a directive
// ends the output there. Output is never cut to the width.
//
// Examples: Format("%(0)4l-%(0)2l-%(0)2l", 2024, 3, 9) is "2024-03-09";
// Format("%,.2l", 987654321) is "9,876,543.21"; Format("%6-l", -42) is
// "   42-".

#include <cstdarg>

#include "base/NString.h"

NString Format(const char* format, ...);
NString FormatV(const char* format, va_list args);
