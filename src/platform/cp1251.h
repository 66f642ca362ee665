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

// Control bytes: C0, DEL, and 0x98, which the code page leaves unassigned and Unicode
// reads as a C1 control. Text from a client or a server may carry them to a terminal
// (escape sequences) or into a line-based file (a forged line).
inline bool IsControlByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0x98;
}
// The text with every control byte but the ones in keep replaced by `by`.
std::string ReplaceControls(std::string_view text, char by, std::string_view keep = {});

}  // namespace obx
