/*
 * Names the per-account state files of a mail check and edits the in-memory message lists against
 * them. All of an account's files share one key, host plus a dot plus login, followed by a suffix,
 * and the whole name is made into a single component of the data folder. AccountLock serializes
 * work per account through a process-wide registry of mutexes keyed by lock name. RemoveUIDL loads
 * the saved, stopped and grey lists and hides those messages from the parallel uidl and size
 * lists. DeleteMess expires stopped entries and sends DELE upstream for them and for queued ids.
 * SaveMailboxState writes the lists back.
 */
#include "core/check/state_files.h"

#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/cp1251.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

// True for the characters that UidlToFile replaces with '-'.
bool IsFileSpecial(char c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '=':
        case '>': case '?': case '@': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

// Registry of per-account mutexes; an entry lives while someone holds or waits for it.
struct LockRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;

    // Returns the live mutex for a name, or makes a new one when the slot is empty or its last
    // holder has released it. Because the map keeps only weak pointers, a mutex lives exactly as
    // long as some caller shares it, and every concurrent caller with the same name gets that same
    // mutex.
    std::shared_ptr<std::mutex> Get(const std::string& name) {
        std::lock_guard guard(mutex);
        auto& slot = locks[name];
        auto m = slot.lock();
        if (!m) {
            m = std::make_shared<std::mutex>();
            slot = m;
        }
        // Logins are outside input: do not let dead entries pile up.
        if (locks.size() > 64) {
            // The sweep runs only once the map passes 64 entries, and the entry just returned
            // survives it because m still holds it.
            std::erase_if(locks, [](const auto& kv) { return kv.second.expired(); });
        }
        return m;
    }
};

LockRegistry& Registry() {
    static LockRegistry registry;
    return registry;
}

// Lowercased text before the first '=' of each line, for case-insensitive lookups.
std::unordered_set<std::string> LowerNames(const Lines& lines) {
    std::unordered_set<std::string> names;
    names.reserve(lines.size() * 2);
    for (const auto& l : lines) {
        names.insert(AnsiLowerCase(NamePart(l)));
    }
    return names;
}

// Errors, including a missing file, go into ec and are dropped instead of thrown.
void RemoveFileQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

// Example: "a/b:c" becomes "a-b-c". The length never changes, so different ids can map to the same
// name.
std::string UidlToFile(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (IsFileSpecial(c)) {
            c = '-';
        }
    }
    return out;
}

std::string AccountKey(std::string_view host, std::string_view login) {
    std::string key(host);
    key += '.';
    key += login;
    return key;
}

// Separators and NUL become '-', and a name meaning the folder itself or its parent becomes dashes
// of the same length: ".." gives "--", "." gives "-" and an empty name gives "-".
std::string SafeFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '-';
        }
    }
    if (out.empty() || out == "." || out == "..") {
        out.assign(std::max<size_t>(out.size(), 1), '-');
    }
    return out;
}

AccountFiles::AccountFiles(std::filesystem::path dataFolder, std::string host, std::string login)
    : folder_(std::move(dataFolder)),
      host_(std::move(host)),
      login_(std::move(login)),
      key_(AccountKey(host_, login_)) {}

// The key travels in as the host, then replaces the host-dot-login key that the constructor built,
// which would otherwise end in a stray dot; login_ stays empty.
AccountFiles AccountFiles::FromKey(std::filesystem::path dataFolder, std::string key) {
    AccountFiles files(std::move(dataFolder), std::move(key), std::string());
    files.key_ = files.host_;
    return files;
}

std::filesystem::path AccountFiles::File(std::string_view suffix) const {
    std::string name = key_;
    name += suffix;
    return folder_ / SafeFileName(name);
}

// UidlToFile runs over the whole name, so special characters in the host or login also become '-'.
std::filesystem::path AccountFiles::Hdr(std::string_view id) const {
    std::string name = key_;
    name += '.';
    name += id;
    name += ".hdr";
    return folder_ / SafeFileName(UidlToFile(name));
}

// Waits until the account's mutex is free. lock_ dereferences mutex_ while being initialized, so
// mutex_ must be declared before lock_.
AccountLock::AccountLock(const AccountFiles& files)
    : mutex_(Registry().Get(files.LockName())), lock_(*mutex_) {}

// Tries the mutex once without waiting.
AccountLock::AccountLock(const AccountFiles& files, Deferred)
    : mutex_(Registry().Get(files.LockName())), lock_(*mutex_, std::try_to_lock) {}

// Returns null when someone else holds the account; the failed object and its share of the mutex
// are released with it.
std::unique_ptr<AccountLock> AccountLock::TryLock(const AccountFiles& files) {
    std::unique_ptr<AccountLock> lock(new AccountLock(files, Deferred{}));
    if (!lock->lock_.owns_lock()) {
        return nullptr;
    }
    return lock;
}

// Returns the whole line when it has no '='.
std::string_view NamePart(std::string_view line) {
    return line.substr(0, line.find('='));
}

// Example: "3 abc" gives "abc"; a line with no blank comes back whole.
std::string_view AfterFirstBlank(std::string_view line) {
    const size_t p = line.find(' ');
    return p == std::string_view::npos ? line : line.substr(p + 1);
}

// Example: "3 abc" gives "3".
std::string_view FirstField(std::string_view line) {
    return line.substr(0, line.find(' '));
}

