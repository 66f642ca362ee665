/*
 * Maps account keys and POP3 unique ids to state-file names in the data folder, parses and
 * searches the name=value lines of the ".del" file, and hands out one mutex per account lock name.
 * Every path is built from AccountFiles' key, so the ".hdr" names, the per-account lock and the
 * takeover of portless files all follow from that one key. A process-wide registry gives every
 * AccountLock with the same LockName the same mutex. TakeOverPortlessFiles ties these together: it
 * is called with the new key's lock held, takes the old key's lock, reads the old ".del" lines,
 * and renames the headers before the state files.
 */
#include "check/state_files.h"

#include "check/account_state.h"

#include <system_error>
#include <utility>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "platform/cp1251.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

// These are the bytes UidlToFile turns into '-'. Bytes with the high bit set are not in the list
// and stay as they are.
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
    // This mutex guards only the map. Per-account mutexes are locked outside it, so a long wait on
    // one account never blocks the lookup for another.
    std::mutex mutex;
    // Entries are weak: a mutex dies with the last AccountLock holding it. A later Get for that
    // name makes a fresh one, and no one can be waiting on the dead one.
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;

    std::shared_ptr<std::mutex> Get(const std::string& name) {
        std::lock_guard guard(mutex);
        // For a new name, operator[] inserts an empty weak_ptr, so lock() yields null and a mutex
        // is made.
        auto& slot = locks[name];
        auto m = slot.lock();
        if (!m) {
            m = std::make_shared<std::mutex>();
            slot = m;
        }
        // Logins are outside input: do not let dead entries pile up.
        if (locks.size() > 64) {
            std::erase_if(locks, [](const auto& kv) { return kv.second.expired(); });
        }
        return m;
    }
};

LockRegistry& Registry() {
    // As a function-local static, the registry is initialised exactly once on first use, even when
    // threads reach it together.
    static LockRegistry registry;
    return registry;
}

}  // namespace

std::string UidlToFile(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (IsFileSpecial(c)) {
            c = '-';
        }
    }
    return out;
}

bool DefaultPop3Port(int port) {
    return port == 110 || port == 995;
}

// Example: host "h", login "u", port 995 gives "h.u". Port 1110 gives "h_1110.u".
std::string AccountKey(std::string_view host, std::string_view login, int port) {
    std::string key(host);
    if (!DefaultPop3Port(port)) {
        key += '_';
        key += std::to_string(port);
    }
    key += '.';
    key += login;
    return key;
}

bool IsUsableId(std::string_view id) {
    if (id.empty()) {
        return false;
    }
    for (const char c : id) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x00 to 0x20 cover the control characters and the blank, and 0x7F is DEL. Bytes
        // above 0x7F pass.
        if (b <= 0x20 || b == 0x7F || c == '=') {
            return false;
        }
    }
    return true;
}

std::string SafeFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '-';
        }
    }
    // The replacement keeps the length, with at least one byte: "" and "." become "-", and ".."
    // becomes "--".
    if (out.empty() || out == "." || out == "..") {
        out.assign(std::max<size_t>(out.size(), 1), '-');
    }
    return out;
}

AccountFiles::AccountFiles(std::filesystem::path dataFolder, std::string host, std::string login,
                           int port)
    : folder_(std::move(dataFolder)),
      host_(std::move(host)),
      login_(std::move(login)),
      port_(port),
      key_(AccountKey(host_, login_, port_)) {}

AccountFiles AccountFiles::FromKey(std::filesystem::path dataFolder, std::string key) {
    // The constructor builds the key "<key>." from the empty login and the default port. The next
    // line replaces it with the bare key, so File() appends only the suffix.
    AccountFiles files(std::move(dataFolder), std::move(key), std::string());
    files.key_ = files.host_;
    return files;
}

std::filesystem::path AccountFiles::File(std::string_view suffix) const {
    std::string name = key_;
    name += suffix;
    // Here only slashes, NUL and dot-names are replaced. Other bytes of the key and the suffix
    // stay, unlike in Hdr.
    return folder_ / SafeFileName(name);
}

std::filesystem::path AccountFiles::Hdr(std::string_view id) const {
    std::string name = key_;
    name += '.';
    name += id;
    name += ".hdr";
    // UidlToFile runs over the whole name, so special bytes in the key turn into '-' as well.
    // Example: key "h.u" with id "a:b" gives "h.u.a-b.hdr".
    return folder_ / SafeFileName(UidlToFile(name));
}

AccountLock::AccountLock(const AccountFiles& files)
    : mutex_(Registry().Get(files.LockName())), lock_(*mutex_) {}

