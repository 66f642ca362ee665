#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/name_value_list.h"
#include "platform/text_file.h"

namespace obx {

// The parsed header of one message: the unfolded header lines and the sorted list of
// lower-case pseudo-header keys the lists and rules look at ("from-address", "subject",
// "received-from-ip", "qv-email", ...). One thread at a time; reload at will.
class MessageHeader {
public:
    MessageHeader() = default;

    static constexpr size_t kMaxHeaderBytes = 1 << 20;

    // Reads the header of the message file at path (an empty path: derives the keys from
    // Header as it stands), at most its first kMaxHeaderBytes. A file that cannot be read
    // leaves both lists empty.
    void LoadFromFile(const std::filesystem::path& path);
    // Takes the header from lines in memory (up to the first empty line).
    void LoadFromValue(const Lines& lines);

    const Lines& Header() const { return header_; }
    Lines& Header() { return header_; }
    const NameValueList& Values() const { return values_; }
    // The values, moved out (the header stays).
    NameValueList TakeValues() { return std::move(values_); }

    // The value of key, "" when absent.
    std::string Value(std::string_view key) const { return values_.Value(key); }
    bool Has(std::string_view key) const { return values_.Has(key); }

private:
    void AddHeaderLine(std::string_view line);
    void Derive();

    Lines header_;
    size_t used_ = 0;  // lines of header_ taken while loading
    NameValueList values_;
};

}  // namespace obx
