/*
 * Carries out the wizard's list moves on plain vectors and the final write to the white list file.
 * Letter case is ignored when checking whether a value is already present, while DeleteFromSource
 * removes only byte-equal copies.
 */
#include "clients/wizard_lists.h"

#include <algorithm>
#include <set>

#include "lists/list_editor.h"
#include "lists/list_entries.h"
#include "platform/cp1251.h"

namespace obx {

// Lower-cases both sides with AnsiLowerCase on each comparison; an empty list gives false.
bool WizardLists::Present(const std::vector<std::string>& list, const std::string& value) {
    const std::string lower = AnsiLowerCase(value);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& v) { return AnsiLowerCase(v) == lower; });
}

// Indices past the end of From are skipped. A value already in WhiteList in another case is not
// added again.
void WizardLists::AddToWhite(const std::vector<size_t>& chosenFrom) {
    for (size_t i : chosenFrom) {
        if (i < from.size() && !Present(white, from[i]))
            white.push_back(from[i]);
    }
    DeleteFromSource();
}

void WizardLists::DeleteFromWhite(const std::vector<size_t>& chosenWhite) {
    // The set sorts the indices and drops repeats, so a row chosen twice moves once.
    const std::set<size_t> chosen(chosenWhite.begin(), chosenWhite.end());
    for (size_t i : chosen) {
        if (i < white.size() && !Present(from, white[i]))
            from.push_back(white[i]);
    }
    // Erasing from the highest index down keeps the lower indices valid: for {1, 3}, index 3 goes
    // first, and 1 still points at its value.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        if (*it < white.size())
            white.erase(white.begin() + static_cast<ptrdiff_t>(*it));
    }
}

void WizardLists::DeleteFromSource() {
    for (const std::string& w : white) {
        // One match is removed per WhiteList value: From {"a", "a"} with WhiteList {"a"} leaves
        // From {"a"}.
        for (size_t i = from.size(); i-- > 0;) {
            if (from[i] == w) {
                from.erase(from.begin() + static_cast<ptrdiff_t>(i));
                break;
            }
        }
    }
}

// Example: {"b", "a", "a"} sorts to {"a", "a", "b"} and becomes {"a", "b"}. std::unique removes
// only copies that end up next to each other.
std::vector<std::string> BookCandidates(std::vector<std::string> book) {
    std::stable_sort(book.begin(), book.end(), [](const std::string& a, const std::string& b) {
        return AnsiLowerCase(a) < AnsiLowerCase(b);
    });
    book.erase(std::unique(book.begin(), book.end()), book.end());
    return book;
}

int AppendToWhiteList(const std::filesystem::path& obxFolder, ListStore& lists,
                      const std::vector<std::string>& white) {
    // rows grows as values are added, so two values that differ only in case add a single entry.
    std::vector<ListEntry> rows = LoadWhiteRows(obxFolder);
    int added = 0;
    for (const std::string& v : white) {
        // The white list matches without regard to case: another case adds nothing.
        const std::string lower = AnsiLowerCase(v);
        const bool present = std::any_of(rows.begin(), rows.end(), [&](const ListEntry& r) {
            return AnsiLowerCase(r.value) == lower;
        });
        if (LineKind(v) || !ValidEmail(v) || present)
            continue;
        rows.push_back(ListEntry{EntryKind::Address, v, std::nullopt, false});
        ++added;
    }
    // The file and live copy are written only when at least one entry was added.
    if (added > 0)
        SaveWhiteRows(obxFolder, rows, lists);
    return added;
}

}  // namespace obx