AccountLock::AccountLock(const AccountFiles& files, Deferred)
    : mutex_(Registry().Get(files.LockName())), lock_(*mutex_, std::try_to_lock) {}

std::unique_ptr<AccountLock> AccountLock::TryLock(const AccountFiles& files) {
    // This uses new rather than make_unique because the Deferred constructor is private.
    std::unique_ptr<AccountLock> lock(new AccountLock(files, Deferred{}));
    if (!lock->lock_.owns_lock()) {
        return nullptr;
    }
    return lock;
}

std::string_view NamePart(std::string_view line) {
    return line.substr(0, line.find('='));
}

int FindStoppedLine(const Lines& del, std::string_view id) {
    int folded = -1;
    int foldedCount = 0;
    const std::string lowerId = AnsiLowerCase(id);
    // This is one pass. An exact match returns at once, even after case-folded matches. Folded
    // matches are counted: with lines "Ab=…" and "AB=…" and id "ab" the count is 2, so the result
    // is -1.
    for (size_t i = 0; i < del.size(); ++i) {
        const std::string_view name = NamePart(del[i]);
        if (name == id) {
            return static_cast<int>(i);
        }
        if (AnsiLowerCase(name) == lowerId) {
            folded = static_cast<int>(i);
            ++foldedCount;
        }
    }
    return foldedCount == 1 ? folded : -1;
}

std::string_view AfterFirstBlank(std::string_view line) {
    const size_t p = line.find(' ');
    return p == std::string_view::npos ? line : line.substr(p + 1);
}

std::string_view FirstField(std::string_view line) {
    return line.substr(0, line.find(' '));
}

DelLine SplitDelLine(std::string_view line) {
    DelLine d;
    // Both searches start from the end, so an id containing '=' keeps it. Example: "x=1=7\t2048"
    // gives id "x=1", lockTime "7", size "2048". With no TAB and no '=', the whole line is the id
    // and the other fields stay empty.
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

// Only settings 1 to 4 keep messages for a limited time. 0 and any other value give 0.
int KeepDays(int deleteAfter) {
    switch (deleteAfter) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 7;
        case 4: return 31;
        default: return 0;
    }
}

bool TakeOverPortlessFiles(const AccountFiles& files) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The stamp's write time dates the key change. It is written only when missing, so later calls
    // keep the first date.
    const fs::path stamp = files.Folder() / kPortKeyStamp;
    if (!fs::exists(stamp, ec)) {
        WriteFileAtomic(stamp, "", 0600);
    }
    // On a default port the key is the same with or without the port, so there is nothing to take
    // over.
    if (DefaultPop3Port(files.Port())) {
        return false;
    }
    const AccountFiles old = files.WithoutPort();
    // If any one of the four files already exists under the new key, the account has a state of
    // its own.
    for (const fs::path& p : {files.Uidl(), files.Del(), files.Gry(), files.Todel()}) {
        if (fs::exists(p, ec)) {
            return false;  // it has a state of its own
        }
    }
    const fs::file_time_type changed = fs::last_write_time(stamp, ec);
    if (ec) {
        return false;
    }
    // Holding the old key's lock while checking and renaming keeps a session on the default port
    // from writing these files in between.
    AccountLock lock(old);
    bool any = false;
    for (const fs::path& p : {old.Uidl(), old.Del(), old.Gry(), old.Todel()}) {
        if (!fs::exists(p, ec)) {
            continue;
        }
        // Written since the change: the account on the default port uses them. A file
        // stamped in the same clock tick as the change counts as written since: the
        // file clock is coarse, and a login on the default port writes right after it.
        const fs::file_time_type written = fs::last_write_time(p, ec);
        if (ec || written >= changed) {
            return false;
        }
        any = true;
    }
    if (!any) {
        return false;
    }
    // The headers first and ".del" last: a crash halfway leaves fewer stopped messages
    // without their header.
    AccountState oldState(old);
    // Only the ".del" lines are loaded, to learn which ids have a header file to move.
    oldState.Load(AccountState::kDel);
    for (const auto& line : oldState.stopped) {
        const std::string id = SplitDelLine(line).id;
        // This is the error_code overload, so a header that is missing or cannot move is passed
        // over and the loop goes on.
        fs::rename(old.Hdr(id), files.Hdr(id), ec);
    }
    for (const auto& [from, to] :
         {std::pair{old.Todel(), files.Todel()}, std::pair{old.Gry(), files.Gry()},
          std::pair{old.Uidl(), files.Uidl()}, std::pair{old.Del(), files.Del()}}) {
        if (fs::exists(from, ec)) {
            // This overload throws on failure, so a rename that fails ends the call with an
            // exception, after the files before it have moved.
            fs::rename(from, to);
        }
    }
    return true;
}

}  // namespace obx
