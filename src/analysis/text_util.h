#pragma once

#include <array>
#include <string>
#include <string_view>

namespace obx {

// Replaces every occurrence of from, left to right, without rescanning the replacement.
// Returns the number of replacements; an empty pattern replaces nothing.
size_t ReplaceAll(std::string& s, std::string_view from, std::string_view to);

// windows-1251 lower-casing as a table, for the loops that compare text without case.
const std::array<unsigned char, 256>& LowerTable();
inline unsigned char LowerByte(const std::array<unsigned char, 256>& table, char c) {
    return table[static_cast<unsigned char>(c)];
}

// A copy with ASCII A-Z lowered and every other byte kept (field names, file endings).
std::string LowerAscii(std::string_view s);

// Whether text holds a CR or LF byte.
bool HasLineBreak(std::string_view text);

}  // namespace obx
