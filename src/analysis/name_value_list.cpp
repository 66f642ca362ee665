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
    s.nameLength = value ? std::min(name.find('='), name.size()) : std::string_view(text_).substr(s.at, s.size).find('=');
    if (s.nameLength == std::string_view::npos) s.nameLength = kNoName;
    live_ += s.size;
    return s;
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

bool NameValueList::AnyLineHolds(std::string_view what) const {
    if (what.empty()) return !lines_.empty();
    // Found by its last byte first: every line holds "=", few hold what ends an encoded word.
    const char last = what.back();
    const size_t before = what.size() - 1;
    bool found = false;
    for (size_t p = text_.find(last, before); p != std::string::npos; p = text_.find(last, p + 1)) {
        if (std::string_view(text_).substr(p - before, before) == what.substr(0, before)) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (Line(i).find(what) != std::string_view::npos) return true;
    }
    return false;
}

void NameValueList::AppendLine(std::string_view line) { lines_.push_back(Store(line, nullptr)); }

int NameValueList::IndexOfName(std::string_view key) const {
    // A name never holds "=", so such a key names no line.
    if (key.find('=') != std::string_view::npos) return -1;
    const auto& lower = LowerTable();
    const size_t k = key.size();
    const char* base = text_.data();
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].nameLength == k && NameMatches(lower, base + lines_[i].at, key)) return static_cast<int>(i);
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

void NameValueList::Set(std::string_view key, std::string_view value) {
    const int i = IndexOfName(key);
    if (value.empty()) {
        if (i >= 0) {
            live_ -= lines_[i].size;
            lines_.erase(lines_.begin() + i);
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

void NameValueList::Append(std::string_view key, std::string_view value) { lines_.push_back(Store(key, &value)); }

void NameValueList::ReplaceLines(size_t from, size_t to, const Lines& lines) {
    for (size_t i = from; i < to; ++i) live_ -= lines_[i].size;
    std::vector<Span> added;
    added.reserve(lines.size());
    for (const auto& l : lines) added.push_back(Store(l, nullptr));
    lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(from), lines_.begin() + static_cast<ptrdiff_t>(to));
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(from), added.begin(), added.end());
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
    struct Keyed {
        uint64_t high, low;
        uint32_t index;
    };
    std::vector<Keyed> order(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) {
        uint64_t k[2] = {0, 0};
        const std::string_view l = Line(i);
        for (size_t j = 0; j < 16; ++j) k[j / 8] = (k[j / 8] << 8) | (j < l.size() ? LowerByte(lower, l[j]) : 0);
        order[i] = {k[0], k[1], static_cast<uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        const int c = CompareTextNoCase(Line(a.index), Line(b.index));
        return c < 0 || (c == 0 && a.index < b.index);
    });
    std::vector<Span> sorted;
    sorted.reserve(lines_.size());
    for (const Keyed& k : order) sorted.push_back(lines_[k.index]);
    lines_ = std::move(sorted);
}

}  // namespace obx
