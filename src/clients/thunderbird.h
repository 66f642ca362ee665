#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/mail_accounts.h"
#include "config/settings.h"

namespace obx {

// Thunderbird's profiles and their POP3 accounts. Values are kept as prefs.js holds them
// (UTF-8); what is written back is written in the same form.

// Where a profile folder lives: the classic, Flatpak and Snap installs.
struct ThunderbirdRoot {
    std::string tag;     // "tb", "tb-flatpak", "tb-snap": the first part of an account id
    std::string client;  // "Thunderbird", "Thunderbird (Flatpak)", "Thunderbird (Snap)"
    std::filesystem::path folder;
};
// The three folders below the user's home (whether they exist or not).
std::vector<ThunderbirdRoot> ThunderbirdRoots(const std::filesystem::path& home);
std::vector<ThunderbirdRoot> ThunderbirdRoots();  // $HOME

struct ThunderbirdProfile {
    const ThunderbirdRoot* root = nullptr;
    std::string name;  // Name= of profiles.ini
    std::string path;  // Path= as written
    std::filesystem::path folder;
    bool isDefault = false;
};
// The profiles that profiles.ini of a root lists and whose folder exists.
std::vector<ThunderbirdProfile> ReadProfiles(const ThunderbirdRoot& root);

enum class RedirectState { Direct, Redirected, Imap };

struct ThunderbirdAccount {
    std::string id;      // tag ":" profile path ":" server key ("tb:abcd.default:server2")
    std::string client;  // root's client text
    std::string profile;
    std::filesystem::path folder;
    std::string serverKey;  // "server2"
    std::string name;       // the account's name in Thunderbird
    std::string type;       // "pop3", "imap"
    std::string host;       // as configured now
    int port = 0;           // as configured now (the default of its security when unset)
    std::string userName;   // as configured now
    int socketType = 0;     // 0 plain, 2 STARTTLS, 3 SSL/TLS
    RedirectState state = RedirectState::Direct;
    RealAccount real;       // the mailbox behind a redirected account
};

// Every POP3 and IMAP account of every profile of the roots, in profile order.
std::vector<ThunderbirdAccount> FindThunderbirdAccounts(const std::vector<ThunderbirdRoot>& roots,
                                                        const std::string& separator);

// Whether Thunderbird has the profile open (its lock link names a running process, or
// its ".parentlock" is locked).
bool ProfileInUse(const std::filesystem::path& folder);

// Points the account at the proxy: server the first address of `Binding` (127.0.0.1 for
// every address), port the proxy's, user name login + separator + server + ":" + port,
// plain connection with a normal password. The lines it replaces are kept beside prefs.js
// so that a restore gives them back byte for byte; prefs.js is first copied to
// "prefs.js.obx-backup" and then replaced atomically. Throws AccountError (nothing
// written) when the profile is in use, the account is no POP3 account, is redirected
// already, or its security cannot be kept upstream.
void RedirectThunderbird(const ThunderbirdAccount& account, const Settings& sets);
// Gives the account back its own lines. Throws AccountError when the profile is in use
// or the account is not redirected.
void RestoreThunderbird(const ThunderbirdAccount& account, const Settings& sets);

// The sentence a page shows about security and passwords.
extern const char* const kThunderbirdNote;

// First-run import from the default account of the default profile: `Username`, `Email`
// (lower case), `Organization`, `SMTPServer`, `SMTPPort`, `SMTPAuth`, `SMTPUser`. Never a
// password. Nothing is changed when no profile or account is found.
void GetFromThunderbird(Settings& sets, const std::vector<ThunderbirdRoot>& roots);

// A prefs.js parsed line by line: every line's bytes (with its line break) and the
// preferences it sets.
struct PrefsFile {
    std::vector<std::string> lines;
    // The line setting name; -1 when none.
    int Find(const std::string& name) const;
    // The value of a preference: a string's text unescaped, a number or word as written.
    std::optional<std::string> Value(const std::string& name) const;
    std::string Text() const;
};
PrefsFile ParsePrefs(const std::string& text);
// user_pref("name", "value");  and  user_pref("name", 110);
std::string PrefLine(const std::string& name, const std::string& stringValue);
std::string PrefLineNumber(const std::string& name, long value);

}  // namespace obx
