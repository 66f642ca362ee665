#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/list_entries.h"
#include "lists/list_store.h"
#include "platform/clock.h"
#include "platform/text_file.h"

namespace obx {

// The white and black list editors' rows and rules, without the windows. A row is a
// ListEntry: kind and value; for the black list also the stamp, of which the editor
// keeps only the day.

// The white list file's rows in file order. A file that cannot be read throws.
std::vector<ListEntry> LoadWhiteRows(const std::filesystem::path& obxFolder);
// The black list file's lines sorted case-insensitively, as rows; stamps cut to the day.
// A file that cannot be read throws.
std::vector<ListEntry> LoadBlackRows(const std::filesystem::path& obxFolder);

// The file's lines for the rows: white: prefix and value; black: prefix, value, TAB and
// the day as a whole number. A line that had no TAB (hand-written, never aged by the
// check) is written back without one; a black row whose stamp is not a number has no line
// of its own here (BlackEditsOnto keeps such a line as the file has it).
Lines WhiteLines(const std::vector<ListEntry>& rows);
Lines BlackLines(const std::vector<ListEntry>& rows);

// The black list editor's edits applied to the list as it is now: the rows of `loaded`
// (what the editor showed) that are no longer among `rows` leave `current` (the same kind
// and value; the same day first); a changed row takes the place of the line it was, and
// the rows that are new are appended. Whatever else `current` holds stays: entries added
// by claims or sessions meanwhile, and lines whose stamp is not a number, as they are.
// `current` is sorted and its stamps cut to the day, as the editor writes the file.
Lines BlackEditsOnto(const Lines& current, const std::vector<ListEntry>& loaded,
                     const std::vector<ListEntry>& rows);

// "OK": the file written and the proxy's copy set to the same lines, under the lists'
// lock. White: the rows. Black: BlackEditsOnto the file as it is at that moment. Throws
// when the file exists but cannot be read, or cannot be written; then nothing changes.
void SaveWhiteRows(const std::filesystem::path& obxFolder, const std::vector<ListEntry>& rows,
                   ListStore& lists);
void SaveBlackRows(const std::filesystem::path& obxFolder, const std::vector<ListEntry>& loaded,
                   const std::vector<ListEntry>& rows, ListStore& lists);

// The verdict of the add and edit dialogs on a typed value: invalid when the value (for a
// domain, "user@" and the value) fails ValidEmail; duplicate when some row already has
// exactly that value (the add dialogs only ask).
struct EntryVerdict {
    bool invalid = false;
    bool duplicate = false;
    bool Ok() const { return !invalid && !duplicate; }
};
EntryVerdict CheckEntry(EntryKind kind, std::string_view value, const std::vector<ListEntry>& rows,
                        bool checkDuplicate);

// Find and Find Next: the first row after `selected` (from the first row when none is
// selected) whose value contains text, letter case counting.
std::optional<size_t> FindNextText(const std::vector<ListEntry>& rows, std::string_view text,
                                   std::optional<size_t> selected);

// "Group domains": the domains (the part after the first "@" of address rows) that six
// or more address rows share, compared exactly, in case-insensitively sorted order.
std::vector<std::string> ProposeDomains(const std::vector<ListEntry>& rows);

// "Block Domains": for each domain, every row whose value from its first "@" on is "@"
// and the domain goes, and a domain row dated `today` is added unless a row has exactly
// that value.
void BlockDomains(std::vector<ListEntry>& rows, const std::vector<std::string>& domains,
                  OleDate today);

// The day a black list row shows under "Last Update", in the locale's short date format;
// empty when its stamp could not be read.
std::string RowDateText(const ListEntry& row);

}  // namespace obx
