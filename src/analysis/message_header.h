#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/name_value_list.h"
#include "platform/text_file.h"

namespace obx {

// The parsed header of one message: the unfolded header lines and the sorted list of
// lower-case pseudo-header keys the lists and rules look at ("from-address", "subject",
// "received-from-ip", "qv-email", ...). One thread at a time; reload at will.
//
// The unfolded lines live back to back in one block and the fields are read as views into
// it, so a header costs a handful of allocations however many fields it has, and none once
// a reused header's buffers have grown.
class MessageHeader {
public:
    MessageHeader() = default;

    static constexpr size_t kMaxHeaderBytes = 1 << 20;

    // Reads the header of the message file at path, at most its first kMaxHeaderBytes. A
    // file that cannot be read (or no path) leaves both lists empty.
    void LoadFromFile(const std::filesystem::path& path);
    // Takes the header from lines in memory (up to the first empty line).
    void LoadFromValue(const Lines& lines);

    // The unfolded header lines (a copy), followed by the parameter lines taken out of
    // fields ("boundary: ...").
    Lines Header() const;
    const NameValueList& Values() const { return values_; }
    // The values, moved out (the header stays).
    NameValueList TakeValues() { return std::move(values_); }

    // The value of key, "" when absent.
    std::string Value(std::string_view key) const { return values_.Value(key); }
    bool Has(std::string_view key) const { return values_.Has(key); }

private:
    struct Span {
        size_t at = 0, size = 0;  // in text_
    };

    void Clear();
    // Adds one raw line: a new field, or the continuation of the last one.
    void Unfold(std::string_view line);
    void EndUnfolding();
    std::string_view Line(size_t i) const { return std::string_view(text_).substr(lines_[i].at, lines_[i].size); }
    void Derive();

    std::string text_;
    size_t end_ = 0;  // of the text unfolded so far (text_ may be longer while loading)
    std::vector<Span> lines_;
    NameValueList values_;
};

}  // namespace obx
