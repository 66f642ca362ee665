#include "analysis/name_value_list.h"

#include <algorithm>

#include "analysis/text_util.h"

namespace obx {
namespace {

size_t NameLength(const std::string& line) { return line.find('='); }

bool NameMatches(const std::array<unsigned char, 256>& lower, const std::string& line,
                 std::string_view key) {
    for (size_t i = 0; i < key.size(); ++i) {
        if (line[i] != key[i] && LowerByte(lower, line[i]) != LowerByte(lower, key[i])) return false;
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

NameValueList::NameValueList(Lines lines) : lines_(std::move(lines)) { Reindex(); }

void NameValueList::Reindex() {
    nameLength_.clear();
    nameLength_.reserve(lines_.size());
    for (const auto& l : lines_) nameLength_.push_back(NameLength(l));
}

void NameValueList::AppendLine(std::string line) {
    nameLength_.push_back(NameLength(line));
    lines_.push_back(std::move(line));
}

int NameValueList::IndexOfName(std::string_view key) const {
    // A name never holds "=", so such a key names no line.
    if (key.find('=') != std::string_view::npos) return -1;
    const auto& lower = LowerTable();
    const size_t k = key.size();
    for (size_t i = 0; i < nameLength_.size(); ++i) {
        if (nameLength_[i] == k && NameMatches(lower, lines_[i], key)) return static_cast<int>(i);
    }
    return -1;
}

bool NameValueList::Find(std::string_view key, std::string_view& value) const {
    const int i = IndexOfName(key);
    if (i < 0) return false;
    value = std::string_view(lines_[i]).substr(key.size() + 1);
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
            lines_.erase(lines_.begin() + i);
            nameLength_.erase(nameLength_.begin() + i);
        }
        return;
    }
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(value);
    if (i >= 0) {
        lines_[i] = std::move(line);  // same name, same length
    } else {
        AppendLine(std::move(line));
    }
}

void NameValueList::Append(std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(value);
    AppendLine(std::move(line));
}

void NameValueList::ReplaceLines(size_t from, size_t to, Lines lines) {
    lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(from), lines_.begin() + static_cast<ptrdiff_t>(to));
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(from), std::make_move_iterator(lines.begin()),
                  std::make_move_iterator(lines.end()));
    Reindex();
}

std::string NameValueList::Text() const { return JoinLinesCrLf(lines_); }

void NameValueList::SetText(const std::string& text) {
    lines_ = SplitLines(text);
    Reindex();
}

void NameValueList::Sort() {
    // Byte order of the code page after lower-casing: deterministic and independent of the
    // system's collation. Equal lines keep their order.
    // The order is found on indexes, then the lines move once. The first eight lower-case
    // bytes, read as one number, decide most comparisons (a line shorter than eight reads
    // as if padded with zero bytes, so equal numbers leave it to the whole comparison).
    const auto& lower = LowerTable();
    std::vector<uint64_t> head(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) {
        uint64_t k = 0;
        const std::string& l = lines_[i];
        for (size_t j = 0; j < 8; ++j) k = (k << 8) | (j < l.size() ? LowerByte(lower, l[j]) : 0);
        head[i] = k;
    }
    std::vector<uint32_t> order(lines_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (head[a] != head[b]) return head[a] < head[b];
        const int c = CompareTextNoCase(lines_[a], lines_[b]);
        return c < 0 || (c == 0 && a < b);
    });
    Lines sorted;
    sorted.reserve(lines_.size());
    for (uint32_t i : order) sorted.push_back(std::move(lines_[i]));
    lines_ = std::move(sorted);
    Reindex();
}

}  // namespace obx
