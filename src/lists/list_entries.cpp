/*
 * Reads, writes and checks the entries of the white and black list files. ValidEmail splits a
 * value at its first "@" and checks both halves character by character; ValidDomain reuses it by
 * putting "user@" in front. The line readers take the kind from the first four characters and the
 * value from the seventh on. The black list reader also cuts the value at the TAB and reads the
 * stamp after it. The writers put the prefix back, and for the black list the TAB and the stamp in
 * general format.
 */
#include "lists/list_entries.h"

#include "platform/locale.h"
#include "platform/ole_date.h"

namespace obx {

// Bytes outside ASCII fail, as do "@" and spaces, so a second "@" makes ValidEmail false; empty
// text passes, which is why ValidEmail tests for an empty local part itself.
bool CheckAllowed(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool ValidEmail(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.size() < 5) return false;
    // The size check above keeps domain.size() - 2 from wrapping: "ab.cd" has its dot at 2, 3 > 3
    // is false and it passes; "abcd." has its dot at 4, 5 > 3 and it fails.
    const size_t dot = domain.find('.');
    // At least two characters must follow the first dot.
    if (dot == std::string_view::npos || dot + 1 > domain.size() - 2) return false;
    return CheckAllowed(local) && CheckAllowed(domain);
}

bool ValidDomain(std::string_view domain) { return ValidEmail("user@" + std::string(domain)); }

std::optional<EntryKind> LineKind(std::string_view line) {
    // substr clamps, so a line shorter than four characters gives a shorter kind and no match.
    const std::string_view kind = line.substr(0, 4);
    if (kind == "ADDR") return EntryKind::Address;
    if (kind == "HOST") return EntryKind::Domain;
    return std::nullopt;
}

ListEntry ReadWhiteLine(std::string_view line) {
    ListEntry e;
    e.kind = LineKind(line).value_or(EntryKind::Address);
    // Characters 5 and 6 are skipped unchecked; a line of six characters or fewer gives an empty
    // value.
    if (line.size() > 6) e.value = std::string(line.substr(6));
    return e;
}

std::string WriteWhiteLine(const ListEntry& entry) {
    return std::string(KindPrefix(entry.kind)) + entry.value;
}

ListEntry ReadBlackLine(std::string_view line) {
    ListEntry e;
    e.kind = LineKind(line).value_or(EntryKind::Address);
    std::string_view tail = line.size() > 6 ? line.substr(6) : std::string_view();
    // The TAB is searched for in the whole line, the prefix included.
    const size_t tab = line.find('\t');
    if (tab != std::string_view::npos) {
        e.hasTab = true;
        // A TAB inside the prefix leaves an empty value.
        tail = tab >= 6 ? line.substr(6, tab - 6) : std::string_view();
        e.stamp = ParseFloatEither(line.substr(tab + 1));
    }
    e.value = std::string(tail);
    return e;
}

std::string WriteBlackLine(EntryKind kind, std::string_view value, OleDate stamp,
                           char decimalSeparator) {
    std::string line(KindPrefix(kind));
    line.append(value);
    line += '\t';
    line += FormatGeneral(stamp, decimalSeparator);
    return line;
}

std::string WriteBlackLine(EntryKind kind, std::string_view value, OleDate stamp) {
    return WriteBlackLine(kind, value, stamp, CurrentLocale().decimalSeparator);
}

// Linear scan; the comparison is case-sensitive.
bool IsPresent(const std::vector<ListEntry>& entries, std::string_view value) {
    for (const auto& e : entries) {
        if (e.value == value) return true;
    }
    return false;
}

}  // namespace obx
