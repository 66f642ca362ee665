#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace obx {

// Replaces every occurrence of from, left to right, without rescanning the replacement.
// Returns the number of replacements; an empty pattern replaces nothing.
size_t ReplaceAll(std::string& s, std::string_view from, std::string_view to);
// ReplaceAll with an empty replacement, in place; what must not point into s.
size_t EraseAll(std::string& s, std::string_view what);

// windows-1251 lower-casing as a table, for the loops that compare text without case.
const std::array<unsigned char, 256>& LowerTable();
inline unsigned char LowerByte(const std::array<unsigned char, 256>& table, char c) {
    return table[static_cast<unsigned char>(c)];
}

// windows-1251 lower-casing in place (AnsiLowerCase without the copy).
void LowerInPlace(std::string& s);

// Eight bytes at a time, for the short texts (names, keys) read once a field: a loop over
// single bytes costs several instructions a byte. Byte 0 of a word is its first in memory.
namespace words {
static_assert(std::endian::native == std::endian::little, "words assume little-endian order");
inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t Load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline void Store(char* p, uint64_t w) { std::memcpy(p, &w, 8); }
// The first n (< 8) bytes at p, the rest zero.
inline uint64_t LoadPart(const char* p, size_t n) {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return w;
}
// ASCII A-Z lowered in each byte; every other byte kept.
inline uint64_t LowerAscii(uint64_t w) {
    const uint64_t low7 = w & ~kHigh;  // no sum below carries out of its byte
    const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
    const uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    return w | ((atLeastA & ~pastZ & ~w & kHigh) >> 2);
}
// The index of the first byte equal to c, or 8.
inline unsigned Find(uint64_t w, char c) {
    const uint64_t x = w ^ (kOnes * static_cast<unsigned char>(c));
    const uint64_t zero = (x - kOnes) & ~x & kHigh;  // exact up to the first zero byte
    return zero ? static_cast<unsigned>(std::countr_zero(zero)) / 8 : 8;
}
}  // namespace words

// A copy with ASCII A-Z lowered and every other byte kept (field names, file endings).
std::string LowerAscii(std::string_view s);

// Whether text holds a CR or LF byte.
bool HasLineBreak(std::string_view text);

}  // namespace obx
