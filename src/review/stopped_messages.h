#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analysis/name_value_list.h"
#include "check/list_match.h"
#include "check/state_files.h"
#include "platform/clock.h"
#include "platform/text_file.h"

namespace obx {

// The stopped-messages window's work on the state files, without the window. Reads need
// no lock (every state file is replaced whole by a rename); Accept and Delete run under
// the account's lock, which the window only ever tries.

// Accounts that hold stopped mail: the names of the non-empty "*.del" files of the data
// folder without their ".del", sorted.
std::vector<std::string> GetAccList(const std::filesystem::path& dataFolder);

// One row of the message list.
struct StoppedRow {
    std::string from;      // from-address of the stored header
    std::string subject;   // original-subject
    std::string received;  // the stop time as a local date and time
    std::string size;      // SizeText of the size field
    std::filesystem::path header;
    std::string id;
};

// The rows of an account's ".del" file, in file order; none when it is missing.
std::vector<StoppedRow> GetMessList(const AccountFiles& files, char decimalSeparator);

// Captions of the window's reason label (a language file may change them).
struct StoppedTexts {
    std::string none = "none";
    std::string rule = "Rule";
    std::string personalBlockList = "Personal block list";
    std::string notFound = "not found";
};

// What the window shows for a selected row.
struct StoppedDetail {
    std::vector<std::pair<std::string, std::string>> values;  // key, value, model order
    std::string reason;
};

// The stored header parsed again: its values for display (KOI8-R converted whatever
// the case of its charset), and the reason from the same rule and black-list checks the
// proxy runs, on the lists in memory and without changing them: nothing moves up, no
// black-list stamp is refreshed, no list file is read or written. A missing file is an
// empty message.
StoppedDetail SelectStopped(const std::filesystem::path& header, int filterLevel, MatchLists& m,
                            OleDate now, const StoppedTexts& texts = {});

// The header lines of a ".hdr" file (leading empty lines skipped), as the proxy parsed them.
Lines StoredHeader(const std::filesystem::path& header);

// "Accept": for each id, its ".hdr" goes, it is appended to ".uidl" and its ".del" line
// goes (FindStoppedLine: that name exactly, else the one line differing in case only).
// Both files are written, also for no ids; the headers go only once both are. A file
// that exists but cannot be read throws before anything changes. The lock argument
// proves the caller holds the account's lock.
void AcceptStopped(const AccountFiles& files, const AccountLock& held,
                   const std::vector<std::string>& ids);

// "Delete from server": for each id, its ".hdr" goes, it is appended to ".todel" and its
// ".del" line goes (found as by Accept).
void DeleteStopped(const AccountFiles& files, const AccountLock& held,
                   const std::vector<std::string>& ids);

// Changes whenever a "*.del" file of the data folder appears, goes or is rewritten: the
// window refreshes when the proxy stops mail while it is open.
std::string StoppedSignature(const std::filesystem::path& dataFolder);

}  // namespace obx
