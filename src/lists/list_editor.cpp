#include "lists/list_editor.h"

#include <algorithm>
#include <cmath>

#include "lists/list_files.h"
#include "platform/cp1251.h"
#include "platform/locale.h"

namespace obx {

namespace {

bool LessNoCase(std::string_view a, std::string_view b) {
    // Byte order after windows-1251 lower-casing, as the lists' own sort.
    const std::string la = AnsiLowerCase(a), lb = AnsiLowerCase(b);
    return std::lexicographical_compare(
        la.begin(), la.end(), lb.begin(), lb.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
}

std::string_view DomainOf(std::string_view value) {
    const size_t at = value.find('@');
    return at == std::string_view::npos ? value : value.substr(at + 1);
}

std::string_view FromAt(std::string_view value) {
    const size_t at = value.find('@');
    return at == std::string_view::npos ? value : value.substr(at);
}

}  // namespace

std::vector<ListEntry> LoadWhiteRows(const std::filesystem::path& obxFolder) {
    std::vector<ListEntry> rows;
    for (const auto& line : ReadListFile(obxFolder, ListFile::White))
        rows.push_back(ReadWhiteLine(line));
    return rows;
}

std::vector<ListEntry> LoadBlackRows(const std::filesystem::path& obxFolder) {
    Lines lines = ReadListFile(obxFolder, ListFile::Black);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
    std::vector<ListEntry> rows;
    for (const auto& line : lines) {
        ListEntry row = ReadBlackLine(line);
        if (row.stamp)
            row.stamp = std::trunc(*row.stamp);  // the editor keeps the day only
        rows.push_back(std::move(row));
    }
    return rows;
}

Lines WhiteLines(const std::vector<ListEntry>& rows) {
    Lines lines;
    for (const auto& row : rows) lines.push_back(WriteWhiteLine(row));
    return lines;
}

Lines BlackLines(const std::vector<ListEntry>& rows) {
    Lines lines;
    for (const auto& row : rows) {
        if (row.stamp)
            lines.push_back(WriteBlackLine(row.kind, row.value, std::trunc(*row.stamp)));
        else if (!row.hasTab)
            lines.push_back(std::string(KindPrefix(row.kind)) + row.value);
        // else: a date that cannot be read is dropped
    }
    return lines;
}

void SaveWhiteRows(const std::filesystem::path& obxFolder, const std::vector<ListEntry>& rows,
                   ListStore& lists) {
    Lines lines = WhiteLines(rows);
    std::lock_guard lock(lists.mutex);
    WriteListFile(obxFolder, ListFile::White, lines);
    lists.white = std::move(lines);
}

void SaveBlackRows(const std::filesystem::path& obxFolder, const std::vector<ListEntry>& rows,
                   ListStore& lists) {
    Lines lines = BlackLines(rows);
    std::lock_guard lock(lists.mutex);
    WriteListFile(obxFolder, ListFile::Black, lines);
    lists.black = std::move(lines);
}

EntryVerdict CheckEntry(EntryKind kind, std::string_view value, const std::vector<ListEntry>& rows,
                        bool checkDuplicate) {
    EntryVerdict v;
    v.invalid = kind == EntryKind::Domain ? !ValidDomain(value) : !ValidEmail(value);
    v.duplicate = checkDuplicate && IsPresent(rows, value);
    return v;
}

std::optional<size_t> FindNextText(const std::vector<ListEntry>& rows, std::string_view text,
                                   std::optional<size_t> selected) {
    for (size_t i = selected ? *selected + 1 : 0; i < rows.size(); ++i) {
        if (rows[i].value.find(text) != std::string::npos)
            return i;
    }
    return std::nullopt;
}

std::vector<std::string> ProposeDomains(const std::vector<ListEntry>& rows) {
    std::vector<std::string> domains;
    for (const auto& row : rows) {
        if (row.kind == EntryKind::Address)
            domains.emplace_back(DomainOf(row.value));
    }
    std::stable_sort(domains.begin(), domains.end(),
                     [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
    std::vector<std::string> proposed;
    for (size_t start = 0; start < domains.size();) {
        size_t end = start + 1;
        while (end < domains.size() && domains[end] == domains[start]) ++end;
        if (end - start >= 6)
            proposed.push_back(domains[start]);
        start = end;
    }
    return proposed;
}

void BlockDomains(std::vector<ListEntry>& rows, const std::vector<std::string>& domains,
                  OleDate today) {
    for (const std::string& domain : domains) {
        const std::string at = "@" + domain;
        for (auto& row : rows) {
            if (FromAt(row.value) == at)
                row.value.clear();
        }
        const bool present = std::any_of(rows.begin(), rows.end(),
                                         [&](const ListEntry& r) { return r.value == domain; });
        if (!present)
            rows.push_back(ListEntry{EntryKind::Domain, domain, std::trunc(today), true});
    }
    std::erase_if(rows, [](const ListEntry& r) { return r.value.empty(); });
}

std::string RowDateText(const ListEntry& row) {
    if (!row.stamp)
        return {};
    return FormatDateTimePattern(std::trunc(*row.stamp), CurrentLocale().shortDateFormat);
}

}  // namespace obx
