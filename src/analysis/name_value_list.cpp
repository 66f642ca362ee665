#include "analysis/name_value_list.h"

#include <algorithm>
#include <cstring>

#include "analysis/text_util.h"

namespace obx {
namespace {

bool NameMatches(const std::array<unsigned char, 256>& lower, const char* name, std::string_view key) {
    for (size_t i = 0; i < key.size(); ++i) {
        if (name[i] != key[i] && LowerByte(lower, name[i]) != LowerByte(lower, key[i])) return false;
    }
    return true;
}

// The length of a name part up to its first "=" (names are short: a loop beats a call).
size_t FirstEquals(std::string_view name) {
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        if (const unsigned e = words::Find(words::Load(name.data() + i), '='); e < 8) return i + e;
    }
    for (; i < name.size(); ++i) {
        if (name[i] == '=') return i;
    }
    return name.size();
}

// Eight bytes of a line from p (n of them, the rest zero), lower-cased, as a number that
// orders as the bytes do.
uint64_t LoweredWord(const std::array<unsigned char, 256>& lower, const char* p, size_t n) {
    uint64_t w = n >= 8 ? words::Load(p) : words::LoadPart(p, n);
    if ((w & words::kHigh) == 0) {
        w = words::LowerAscii(w);
    } else {
        unsigned char b[8];
        std::memcpy(b, &w, 8);
        for (unsigned char& c : b) c = lower[c];
        std::memcpy(&w, b, 8);
    }
    return __builtin_bswap64(w);
}

}  // namespace

int CompareTextNoCase(std::string_view a, std::string_view b) {
    const auto& lower = LowerTable();
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        const unsigned char x = LowerByte(lower, a[i]), y = LowerByte(lower, b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

NameValueList::NameValueList(const Lines& lines) {
    size_t total = 0;
    for (const auto& l : lines) total += l.size();
    text_.reserve(total);
    lines_.reserve(lines.size());
    lens_.reserve(lines.size());
    for (const auto& l : lines) AppendLine(l);
}

Lines NameValueList::lines() const {
    Lines out;
    out.reserve(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) out.emplace_back(Line(i));
    return out;
}

NameValueList::Span NameValueList::Store(std::string_view name, const std::string_view* value) {
    // A part that points into the buffer itself is copied first: appending may move it.
    const auto inside = [&](std::string_view s) {
        return !s.empty() && s.data() >= text_.data() && s.data() < text_.data() + text_.size();
    };
    if (inside(name) || (value && inside(*value))) {
        const std::string n(name), v(value ? *value : std::string_view());
        const std::string_view vv(v);
        return Store(n, value ? &vv : nullptr);
    }
    Span s;
    s.at = text_.size();
    text_.append(name);
    if (value) {
        text_ += '=';
        text_.append(*value);
    }
    s.size = text_.size() - s.at;
    // With a value, the first "=" is within the name part or is the one added.
    s.nameLength = value ? FirstEquals(name) : std::string_view(text_).substr(s.at, s.size).find('=');
    if (s.nameLength == std::string_view::npos) {
        s.nameLength = kNoName;
    } else {
        names_ |= NameBit(std::string_view(text_).substr(s.at, s.nameLength));
    }
    live_ += s.size;
    return s;
}

void NameValueList::AppendPairs(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    size_t total = 0;
    for (const auto& [name, value] : pairs) total += name.size() + 1 + value.size();
    size_t at = text_.size();
    text_.resize(at + total);
    lines_.reserve(lines_.size() + pairs.size());
    lens_.reserve(lens_.size() + pairs.size());
    char* out = text_.data() + at;
    for (const auto& [name, value] : pairs) {
        std::memcpy(out, name.data(), name.size());
        out[name.size()] = '=';
        std::memcpy(out + name.size() + 1, value.data(), value.size());
        Span s{at, name.size() + 1 + value.size(), FirstEquals(name)};
        names_ |= NameBit(name.substr(0, s.nameLength));
        out += s.size;
        at += s.size;
        live_ += s.size;
        Push(s);
    }
}

void NameValueList::CompactIfWasteful() {
    const size_t waste = text_.size() - live_;
    if (waste < 4096 || waste < live_) return;
    std::string packed;
    packed.reserve(live_);
    for (Span& s : lines_) {
        const size_t at = packed.size();
        packed.append(text_, s.at, s.size);
        s.at = at;
    }
    text_ = std::move(packed);
}

bool NameValueList::AnyLineBreak() const {
    // The buffer may hold text of replaced lines: a break found there is checked line by line.
    if (!HasLineBreak(text_)) return false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (HasLineBreak(Line(i))) return true;
    }
    return false;
}

bool NameValueList::LinesHolding(char c, size_t limit, std::vector<size_t>& out) const {
    // One search of the buffer; each hit is placed by the spans (lines never overlap, and a
    // hit in text no line refers to any more places nowhere).
    out.clear();
    size_t hits = 0;
    for (size_t p = text_.find(c); p != std::string::npos;) {
        // Each hit costs a look at every span: past limit of them, the caller's way is cheaper.
        if (++hits > limit) return false;
        size_t next = p + 1;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (p - lines_[i].at < lines_[i].size) {
                out.push_back(i);
                next = lines_[i].at + lines_[i].size;
                break;
            }
        }
        p = text_.find(c, next);
    }
    std::sort(out.begin(), out.end());
    return true;
}

void NameValueList::AppendLine(std::string_view line) { Push(Store(line, nullptr)); }

