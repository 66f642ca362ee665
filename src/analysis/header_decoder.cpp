/*
 * Turns raw header text into windows-1251 and normalises it for matching. Decoder scans for each
 * prefix of kRows in turn, decodes every encoded word it finds with DecodeBase64 or
 * DecodeQuotedPrintable, converts the bytes from KOI8-R or UTF-8 where the row says so, and
 * replaces every copy of that word in the text. The KOI8-R tables are built once, on first use,
 * and are shared by Decoder and ConvertString. RusUnicode turns numeric character references into
 * single bytes, SMSSubject folds look-alike letters, and HTTPTran percent-encodes bytes.
 */
#include "analysis/header_decoder.h"

#include <array>
#include <cstddef>

#include "analysis/text_util.h"
#include "platform/cp1251.h"

namespace obx {
namespace {

// KOI8-R byte -> windows-1251 byte for the 128 high bytes.
struct CodeTables {
    // Two inverse byte maps indexed by the source byte; a byte never passed to pair maps to itself
    // in both.
    std::array<unsigned char, 256> koiToWin{}, winToKoi{};
    CodeTables() {
        for (int i = 0; i < 256; ++i) {
            // Identity first, so ASCII and any unpaired byte pass through unchanged.
            koiToWin[i] = winToKoi[i] = static_cast<unsigned char>(i);
        }
        // Writes both directions at once, which keeps winToKoi the inverse of koiToWin for every
        // paired byte.
        auto pair = [&](int koi, int win) {
            koiToWin[koi] = static_cast<unsigned char>(win);
            winToKoi[win] = static_cast<unsigned char>(koi);
        };
        // KOI8-R orders the alphabet by its Latin look-alikes: 0xC0..0xDF lower case,
        // 0xE0..0xFF upper case, both in this order.
        static constexpr unsigned char kLower[32] = {
            0xFE, 0xE0, 0xE1, 0xF6, 0xE4, 0xE5, 0xF4, 0xE3, 0xF5, 0xE8, 0xE9,
            0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3,
            0xE6, 0xE2, 0xFC, 0xFB, 0xE7, 0xF8, 0xFD, 0xF9, 0xF7, 0xFA};
        for (int i = 0; i < 32; ++i) {
            pair(0xC0 + i, kLower[i]);
            // Each upper-case KOI8-R byte sits 0x20 above its lower-case one and maps to the
            // lower-case target minus 0x20.
            pair(0xE0 + i, kLower[i] - 0x20);
        }
        pair(0xA3, 0xB8);  // ё
        pair(0xB3, 0xA8);  // Ё
        static constexpr unsigned char kOthers[][2] = {
            {0x80, 0x94}, {0x81, 0x83}, {0x82, 0xAB}, {0x83, 0x8F}, {0x84, 0x90}, {0x85, 0xAA},
            {0x86, 0x93}, {0x87, 0x84}, {0x88, 0x92}, {0x89, 0x91}, {0x8A, 0x95}, {0x8B, 0xB0},
            {0x8C, 0xAD}, {0x8D, 0xAC}, {0x8E, 0xAE}, {0x8F, 0xAF}, {0x90, 0x80}, {0x91, 0x81},
            {0x92, 0x82}, {0x93, 0xB3}, {0x94, 0xBE}, {0x95, 0xB9}, {0x96, 0xBB}, {0x97, 0xB6},
            {0x98, 0xB2}, {0x99, 0xB1}, {0x9A, 0xBF}, {0x9B, 0xB4}, {0x9C, 0xB7}, {0x9D, 0xBD},
            {0x9E, 0xBA}, {0x9F, 0xB5}, {0xA0, 0x9D}, {0xA1, 0x8A}, {0xA2, 0xA5}, {0xA4, 0xA6},
            {0xA5, 0x99}, {0xA6, 0x88}, {0xA7, 0x87}, {0xA8, 0x8B}, {0xA9, 0xA4}, {0xAA, 0xA3},
            {0xAB, 0x98}, {0xAC, 0x8E}, {0xAD, 0x8D}, {0xAE, 0x8C}, {0xAF, 0x96}, {0xB0, 0x97},
            {0xB1, 0x9C}, {0xB2, 0x85}, {0xB4, 0x86}, {0xB5, 0x89}, {0xB6, 0xA1}, {0xB7, 0xA2},
            {0xB8, 0x9B}, {0xB9, 0x9F}, {0xBA, 0xA0}, {0xBB, 0x9A}, {0xBC, 0xA9}, {0xBD, 0xA7},
            {0xBE, 0x9E}, {0xBF, 0xBC}};
        for (const auto& p : kOthers) {
            pair(p[0], p[1]);
        }
    }
};

// A function-local static is built on the first call (the language makes that initialisation run
// once even across threads), and later calls reuse it.
const CodeTables& Tables() {
    static const CodeTables t;
    return t;
}

// The transfer encoding named by the letter after the charset in an encoded word.
enum class Payload { Base64, QuotedPrintable };
// The charset conversion applied to the decoded payload bytes.
enum class Then { Nothing, FromKoi8r, FromUtf8 };

struct EncodedWordRow {
    std::string_view prefix;
    Payload decoding;
    Then then;
};

// Applied one after the other over the whole text. UTF-8 words are decoded as UTF-8; the
// KOI8-R table would garble them.
constexpr EncodedWordRow kRows[] = {
    {"=?koi8-r?b?", Payload::Base64, Then::FromKoi8r},
    {"=?win-1251?b?", Payload::Base64, Then::Nothing},
    {"=?windows-1251?b?", Payload::Base64, Then::Nothing},
    {"=?windows-1251?q?", Payload::QuotedPrintable, Then::Nothing},
    {"=?koi8-r?q?", Payload::QuotedPrintable, Then::FromKoi8r},
    {"=?iso-8859-1?q?", Payload::QuotedPrintable, Then::FromKoi8r},
    {"=?utf-8?b?", Payload::Base64, Then::FromUtf8},
    {"=?utf-8?q?", Payload::QuotedPrintable, Then::FromUtf8},
    {"=?unknown?b?", Payload::Base64, Then::FromKoi8r},
    {"=?iso-8859-1?b?", Payload::Base64, Then::Nothing},
};

const std::array<unsigned char, 256>& kLower = LowerTable();
inline unsigned char Lower(char c) { return LowerByte(kLower, c); }

// Equal bytes are accepted without a table lookup; only differing bytes are compared lowered.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Case-insensitive search (windows-1251 letters). Every needle here starts with "=?", so a
// plain search for its first byte keeps this fast on long texts.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
    // An empty needle matches at from itself, as std::string_view::find does.
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first = needle[0];
    const char firstUpper = AnsiUpper(first), firstLower = AnsiLower(first);
    while (from + needle.size() <= text.size()) {
        size_t p;
        if (firstUpper == firstLower) {
            p = text.find(first, from);
        } else {
            // A first byte with two cases is searched in both forms at once.
            p = text.find_first_of(std::string{firstUpper, firstLower}, from);
        }
        // A candidate too close to the end for the whole needle ends the search, since no later
        // one can fit either.
        if (p == std::string_view::npos || p + needle.size() > text.size()) {
            return std::string_view::npos;
        }
        if (EqualNoCase(text.substr(p, needle.size()), needle)) return p;
        // Resumes one byte after a failed candidate so that overlapping matches are still found.
        from = p + 1;
    }
    return std::string_view::npos;
}

// -1 marks a non-hex character; DecodeQuotedPrintable turns such an escape into a blank.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Replaces every occurrence of word (compared case-insensitively) by replacement.
std::string ReplaceAllNoCase(std::string_view text, std::string_view word,
                             std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    // Scanning resumes after each replacement, so text just inserted is never searched again and
    // cannot be replaced twice.
    size_t from = 0;
    for (;;) {
        const size_t p = FindNoCase(text, word, from);
        if (p == std::string_view::npos) break;
        out.append(text.substr(from, p - from));
        out.append(replacement);
        from = p + word.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

// Example: "TWE=" gives T=19 (6 bits held), then W=22 makes 12 bits and yields (1238 >> 4) & 0xFF
// = 77 ("M"), then E=4 makes 10 bits and yields (79236 >> 2) & 0xFF = 97 ("a"); "=" ends it,
// giving "Ma".
std::string DecodeBase64(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() * 3 / 4);
    unsigned bits = 0;
    int count = 0;
    for (char c : payload) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            break;  // padding ends the data
        } else {
            continue;  // characters outside the alphabet are ignored
        }
        // Only the low count bits are read later; high bits shifted out of the unsigned word are
        // never used.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string DecodeQuotedPrintable(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    const size_t n = payload.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = payload[i];
        if (c != '=') {
            out += c;  // "_" too: these words keep it
            continue;
        }
        // Example: "ab=4" has n = 4 and "=" at i = 2, so i + 2 >= n and the result is "ab".
        if (i + 2 >= n) break;  // an "=" among the last two characters ends the payload
        const int hi = HexValue(payload[i + 1]);
        const int lo = HexValue(payload[i + 2]);
        // "=4A" yields byte 74; "=ZZ" yields a blank and still consumes both characters.
        out += (hi < 0 || lo < 0) ? ' ' : static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string Decoder(std::string_view input) {
    std::string text(input);
    // Texts without "=?" hold no encoded word and are returned as copies at once.
    if (text.find("=?") == std::string::npos) return text;
    for (const auto& row : kRows) {
        // Every replacement is shorter than the word it replaces (a decoded payload never
        // outgrows its encoding), so this loop ends even when a payload decodes to a prefix.
        for (;;) {
            const size_t start = FindNoCase(text, row.prefix);
            if (start == std::string::npos) break;
            // The search for the closing "?=" starts after the prefix, so the "?" characters of
            // the prefix cannot close the word.
            const size_t end = text.find("?=", start + row.prefix.size());
            if (end == std::string::npos) break;  // no word can close: leave the rest alone
            const std::string word = text.substr(start, end + 2 - start);
            std::string_view inner = std::string_view(word).substr(2, word.size() - 4);
            // Everything up to the last "?" of the word's inside is dropped: "=?koi8-r?b?QUJD?="
            // leaves the payload "QUJD".
            inner.remove_prefix(inner.rfind('?') + 1);
            std::string decoded = row.decoding == Payload::Base64 ? DecodeBase64(inner)
                                                                  : DecodeQuotedPrintable(inner);
            if (row.then == Then::FromKoi8r) {
                decoded = ConvertString(kCodePageKoi8r, kCodePage1251, decoded);
            } else if (row.then == Then::FromUtf8) {
                decoded = Utf8ToCp1251(decoded, '?');
            }
            // Every occurrence of the same word, in any case, is replaced in one pass; the next
            // search then finds the next distinct word.
            text = ReplaceAllNoCase(text, word, decoded);
        }
    }
    return text;
}

// Only the 1251-to-KOI8-R and KOI8-R-to-1251 pairs convert; any other pair of numbers returns an
// unchanged copy.
std::string ConvertString(int fromCodePage, int toCodePage, std::string_view text) {
    std::string out(text);
    if (fromCodePage == toCodePage) return out;
    const CodeTables& t = Tables();
    const std::array<unsigned char, 256>* map = nullptr;
    if (fromCodePage == kCodePageKoi8r && toCodePage == kCodePage1251) {
        map = &t.koiToWin;
    } else if (fromCodePage == kCodePage1251 && toCodePage == kCodePageKoi8r) {
        map = &t.winToKoi;
    } else {
        return out;
    }
    // A byte-for-byte lookup, so the output always has the input's length.
    for (char& c : out) {
        c = static_cast<char>((*map)[static_cast<unsigned char>(c)]);
    }
    return out;
}

std::string RusUnicode(std::string_view text) {
    std::string out;
    RusUnicode(text, out);
    return out;
}

void RusUnicode(std::string_view text, std::string& out) {
    // Most subjects hold no character reference at all.
    if (text.find('&') == std::string_view::npos) {
        out.assign(text);
        return;
    }
    out.clear();
    out.reserve(text.size());
    const size_t n = text.size();
    // semi is searched again only once it lies at or before the current "&", so a run of
    // references costs one search each rather than one per byte.
    size_t semi = 0;  // the first ";" at or after the current position, cached
    bool semiKnown = false;
    for (size_t i = 0; i < n;) {
        const char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        if (!semiKnown || (semi != std::string_view::npos && semi <= i)) {
            semi = text.find(';', i + 1);
            semiKnown = true;
        }
        if (semi != std::string_view::npos && i + 1 < semi && text[i + 1] == '#') {
            // Digits between "&#" and ";", blanks ignored; an optional sign.
            std::string_view body = text.substr(i + 2, semi - i - 2);
            bool negative = false, any = false, ok = true;
            long long value = 0;
            size_t k = 0;
            while (k < body.size() && body[k] == ' ') ++k;
            if (k < body.size() && (body[k] == '+' || body[k] == '-')) {
                negative = body[k] == '-';
                ++k;
            }
            // A non-digit stops the loop with ok false, so "&#1a;" is not decoded.
            for (; k < body.size() && ok; ++k) {
                const char d = body[k];
                if (d == ' ') continue;
                if (d < '0' || d > '9') {
                    ok = false;
                } else {
                    any = true;
                    value = value * 10 + (d - '0');
                    // Values above 0x7FFFFFFF are rejected, which keeps value * 10 inside long
                    // long.
                    if (value > 0x7FFFFFFFLL) ok = false;
                }
            }
            if (ok && any) {
                const long long v = negative ? -value : value;
                // Codes 1024..1279 move down by 848: "&#1087;" gives 239. Other codes keep their
                // low byte: "&#65;" gives 65 and "&#-1;" gives 255.
                const long long byte = (v >= 1024 && v < 1280) ? v - 848 : ((v % 256) + 256) % 256;
                out += static_cast<char>(byte);
                i = semi + 1;
                continue;
            }
        }
        // Only the "&" goes: "&amp;" becomes "amp;" and "&#;" becomes "#;".
        ++i;  // a lone "&" is dropped
    }
}

std::string SMSSubject(std::string_view text) {
    std::string out;
    SMSSubject(text, out);
    return out;
}

void SMSSubject(std::string_view text, std::string& out) {
    // Built once: every byte maps to itself except the listed pairs.
    static const std::array<char, 256> fold = [] {
        std::array<char, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(i);
        static constexpr unsigned char kPairs[][2] = {
            {'i', '1'},  {'l', '1'},  {0xB8, 'e'}, {0xE0, 'a'}, {0xE1, 'b'}, {0xE2, 'b'},
            {0xE5, 'e'}, {0xE7, '3'}, {0xE8, 'u'}, {0xE9, 'u'}, {0xEA, 'k'}, {0xEC, 'm'},
            {0xED, 'h'}, {0xEE, 'o'}, {0xF0, 'p'}, {0xF1, 'c'}, {0xF2, 't'}, {0xF5, 'x'},
            {0xF6, 'u'}, {0xF8, 'w'}, {0xF9, 'w'}, {0xFA, 'b'}, {0xFD, '3'}};
        for (const auto& p : kPairs) t[p[0]] = static_cast<char>(p[1]);
        return t;
    }();
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Lowered first so both cases fold alike; the output has one byte per input byte.
        out[i] = fold[Lower(text[i])];
    }
}

std::string HTTPTran(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three bytes per input byte is the worst case, e.g. a blank becomes "%20".
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace obx
