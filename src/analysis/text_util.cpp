/*
 * Byte-string helpers: replacing and erasing every occurrence of a pattern, windows-1251
 * lower-casing through a table built once, ASCII-only lower-casing, and a line-break test.
 */
#include "analysis/text_util.h"

#include <cstring>

#include "platform/cp1251.h"

namespace obx {

size_t ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return 0;
    size_t p = s.find(from);
    // With no match the function returns before building a copy, leaving s untouched.
    if (p == std::string::npos) return 0;
    std::string out;
    out.reserve(s.size());
    size_t start = 0, count = 0;
    while (p != std::string::npos) {
        out.append(s, start, p - start);
        out.append(to);
        ++count;
        // The search resumes after the match, so "aaa" with "aa"→"b" gives "ba" and one
        // replacement.
        start = p + from.size();
        p = s.find(from, start);
    }
    out.append(s, start, std::string::npos);
    s = std::move(out);
    return count;
}

size_t EraseAll(std::string& s, std::string_view what) {
    if (what.empty()) return 0;
    size_t p = s.find(what);
    size_t out = p, count = 0;
    while (p != std::string::npos) {
        ++count;
        // What lies up to the next occurrence moves down over the gaps so far.
        const size_t from = p + what.size();
        p = s.find(what, from);
        const size_t end = p == std::string::npos ? s.size() : p;
        // memmove because the regions overlap. Example: erasing "AB" from "xAByAB" moves "y" from
        // index 3 to 1; nothing follows the second match, so s is cut to "xy" and count is 2.
        std::memmove(s.data() + out, s.data() + from, end - from);
        out += end - from;
    }
    if (count > 0) s.resize(out);
    return count;
}

const std::array<unsigned char, 256>& LowerTable() {
    // Built on the first call; C++ initialises this local static once, even when several threads
    // call at the same time.
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(AnsiLower(static_cast<char>(i)));
        return t;
    }();
    return table;
}

void LowerInPlace(std::string& s) {
    const auto& lower = LowerTable();
    for (char& c : s) c = static_cast<char>(LowerByte(lower, c));
}

bool HasLineBreak(std::string_view text) {
    return std::memchr(text.data(), '\r', text.size()) != nullptr ||
           std::memchr(text.data(), '\n', text.size()) != nullptr;
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // 32 is the distance from 'A' to 'a' in ASCII.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace obx