// Parses "id=lockTime<TAB>size" from the right, so an id containing '=' stays whole. Example:
// "x=y=45000.5\t1200" gives id "x=y", lockTime "45000.5" and size "1200". A line with neither
// separator yields only the id.
DelLine SplitDelLine(std::string_view line) {
    DelLine d;
    const size_t tab = line.rfind('\t');
    const std::string_view part = tab == std::string_view::npos ? line : line.substr(0, tab);
    if (tab != std::string_view::npos) {
        d.size = std::string(line.substr(tab + 1));
    }
    const size_t eq = part.rfind('=');
    if (eq == std::string_view::npos) {
        d.id = std::string(part);
    } else {
        d.id = std::string(part.substr(0, eq));
        d.lockTime = std::string(part.substr(eq + 1));
    }
    return d;
}

// Any setting outside 1 to 4 gives 0, meaning stopped entries never expire.
int KeepDays(int deleteAfter) {
    switch (deleteAfter) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 7;
        case 4: return 31;
        default: return 0;
    }
}

// Queues every expired stopped entry along with the Todel ids, then deletes each queued id
// upstream and removes it from the lists. If Dele throws, Todel is not removed.
void DeleteMess(Lines& uidlList, Lines& sizeList, int32_t& mailboxSize, CheckUpstream& upstream,
                const AccountFiles& files, int deleteAfter, OleDate now) {
    const auto delBytes = ReadFileBytes(files.Del());
    // Read as bytes so that a missing Del file can be told apart from an empty one; it is
    // rewritten only if it existed.
    Lines d = delBytes ? SplitLines(*delBytes) : Lines{};
    Lines t = ReadLines(files.Todel());

    if (const int days = KeepDays(deleteAfter); days > 0) {
        // OLE dates count days. Example: now 45000.25 with deleteAfter 3 gives limit 44993.25.
        const OleDate limit = now - days;
        for (auto& line : d) {
            const DelLine parts = SplitDelLine(line);
            // A time that is not a number is kept as it is: it never expires.
            const auto locked = ParseFloatEither(parts.lockTime);
            if (locked && *locked < limit) {
                RemoveFileQuietly(files.Hdr(parts.id));
                t.push_back(parts.id);
                line = "#";
            }
        }
    }
    std::erase(d, std::string("#"));
    if (delBytes) {
        WriteLinesAtomic(files.Del(), d);
    }

    for (const auto& id : t) {
        // The scan runs from the end and stops at the first match, so one uidl line per id is
        // removed. An id not found sends no DELE.
        for (size_t j = uidlList.size(); j-- > 0;) {
            if (AfterFirstBlank(uidlList[j]) != id) {
                continue;
            }
            // Copied before the erase, which would leave the view dangling.
            const std::string number(FirstField(uidlList[j]));
            uidlList.erase(uidlList.begin() + static_cast<ptrdiff_t>(j));
            // Size lines are taken to match uidl lines by index, and a negative mailbox size is
            // left as it is.
            if (j < sizeList.size()) {
                // A message marked for deletion no longer counts in the mailbox size.
                if (mailboxSize >= 0) {
                    mailboxSize -= ParseInt(AfterFirstBlank(sizeList[j])).value_or(0);
                }
                sizeList.erase(sizeList.begin() + static_cast<ptrdiff_t>(j));
            }
            upstream.Dele(number);
            break;
        }
    }
    RemoveFileQuietly(files.Todel());
}

// Replaces the three out lists with the file contents. Grey lines are "name until"; entries whose
// end time has passed are dropped. Any uidl line whose id matches a stopped or grey name, ignoring
// case, is removed together with its size line, and its size is subtracted.
void RemoveUIDL(Lines& greyList, Lines& checkedList, Lines& sizeList, Lines& uidlList,
                const AccountFiles& files, int32_t& mailboxSize, Lines& stoppedList,
                OleDate now) {
    checkedList = ReadLines(files.Uidl());
    stoppedList = ReadLines(files.Del());
    greyList = ReadLines(files.Gry());

    std::erase_if(greyList, [now](const std::string& line) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            return false;  // no end time: kept as it is
        }
        const auto until = ParseFloatEither(std::string_view(line).substr(blank + 1));
        return until && *until < now;
    });

    auto hidden = LowerNames(stoppedList);
    for (const auto& l : greyList) {
        hidden.insert(AnsiLowerCase(NamePart(l)));
    }
    Lines keptUidl, keptSize;
    keptUidl.reserve(uidlList.size());
    keptSize.reserve(sizeList.size());
    // Survivors are moved into new lists in their original order, which keeps the pass linear.
    for (size_t j = 0; j < uidlList.size(); ++j) {
        if (hidden.contains(AnsiLowerCase(AfterFirstBlank(uidlList[j])))) {
            if (j < sizeList.size()) {
                mailboxSize -= ParseInt(AfterFirstBlank(sizeList[j])).value_or(0);
            }
            continue;
        }
        keptUidl.push_back(std::move(uidlList[j]));
        if (j < sizeList.size()) {
            keptSize.push_back(std::move(sizeList[j]));
        }
    }
    // Size lines beyond the end of the uidl list have no partner and are kept.
    for (size_t j = uidlList.size(); j < sizeList.size(); ++j) {
        keptSize.push_back(std::move(sizeList[j]));
    }
    uidlList = std::move(keptUidl);
    sizeList = std::move(keptSize);
}

void SaveMailboxState(Lines& uidlList, const Lines& stoppedList, const Lines& greyList,
                      const AccountFiles& files) {
    // Reduces each "number id" line to its id, which changes the caller's list too.
    for (auto& line : uidlList) {
        line = std::string(AfterFirstBlank(line));
    }
    WriteLinesAtomic(files.Uidl(), uidlList);
    WriteLinesAtomic(files.Del(), stoppedList);
    WriteLinesAtomic(files.Gry(), greyList);
}

}  // namespace obx
