/*
 * Converts between windows-1251 bytes and Unicode or UTF-8, and maps letter case byte for byte.
 * Bytes below 0x80 are themselves, 0xC0 to 0xFF are the consecutive code points from U+0410, and
 * 0x80 to 0xBF come from the 64-entry table. The way back inverts the same rules, and any code
 * point outside them becomes the replacement byte. Case mapping reads two 256-byte tables built
 * once on first use.
 */
#include "platform/cp1251.h"

#include <array>

namespace obx {
namespace {

constexpr char16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Starts from the identity mapping, so any byte that is never paired maps to itself in both
// directions.
struct CaseTables {
    std::array<unsigned char, 256> lower{}, upper{};
    CaseTables() {
        for (int i = 0; i < 256; ++i) {
            lower[i] = upper[i] = static_cast<unsigned char>(i);
        }
        // Sets only `lower[up]` and `upper[low]`; the other two entries stay as the identity.
        auto pair = [&](int up, int low) {
            lower[up] = static_cast<unsigned char>(low);
            upper[low] = static_cast<unsigned char>(up);
        };
        for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
        // The uppercase Cyrillic block maps to 0xE0 to 0xFF, 32 bytes apart, as in ASCII.
        for (int c = 0xC0; c <= 0xDF; ++c) pair(c, c + 32);
        pair(0xA8, 0xB8);  // Ё ё
        pair(0x80, 0x90);  // Ђ ђ
        pair(0x81, 0x83);  // Ѓ ѓ
        pair(0x8A, 0x9A);
        pair(0x8C, 0x9C);
        pair(0x8D, 0x9D);
        pair(0x8E, 0x9E);
        pair(0x8F, 0x9F);
        pair(0xA1, 0xA2);  // Ў ў
        pair(0xA3, 0xBC);  // Ј ј
        pair(0xA5, 0xB4);  // Ґ ґ
        pair(0xAA, 0xBA);  // Є є
        pair(0xAF, 0xBF);  // Ї ї
        pair(0xB2, 0xB3);  // І і
        pair(0xBD, 0xBE);  // Ѕ ѕ
    }
};

// A function-local static, so the tables are built once, on first use, and the initialisation is
// thread-safe.
const CaseTables& Cases() {
    static const CaseTables t;
    return t;
}

// Uses one to four bytes by range. For example, U+0410 is below 0x800, so it becomes 0xC0|0x10 =
// 0xD0 and then 0x80|0x10 = 0x90.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

char32_t Cp1251ToUnicode(unsigned char c) {
    if (c < 0x80) return c;
    // For example, 0xC1 gives U+0411.
    if (c >= 0xC0) return 0x0410 + (c - 0xC0);
    return kHigh[c - 0x80];
}

char UnicodeToCp1251(char32_t cp, char replacement) {
    if (cp < 0x80) return static_cast<char>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
    // A linear scan of the table; the Cyrillic block was already handled above.
    for (int i = 0; i < 64; ++i) {
        if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
    }
    return replacement;
}

std::string Cp1251ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        AppendUtf8(out, Cp1251ToUnicode(c));
    }
    return out;
}

std::string Utf8ToCp1251(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    // A byte that cannot start a sequence, such as a stray continuation byte or 0xF8 and above,
    // becomes one replacement byte.
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            // The sequence would run past the end of the text.
            if (i + static_cast<size_t>(k) >= n) {
                ok = false;
                break;
            }
            const unsigned char cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is consumed, so each continuation byte that follows becomes a
        // replacement too. For example, "\xD0A" gives "?A".
        if (!ok) {
            out += replacement;
            ++i;
            continue;
        }
        // A well-formed character that the code page lacks becomes the replacement byte.
        out += UnicodeToCp1251(cp, replacement);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

char AnsiLower(char c) {
    return static_cast<char>(Cases().lower[static_cast<unsigned char>(c)]);
}

char AnsiUpper(char c) {
    return static_cast<char>(Cases().upper[static_cast<unsigned char>(c)]);
}

std::string AnsiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AnsiLower(c);
    return out;
}

std::string AnsiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AnsiUpper(c);
    return out;
}

// For example, `ReplaceControls("a\tb\r", ' ', "\t")` gives "a\tb ".
std::string ReplaceControls(std::string_view text, char by, std::string_view keep) {
    std::string out(text);
    for (char& c : out) {
        if (IsControlByte(c) && keep.find(c) == std::string_view::npos)
            c = by;
    }
    return out;
}

}  // namespace obx
