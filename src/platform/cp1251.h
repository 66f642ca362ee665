#pragma once

#include <string>
#include <string_view>

namespace obx {

// windows-1251 is the text of the core; UTF-8 appears only at windows, on the wire of
// "=?utf-8?" words and in QString conversions.

char32_t Cp1251ToUnicode(unsigned char c);
// The windows-1251 byte for a code point, or the replacement when the code page lacks it.
char UnicodeToCp1251(char32_t cp, char replacement = '?');

std::string Cp1251ToUtf8(std::string_view text);
// Malformed UTF-8 bytes and characters that windows-1251 lacks become the replacement.
std::string Utf8ToCp1251(std::string_view text, char replacement = '?');

// Case mapping of windows-1251 letters (Latin and Cyrillic), byte for byte.
char AnsiLower(char c);
char AnsiUpper(char c);
std::string AnsiLowerCase(std::string_view text);
std::string AnsiUpperCase(std::string_view text);

}  // namespace obx
