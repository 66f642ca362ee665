/*
 * Keeps one account's state files as line lists that are edited in memory, and runs the two login
 * steps built on them. Load reads the chosen files, notes which ones exist and clears their change
 * bits. Each editing method sets the bits of what it touched, and Save writes just those.
 * DeleteMess and RemoveUIDL load what they need first. ScanDelFiles only lists the folder's .del
 * files without opening them.
 */
#include "check/account_state.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/cp1251.h"
#include "platform/ole_date.h"

namespace obx {

namespace fs = std::filesystem;

namespace {

void RemoveQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);  // a file already gone is no error
}

}  // namespace

AccountState::AccountState(AccountFiles files) : files_(std::move(files)) {}

void AccountState::Load(unsigned which) {
    const std::pair<File, Lines*> parts[] = {
        {kUidl, &checked}, {kDel, &stopped}, {kGry, &grey}, {kTodel, &todel}};
    for (const auto& [file, lines] : parts) {
        if (!(which & file))
            continue;
        const fs::path path = file == kUidl  ? files_.Uidl()
                              : file == kDel ? files_.Del()
                              : file == kGry ? files_.Gry()
                                             : files_.Todel();
        std::error_code ec;
        if (fs::exists(path, ec))
            existed_ |= file;
        else
            existed_ &= ~static_cast<unsigned>(file);
        *lines = ReadLinesToRewrite(path);
        // Loading a file discards unsaved edits to it: its lines are replaced and its change bit
        // is cleared.
        changed_ &= ~static_cast<unsigned>(file);
    }
}

void AccountState::Save() {
    // ".del" last: a message released or deleted but not yet out of ".del" stays hidden.
    if (changed_ & kUidl)
        WriteLinesAtomic(files_.Uidl(), checked);
    if (changed_ & kTodel) {
        if (todel.empty())
            RemoveQuietly(files_.Todel());
        else
            WriteLinesAtomic(files_.Todel(), todel);
    }
    if (changed_ & kGry)
        WriteLinesAtomic(files_.Gry(), grey);
    if (changed_ & kDel)
        WriteLinesAtomic(files_.Del(), stopped);
    // Reached only if every write returned; should one throw, the bits stay set and the next Save
    // writes every marked file again.
    changed_ = 0;
}

int AccountState::FindStopped(std::string_view id) const {
    return FindStoppedLine(stopped, id);
}

void AccountState::ExpireStopped(int deleteAfter, OleDate now) {
    const int days = KeepDays(deleteAfter);
    if (days <= 0)
        return;
    // OLE dates count days, so the limit lies that many days before now: with now 45000.5 and 7
    // days the limit is 44993.5, so a line locked at 44993.0 goes and one locked at 44993.5 stays.
    const OleDate limit = now - days;
    const size_t before = stopped.size();
    std::erase_if(stopped, [&](const std::string& line) {
        const DelLine parts = SplitDelLine(line);
        const auto locked = ParseFloatEither(parts.lockTime);
        if (!locked || *locked >= limit)
            return false;
        // The expired message's .hdr file goes with its line.
        RemoveQuietly(files_.Hdr(parts.id));
        todel.push_back(parts.id);
        return true;
    });
    // ".todel" is written with them: should a DELE be refused (or the program stop) before
    // the deletion, the next login deletes them rather than judging them as new mail.
    if (stopped.size() != before)
        changed_ |= kDel | kTodel;
}

void AccountState::AgeGrey(OleDate now) {
    const size_t before = grey.size();
    std::erase_if(grey, [now](const std::string& line) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return false;  // no end time: kept as it is
        // The end time is everything after the first blank; one that does not parse keeps the
        // line.
        const auto until = ParseFloatEither(std::string_view(line).substr(blank + 1));
        return until && *until < now;
    });
    if (grey.size() != before)
        changed_ |= kGry;
}

void AccountState::AddStopped(const std::string& id, OleDate lockTime, const std::string& size,
                              char sep) {
    stopped.push_back(id + "=" + FormatGeneral(lockTime, sep) + "\t" + size);
    changed_ |= kDel;
}

void AccountState::Release(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        // Per id, only the .del line FindStopped picks is removed, and the id joins .uidl even
        // when no such line is found; both files are marked changed even for an empty list.
        checked.push_back(id);
        if (const int line = FindStopped(id); line >= 0)
            stopped.erase(stopped.begin() + line);
    }
    changed_ |= kUidl | kDel;
}

void AccountState::MarkForDeletion(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        todel.push_back(id);
        if (const int line = FindStopped(id); line >= 0)
            stopped.erase(stopped.begin() + line);
    }
    changed_ |= kTodel | kDel;
}

void DeleteMess(Mailbox& box, AccountState& state, CheckUpstream& upstream, int deleteAfter,
                OleDate now) {
    state.Load(AccountState::kDel | AccountState::kTodel);
    state.ExpireStopped(deleteAfter, now);
    state.Save();  // the expired lines leave ".del" (and join ".todel") before any DELE
    auto& records = box.Records();
    // Whether it was listed on disk or expired just now, each id is sought from the end, so of
    // equal ids the last shown record is deleted; an id with no shown record is dropped when
    // .todel is cleared below.
    for (const std::string& id : state.todel) {
        for (size_t j = records.size(); j-- > 0;) {
            MailRecord& r = records[j];
            if (!r.shown || r.id != id)
                continue;
            box.Hide(r, MessageState::Gone);
            // A refused DELE throws out before the clear below, so the .todel saved above keeps
            // its ids for the next login.
            upstream.Dele(std::to_string(r.number));
            break;
        }
    }
    state.todel.clear();
    state.Changed(AccountState::kTodel);
    state.Save();
}

void RemoveUIDL(Mailbox& box, AccountState& state, OleDate now) {
    state.Load(AccountState::kUidl | AccountState::kDel | AccountState::kGry);
    // The aged grey list is only marked changed here, not written; a later Save would write it.
    state.AgeGrey(now);
    std::unordered_set<std::string> stopped, grey, checked(state.checked.begin(), state.checked.end());
    for (const auto& l : state.stopped) stopped.insert(std::string(NamePart(l)));
    for (const auto& l : state.grey) grey.insert(std::string(NamePart(l)));
    // The checks run in this order, so a message both stopped and grey is hidden as stopped; a
    // checked one is only marked and stays shown.
    for (MailRecord& r : box.Records()) {
        if (!r.shown)
            continue;
        if (stopped.contains(r.id))
            box.Hide(r, MessageState::Stopped);
        else if (grey.contains(r.id))
            box.Hide(r, MessageState::Grey);
        else if (checked.contains(r.id))
            r.state = MessageState::Checked;
    }
}

std::vector<DelFileEntry> ScanDelFiles(const fs::path& dataFolder) {
    constexpr std::string_view kDelSuffix = ".del";
    std::vector<DelFileEntry> entries;
    std::error_code ec;
    // An error opening or stepping through the folder ends the scan; what was gathered by then is
    // returned.
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= kDelSuffix.size() || !name.ends_with(kDelSuffix))
            continue;
        DelFileEntry e;
        e.key = name.substr(0, name.size() - kDelSuffix.size());
        std::error_code e1, e2;
        const auto size = it->file_size(e1);
        const auto time = it->last_write_time(e2);
        // A size or time that cannot be read becomes 0, and the entry is still kept.
        e.size = e1 ? 0 : size;
        e.written = e2 ? 0 : static_cast<long long>(time.time_since_epoch().count());
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DelFileEntry& a, const DelFileEntry& b) { return a.key < b.key; });
    return entries;
}

}  // namespace obx
