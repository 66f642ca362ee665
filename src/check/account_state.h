#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "check/mailbox.h"
#include "check/state_files.h"
#include "check/upstream.h"
#include "platform/clock.h"
#include "platform/text_file.h"

namespace obx {

// The state files of one account (".uidl", ".del", ".gry", ".todel") as lines exactly as
// stored: a line the code does not understand is kept as it is. Load and Save under the
// account's lock (AccountLock). Save writes only what was changed, so an untouched file
// keeps its bytes, and ".del" last: a failure halfway leaves a message hidden, not lost.
class AccountState {
public:
    enum File : unsigned { kUidl = 1, kDel = 2, kGry = 4, kTodel = 8, kAll = 15 };

    explicit AccountState(AccountFiles files);

    // Missing files are empty; one that exists but cannot be read throws
    // std::runtime_error, so it is never taken for empty and overwritten.
    void Load(unsigned which = kAll);
    // Writes the files marked changed; an empty ".todel" is removed rather than written.
    void Save();
    void Changed(unsigned which) { changed_ |= which; }
    bool Existed(File f) const { return (existed_ & f) != 0; }

    const AccountFiles& Files() const { return files_; }

    Lines checked;  // ".uidl": ids judged before
    Lines stopped;  // ".del": id "=" lock time TAB size
    Lines grey;     // ".gry": id, a blank, the end time
    Lines todel;    // ".todel": ids to delete upstream at the next login

    // The ".del" line of a stopped message: the one whose name is the id exactly, else the
    // one line whose name differs only in letter case (never when two could be meant);
    // -1 when none.
    int FindStopped(std::string_view id) const;

    // Expired ".del" lines leave (their ".hdr" files go) and their ids join ".todel". A
    // lock time that is not a number never expires.
    void ExpireStopped(int deleteAfter, OleDate now);
    // Grey lines whose end time has passed leave; a line without one is kept.
    void AgeGrey(OleDate now);
    // A message stopped now.
    void AddStopped(const std::string& id, OleDate lockTime, const std::string& size, char sep);
    // "Accept": the ids become checked and leave ".del".
    void Release(const std::vector<std::string>& ids);
    // "Delete from server": the ids go to ".todel" and leave ".del".
    void MarkForDeletion(const std::vector<std::string>& ids);

private:
    AccountFiles files_;
    unsigned existed_ = 0;
    unsigned changed_ = 0;
};

// The login's own deletions before the check: expired stopped messages and the ".todel"
// ids. ".del" and ".todel" are loaded; the expired lines leave ".del" (their ".hdr" files
// go); DELE goes upstream for each id still listed (the last message of equal ids, letter
// case counting), which leaves the client's view; then ".todel" goes. A refused DELE is
// thrown and ".todel" stays.
void DeleteMess(Mailbox& box, AccountState& state, CheckUpstream& upstream, int deleteAfter,
                OleDate now);

// Loads ".uidl", ".del" and ".gry", ages the grey list and hides every stopped or grey
// message from the client's view (ids compared exactly); the checked ones are marked so.
void RemoveUIDL(Mailbox& box, AccountState& state, OleDate now);

// An account's ".del" file in the data folder.
struct DelFileEntry {
    std::string key;  // the file name without ".del"
    uintmax_t size = 0;
    long long written = 0;  // last write time, in the file clock's ticks
};
// Every "*.del" file of the folder, sorted by key: one scan for the stopped-messages window,
// its refresh and the tray picture.
std::vector<DelFileEntry> ScanDelFiles(const std::filesystem::path& dataFolder);

}  // namespace obx
