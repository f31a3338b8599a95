#pragma once
// Text bytes from the server: UTF-8, or the 8-bit code page Windows-1252 of
// the desktops the server's applications were written for. A text that is
// valid UTF-8 is taken as UTF-8, any other as Windows-1252, whose every byte
// is one character.

#include "base/NString.h"

#include <cstdint>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const char* text, int32_t length);
inline bool IsUtf8(const NString& text) { return IsUtf8(text.Text(), text.Length()); }

// The character of a Windows-1252 byte. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters
// of the same number, so that every byte comes back as it went.
char32_t Windows1252Char(unsigned char byte);
// The byte of a character in Windows-1252, or 0 when the code page lacks it.
unsigned char Windows1252Byte(char32_t character);

// UTF-8 text in Windows-1252; a character the code page lacks becomes "?".
NString Utf8ToWindows1252(const NString& text);
// A server text as UTF-8: unchanged when it is UTF-8 already, else each
// Windows-1252 byte as its character.
NString ServerTextToUtf8(const NString& text);

// Characters in a server text: UTF-8 sequences when it is valid UTF-8,
// bytes otherwise.
int32_t CharacterCount(const NString& text);
// The text cut to its first count characters (as CharacterCount counts).
NString LeftCharacters(const NString& text, int32_t count);
