#include "lists/list_editor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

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

namespace {

void SortBlackLines(Lines& lines) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return LessNoCase(a, b); });
}

ListEntry ReadBlackRow(std::string_view line) {
    ListEntry row = ReadBlackLine(line);
    if (row.stamp)
        row.stamp = std::trunc(*row.stamp);  // the editor keeps the day only
    return row;
}

std::optional<std::string> BlackLineOf(const ListEntry& row) {
    if (row.stamp)
        return WriteBlackLine(row.kind, row.value, std::trunc(*row.stamp));
    if (!row.hasTab)
        return std::string(KindPrefix(row.kind)) + row.value;
    return std::nullopt;  // a stamp that is not a number: only the file's own line has it
}

}  // namespace

std::vector<ListEntry> LoadBlackRows(const std::filesystem::path& obxFolder) {
    Lines lines = ReadListFile(obxFolder, ListFile::Black);
    SortBlackLines(lines);
    std::vector<ListEntry> rows;
    for (const auto& line : lines) rows.push_back(ReadBlackRow(line));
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
        if (auto line = BlackLineOf(row))
            lines.push_back(std::move(*line));
    }
    return lines;
}

Lines BlackEditsOnto(const Lines& current, const std::vector<ListEntry>& loaded,
                     const std::vector<ListEntry>& rows) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    // Kind and value, the key a line is found by.
    const auto valueKey = [](const ListEntry& e) {
        return std::string(1, e.kind == EntryKind::Domain ? 'H' : 'A') + e.value;
    };
    // The whole row: what the editor shows of it.
    const auto rowKey = [&valueKey](const ListEntry& e) {
        std::string key = valueKey(e);
        key += e.hasTab ? '\t' : '\n';
        if (e.stamp)
            key += std::to_string(std::bit_cast<uint64_t>(*e.stamp));
        return key;
    };

    // What the user did: which rows shown are still there, in the same order (the editor
    // only deletes, changes in place and appends), and which rows are new.
    std::unordered_map<std::string, std::vector<size_t>> shown;
    for (size_t i = loaded.size(); i-- > 0;) shown[rowKey(loaded[i])].push_back(i);
    std::vector<bool> kept(loaded.size(), false);
    std::vector<size_t> keeps(rows.size(), kNone);  // the loaded row each row is
    for (size_t j = 0; j < rows.size(); ++j) {
        const auto it = shown.find(rowKey(rows[j]));
        if (it == shown.end() || it->second.empty())
            continue;
        keeps[j] = it->second.back();
        kept[keeps[j]] = true;
        it->second.pop_back();
    }
    // A new row between the same kept neighbours as a row that went is that row changed:
    // it takes its place.
    std::vector<size_t> after(rows.size() + 1, loaded.size());
    for (size_t j = rows.size(); j-- > 0;) after[j] = keeps[j] != kNone ? keeps[j] : after[j + 1];
    std::vector<size_t> changes(rows.size(), kNone);
    size_t next = 0;  // the first row shown that a new row could still stand for
    for (size_t j = 0; j < rows.size(); ++j) {
        if (keeps[j] != kNone) {
            next = std::max(next, keeps[j] + 1);
            continue;
        }
        while (next < after[j + 1] && kept[next]) ++next;
        if (next < after[j + 1])
            changes[j] = next++;
    }

    Lines sorted = current;
    SortBlackLines(sorted);
    std::vector<ListEntry> entries;
    entries.reserve(sorted.size());
    std::unordered_map<std::string, std::vector<size_t>> byValue;
    for (size_t i = 0; i < sorted.size(); ++i) {
        entries.push_back(ReadBlackRow(sorted[i]));
        byValue[valueKey(entries.back())].push_back(i);
    }
    std::vector<bool> gone(entries.size(), false);
    std::vector<size_t> lineOf(loaded.size(), kNone);
    for (size_t r = 0; r < loaded.size(); ++r) {
        if (kept[r])
            continue;
        const auto it = byValue.find(valueKey(loaded[r]));
        if (it == byValue.end())
            continue;  // gone meanwhile (the check drops expired entries)
        // The line the user saw (same day too) if it is still there, else one of that value.
        size_t match = kNone;
        for (size_t i : it->second) {
            if (!gone[i] && (match == kNone || entries[i] == loaded[r])) {
                match = i;
                if (entries[i] == loaded[r])
                    break;
            }
        }
        if (match != kNone) {
            gone[match] = true;
            lineOf[r] = match;
        }
    }
    std::vector<const ListEntry*> inPlace(entries.size(), nullptr);
    std::vector<const ListEntry*> appended;
    for (size_t j = 0; j < rows.size(); ++j) {
        if (keeps[j] != kNone)
            continue;
        if (changes[j] != kNone && lineOf[changes[j]] != kNone)
            inPlace[lineOf[changes[j]]] = &rows[j];
        else
            appended.push_back(&rows[j]);
    }

    Lines out;
    const auto put = [&out](const ListEntry& row) {
        if (auto line = BlackLineOf(row))
            out.push_back(std::move(*line));
    };
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (inPlace[i])
            put(*inPlace[i]);
        else if (!gone[i])
            // The proxy keeps a line whose stamp is not a number; so does the editor.
            out.push_back(BlackLineOf(entries[i]).value_or(sorted[i]));
    }
    for (const ListEntry* row : appended) put(*row);
    return out;
}

void SaveWhiteRows(const std::filesystem::path& obxFolder, const std::vector<ListEntry>& rows,
                   ListStore& lists) {
    Lines lines = WhiteLines(rows);
    lists.Change(obxFolder, [&](ListStore::Edit& e) {
        ReadListFile(obxFolder, ListFile::White);  // one that cannot be read is not replaced
        e.Set(ListFile::White, std::move(lines));
        return true;
    });
}

void SaveBlackRows(const std::filesystem::path& obxFolder, const std::vector<ListEntry>& loaded,
                   const std::vector<ListEntry>& rows, ListStore& lists) {
    // One lock over reading, merging and writing: an entry a session or a claim adds
    // meanwhile is either in what is read here or waits until the file is written.
    lists.Change(obxFolder, [&](ListStore::Edit& e) {
        e.Set(ListFile::Black,
              BlackEditsOnto(ReadListFile(obxFolder, ListFile::Black), loaded, rows));
        return true;
    });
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
