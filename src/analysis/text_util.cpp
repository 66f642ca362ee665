#include "analysis/text_util.h"

#include <cstring>

#include "platform/cp1251.h"

namespace obx {

size_t ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return 0;
    size_t p = s.find(from);
    if (p == std::string::npos) return 0;
    std::string out;
    out.reserve(s.size());
    size_t start = 0, count = 0;
    while (p != std::string::npos) {
        out.append(s, start, p - start);
        out.append(to);
        ++count;
        start = p + from.size();
        p = s.find(from, start);
    }
    out.append(s, start, std::string::npos);
    s = std::move(out);
    return count;
}

const std::array<unsigned char, 256>& LowerTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(AnsiLower(static_cast<char>(i)));
        return t;
    }();
    return table;
}

bool HasLineBreak(std::string_view text) {
    return std::memchr(text.data(), '\r', text.size()) != nullptr ||
           std::memchr(text.data(), '\n', text.size()) != nullptr;
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace obx
