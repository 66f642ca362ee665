#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// Lines of name, "=", value. A name is the text before the first "="; lookups ignore
// letter case (windows-1251 letters). The first line with a name wins.
//
// The lines live back to back in one buffer and are reached through offsets: a header's
// keys cost no allocation each, and sorting moves offsets only. Views returned by Line and
// Find hold until the list next changes.
class NameValueList {
public:
    NameValueList() = default;
    explicit NameValueList(const Lines& lines);
    NameValueList(const NameValueList&) = default;
    NameValueList& operator=(const NameValueList&) = default;
    // A list moved from is empty.
    NameValueList(NameValueList&& other) noexcept { *this = std::move(other); }
    NameValueList& operator=(NameValueList&& other) noexcept {
        text_ = std::move(other.text_);
        lines_ = std::move(other.lines_);
        lens_ = std::move(other.lens_);
        live_ = other.live_;
        names_ = other.names_;
        other.Clear();
        return *this;
    }

    // A copy of the lines, made on each call; Line(i) reads one without copying.
    Lines lines() const;
    std::string_view Line(size_t i) const { return std::string_view(text_).substr(lines_[i].at, lines_[i].size); }
    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // Whether some line holds a CR or LF (one search of the whole buffer, mostly).
    bool AnyLineBreak() const;
    // The indices of the lines holding byte c, ascending, into out; false (out undefined)
    // when the buffer holds c in more than limit places, for the caller to look line by
    // line instead.
    bool LinesHolding(char c, size_t limit, std::vector<size_t>& out) const;
    // Bytes of all lines together, line breaks not counted.
    size_t TextSize() const { return live_; }
    // Room for bytes of text and count lines, so that filling the list does not reallocate.
    void Reserve(size_t bytes, size_t count) {
        text_.reserve(bytes);
        lines_.reserve(count);
        lens_.reserve(count);
    }
    // Keeps the buffers for the next use.
    void Clear() {
        lines_.clear();
        lens_.clear();
        text_.clear();
        live_ = 0;
        names_ = 0;
    }

    // Index of the first line named key, or -1.
    int IndexOfName(std::string_view key) const;
    bool Has(std::string_view key) const { return IndexOfName(key) >= 0; }
    // The value of the first line named key; "" when there is none.
    std::string Value(std::string_view key) const;
    // As Value, without copying; false when the key is absent.
    bool Find(std::string_view key, std::string_view& value) const;

    // Replaces the first line's value or adds a line; an empty value removes the first line.
    void Set(std::string_view key, std::string_view value) { SetAt(IndexOfName(key), key, value); }
    // Set for the line IndexOfName(key) gave (-1: none), when the caller has looked already.
    void SetAt(int index, std::string_view key, std::string_view value);
    // Always adds a line, also for an existing key or an empty value.
    void Append(std::string_view key, std::string_view value);
    void AppendLine(std::string_view line);
    // Append for each pair, the buffer grown once for all of them (a header's fields). No
    // part may point into this list.
    void AppendPairs(std::span<const std::pair<std::string_view, std::string_view>> pairs);
    // Lines [from, to) give way to lines.
    void ReplaceLines(size_t from, size_t to, const Lines& lines);

    // All lines joined by CR LF (each line followed by one), and the reverse.
    std::string Text() const;
    void SetText(const std::string& text);

    // Whole lines, case-insensitively in windows-1251 byte order; see the .cpp.
    void Sort();

private:
    // Where a line's text lies in text_, and the length of its name (up to its first "="),
    // so lookups skip most lines without reading their text.
    struct Span {
        size_t at = 0;
        size_t size = 0;
        size_t nameLength = 0;
    };
    static constexpr size_t kNoName = static_cast<size_t>(-1);

    void Push(const Span& s) {
        lines_.push_back(s);
        lens_.push_back(LengthByte(s.nameLength));
    }
    // A name's length as lens_ holds it: 255 stands for that or more, and for no name.
    static char LengthByte(size_t nameLength) { return static_cast<char>(nameLength < 255 ? nameLength : 255); }

    // Appends name "=" value (or the whole line when value is null) to text_ and returns its span.
    Span Store(std::string_view name, const std::string_view* value);
    // Drops the text no line refers to any more once it outweighs the rest.
    void CompactIfWasteful();

    std::string text_;
    std::vector<Span> lines_;
    // The name length of each line, a byte each, so that a lookup reads eight lines a step.
    std::string lens_;
    size_t live_ = 0;  // bytes of text_ some line refers to
    // A bit for each (length, first letter) of a name stored since the last Clear, so that
    // most lookups of an absent key end without a scan. Never cleared on removal: a bit
    // set in vain costs only the scan.
    uint64_t names_ = 0;
    static uint64_t NameBit(std::string_view name);
};

// Compares two texts byte by byte after windows-1251 lower-casing; <0, 0, >0.
int CompareTextNoCase(std::string_view a, std::string_view b);

}  // namespace obx
