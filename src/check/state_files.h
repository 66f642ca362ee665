#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "check/upstream.h"
#include "platform/clock.h"
#include "platform/text_file.h"

namespace obx {

// Replaces each of  " * / : < = > ? @ \ |  by "-"; every other byte stays.
std::string UidlToFile(std::string_view text);

// The account key as the login wrote it: host, ".", mailbox login. A port other than the
// default of its kind (110 plain, 995 TLS) is part of the key as host, "_", port: a
// server on another port of the same host keeps its own files (a host name holds no "_").
std::string AccountKey(std::string_view host, std::string_view login, int port = 110);
bool DefaultPop3Port(int port);

// Whether a unique id can stand in the state files: not empty, no control character,
// blank or "=" (which would break the name=value and TAB fields or the lines). Ids
// are compared exactly (RFC 1939: letter case counts).
bool IsUsableId(std::string_view id);

// The key comes from the client's login: "/", "\" and NUL become "-" and a name of "."
// or ".." is replaced, so no login reaches a file outside the data folder.
std::string SafeFileName(std::string_view name);

// The state files of one account in "OBX/DATA".
class AccountFiles {
public:
    AccountFiles(std::filesystem::path dataFolder, std::string host, std::string login,
                 int port = 110);
    // The account whose ".del" file is named key + ".del" (the stopped-messages window
    // knows an account only by its file names). Host() is the key, Login() empty.
    static AccountFiles FromKey(std::filesystem::path dataFolder, std::string key);

    const std::string& Host() const { return host_; }
    const std::string& Login() const { return login_; }
    int Port() const { return port_; }
    const std::string& Key() const { return key_; }
    const std::filesystem::path& Folder() const { return folder_; }
    // The same account as keyed before the port became part of the key.
    AccountFiles WithoutPort() const { return AccountFiles(folder_, host_, login_); }

    std::filesystem::path Uidl() const { return File(".uidl"); }
    std::filesystem::path Del() const { return File(".del"); }
    std::filesystem::path Gry() const { return File(".gry"); }
    std::filesystem::path Todel() const { return File(".todel"); }
    std::filesystem::path Hdr(std::string_view id) const;

    // What the per-account lock is keyed by: two keys that name the same files share it.
    std::string LockName() const { return SafeFileName(key_); }

private:
    std::filesystem::path File(std::string_view suffix) const;

    std::filesystem::path folder_;
    std::string host_, login_;
    int port_;
    std::string key_;
};

// An account on a port outside the key's defaults whose files still carry the key without
// the port (written before the port became part of it) takes them over once: ".uidl",
// ".del", ".gry", ".todel" and the stopped headers are renamed to its own key. Not when
// it has files of its own, nor when those files were written after the change (then they
// belong to the account on the default port). The change is dated by the first call, which
// leaves a stamp file in the folder. Call with the account's lock held; takes the lock of
// the old key. True when files were taken over.
bool TakeOverPortlessFiles(const AccountFiles& files);
inline constexpr const char* kPortKeyStamp = "portkeys.stamp";

// Held while one account's state files are loaded, changed and saved, so two sessions
// of one account (or a session and the stopped-messages window) never undo each other.
class AccountLock {
public:
    explicit AccountLock(const AccountFiles& files);  // waits for the lock
    // The lock when it is free now, else nullptr (for the main thread, which must not wait).
    static std::unique_ptr<AccountLock> TryLock(const AccountFiles& files);

    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;

private:
    struct Deferred {};
    AccountLock(const AccountFiles& files, Deferred);

    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> lock_;
};

// A ".del" line: the id before the last "=" of the part before the last TAB, the lock
// time after that "=" up to the TAB, the size after it.
struct DelLine {
    std::string id;
    std::string lockTime;
    std::string size;
};
DelLine SplitDelLine(std::string_view line);

// The text before the first "=" (the whole line when it has none).
std::string_view NamePart(std::string_view line);

// The ".del" line of a stopped message to remove for a release (review window): the one
// whose name is the id exactly, else the one line whose name differs only in letter case
// (never when two such lines could be meant); -1 when none.
int FindStoppedLine(const Lines& del, std::string_view id);

// Keeping period of stopped messages for `DeleteAfter` in days; 0 = for ever.
int KeepDays(int deleteAfter);

// The text after the first blank of a listing line ("3 abc" -> "abc"); the whole line
// when it has no blank.
std::string_view AfterFirstBlank(std::string_view line);
std::string_view FirstField(std::string_view line);

}  // namespace obx