uint64_t NameValueList::NameBit(std::string_view name) {
    // Letter case must not matter: ASCII letters fold by their 0x20 bit, and every byte
    // beyond ASCII (where the other case pairs lie) counts as one.
    const unsigned char c = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    const unsigned first = c < 0x80 ? (c | 0x20u) : 0u;
    return uint64_t{1} << ((name.size() * 7 + first) & 63);
}

int NameValueList::IndexOfName(std::string_view key) const {
    // A name never holds "=", so such a key names no line.
    if ((names_ & NameBit(key)) == 0 || FirstEquals(key) != key.size()) return -1;
    const auto& lower = LowerTable();
    const size_t k = key.size();
    const char* base = text_.data();
    const auto matches = [&](size_t i) { return lines_[i].nameLength == k && NameMatches(lower, base + lines_[i].at, key); };
    // Eight name lengths a step; each byte equal to the key's length is a candidate.
    const char want = LengthByte(k);
    const size_t n = lens_.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = words::Load(lens_.data() + i) ^ (words::kOnes * static_cast<unsigned char>(want));
        // A zero byte of x is a match; past the first one, a byte may be flagged in vain.
        for (uint64_t zero = (x - words::kOnes) & ~x & words::kHigh; zero != 0; zero &= zero - 1) {
            const size_t j = i + static_cast<size_t>(std::countr_zero(zero)) / 8;
            if (matches(j)) return static_cast<int>(j);
        }
    }
    for (; i < n; ++i) {
        if (matches(i)) return static_cast<int>(i);
    }
    return -1;
}

bool NameValueList::Find(std::string_view key, std::string_view& value) const {
    const int i = IndexOfName(key);
    if (i < 0) return false;
    value = Line(static_cast<size_t>(i)).substr(key.size() + 1);
    return true;
}

std::string NameValueList::Value(std::string_view key) const {
    std::string_view v;
    return Find(key, v) ? std::string(v) : std::string();
}

void NameValueList::SetAt(int i, std::string_view key, std::string_view value) {
    if (value.empty()) {
        if (i >= 0) {
            live_ -= lines_[i].size;
            lines_.erase(lines_.begin() + i);
            lens_.erase(static_cast<size_t>(i), 1);
            CompactIfWasteful();
        }
        return;
    }
    if (i < 0) {
        Append(key, value);
        return;
    }
    Span& s = lines_[i];
    const size_t name = s.nameLength + 1;
    if (name + value.size() <= s.size) {
        // Fits where the old line was: overwritten in place, the key as given (it matched the
        // name, so it has its length). memmove: either part may come from this buffer.
        char* at = text_.data() + s.at;
        std::memmove(at + name, value.data(), value.size());
        std::memmove(at, key.data(), key.size());
        live_ -= s.size - (name + value.size());
        s.size = name + value.size();
        return;
    }
    const size_t old = s.size;
    s = Store(key, &value);  // may move text_, never lines_
    live_ -= old;
    CompactIfWasteful();
}

void NameValueList::Append(std::string_view key, std::string_view value) { Push(Store(key, &value)); }

void NameValueList::ReplaceLines(size_t from, size_t to, const Lines& lines) {
    for (size_t i = from; i < to; ++i) live_ -= lines_[i].size;
    std::vector<Span> added;
    std::string addedLens;
    added.reserve(lines.size());
    for (const auto& l : lines) {
        added.push_back(Store(l, nullptr));
        addedLens.push_back(LengthByte(added.back().nameLength));
    }
    lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(from), lines_.begin() + static_cast<ptrdiff_t>(to));
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(from), added.begin(), added.end());
    lens_.replace(from, to - from, addedLens);
    CompactIfWasteful();
}

std::string NameValueList::Text() const {
    std::string out;
    out.reserve(live_ + 2 * lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) out.append(Line(i)).append("\r\n");
    return out;
}

void NameValueList::SetText(const std::string& text) {
    const Lines split = SplitLines(text);
    Clear();
    for (const auto& l : split) AppendLine(l);
}

void NameValueList::Sort() {
    // Byte order of the code page after lower-casing: deterministic and independent of the
    // system's collation. Equal lines keep their order.
    // Only the offsets move. The first sixteen lower-case bytes, read as two numbers,
    // decide most comparisons (a line shorter than that reads as if padded with zero bytes,
    // so equal numbers leave it to the whole comparison).
    const auto& lower = LowerTable();
    // The scratch vectors are the thread's: sorting allocates nothing once they have grown.
    thread_local std::vector<Span> before;
    before.assign(lines_.begin(), lines_.end());
    struct Keyed {
        uint64_t high, low;
        size_t index;
    };
    thread_local std::vector<Keyed> order;
    order.resize(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view l = Line(i);
        order[i] = {LoweredWord(lower, l.data(), l.size()),
                    l.size() > 8 ? LoweredWord(lower, l.data() + 8, l.size() - 8) : 0, i};
    }
    std::sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        const int c = CompareTextNoCase(Line(a.index), Line(b.index));
        return c < 0 || (c == 0 && a.index < b.index);
    });
    for (size_t i = 0; i < order.size(); ++i) lines_[i] = before[order[i].index];
    for (size_t i = 0; i < lines_.size(); ++i) lens_[i] = LengthByte(lines_[i].nameLength);
    // A hostile header's scratch is not kept for the life of the thread.
    if (order.capacity() > 4096) {
        order = {};
        before = {};
    }
}

}  // namespace obx
