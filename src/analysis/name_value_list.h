#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// Lines of name, "=", value. A name is the text before the first "="; lookups ignore
// letter case (windows-1251 letters). The first line with a name wins.
class NameValueList {
public:
    NameValueList() = default;
    explicit NameValueList(Lines lines);

    const obx::Lines& lines() const { return lines_; }
    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    void Clear() {
        lines_.clear();
        nameLength_.clear();
    }

    // Index of the first line named key, or -1.
    int IndexOfName(std::string_view key) const;
    bool Has(std::string_view key) const { return IndexOfName(key) >= 0; }
    // The value of the first line named key; "" when there is none.
    std::string Value(std::string_view key) const;
    // As Value, without copying; false when the key is absent.
    bool Find(std::string_view key, std::string_view& value) const;

    // Replaces the first line's value or adds a line; an empty value removes the first line.
    void Set(std::string_view key, std::string_view value);
    // Always adds a line, also for an existing key or an empty value.
    void Append(std::string_view key, std::string_view value);
    void AppendLine(std::string line);
    // Lines [from, to) give way to lines.
    void ReplaceLines(size_t from, size_t to, Lines lines);

    // All lines joined by CR LF (each line followed by one), and the reverse.
    std::string Text() const;
    void SetText(const std::string& text);

    // Whole lines, case-insensitively in windows-1251 byte order; see the .cpp.
    void Sort();

private:
    void Reindex();

    obx::Lines lines_;
    // Length of each line's name (up to its first "="), so lookups skip most lines without
    // reading their text.
    std::vector<size_t> nameLength_;
};

// Compares two texts byte by byte after windows-1251 lower-casing; <0, 0, >0.
int CompareTextNoCase(std::string_view a, std::string_view b);

}  // namespace obx
