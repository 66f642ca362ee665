#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace obx {

// Whether every character is an ASCII letter, a digit, "-", "." or "_" (empty: true).
bool CheckAllowed(std::string_view text);
// Whether text is an acceptable e-mail address (also the rule function "isemail(").
bool ValidEmail(std::string_view text);
// A domain entry is acceptable when "user@" followed by it is a valid address.
bool ValidDomain(std::string_view domain);

// Entries of the white and black list files: "ADDR: " or "HOST: " and the value.
enum class EntryKind { Address, Domain };

constexpr std::string_view kAddressPrefix = "ADDR: ";
constexpr std::string_view kDomainPrefix = "HOST: ";
constexpr std::string_view KindPrefix(EntryKind kind) {
    return kind == EntryKind::Domain ? kDomainPrefix : kAddressPrefix;
}

// The kind written in characters 1 to 4, if it is one of the two ("ADDR", "HOST").
std::optional<EntryKind> LineKind(std::string_view line);

struct ListEntry {
    EntryKind kind = EntryKind::Address;
    std::string value;
    // Black list only: the stamp after the TAB, when the line has a readable one.
    std::optional<OleDate> stamp;
    bool hasTab = false;  // black list: the line carried a TAB
    bool operator==(const ListEntry&) const = default;
};

// How the editors read a line: any kind other than "HOST" is an address; the value runs
// from character 7 to the end of the line.
ListEntry ReadWhiteLine(std::string_view line);
std::string WriteWhiteLine(const ListEntry& entry);

// Black list: the value runs from character 7 to the TAB; the stamp after it is read with
// either decimal separator. A line without a TAB has its whole tail as value and no stamp.
ListEntry ReadBlackLine(std::string_view line);
// Prefix, value, TAB and the stamp in general format with the given decimal separator.
std::string WriteBlackLine(EntryKind kind, std::string_view value, OleDate stamp,
                           char decimalSeparator);
// The same with the current locale's separator.
std::string WriteBlackLine(EntryKind kind, std::string_view value, OleDate stamp);

// Duplicate rule: whether any entry has exactly this value, whatever its kind.
bool IsPresent(const std::vector<ListEntry>& entries, std::string_view value);

}  // namespace obx
