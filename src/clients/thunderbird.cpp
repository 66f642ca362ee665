/*
 * Finds Thunderbird POP3 and IMAP accounts in the profiles under each root. It can rewrite a POP3
 * account's prefs.js so that Thunderbird logs in to the OBX proxy, with the real login, server and
 * port carried in the user name, and it can put the account back. prefs.js is split into lines
 * that keep their newlines, so the saved file matches the bytes read except for the lines a change
 * touches; lookups parse user_pref lines and take the last one that sets a name. A redirect
 * records the lines it replaces in a sidecar file in the profile folder, keyed by server key, and
 * a restore replays that record and then drops it. Redirect and restore both refuse a profile that
 * Thunderbird holds open, and each save keeps a copy of the previous prefs.js next to it;
 * GetFromThunderbird separately copies the default profile's identity and SMTP settings into
 * Settings.
 */
#include "clients/thunderbird.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "platform/cp1251.h"
#include "platform/file_lock_probe.h"
#include "platform/ole_date.h"
#include "platform/text_file.h"

namespace obx {
namespace fs = std::filesystem;

const char* const kThunderbirdNote =
    "OBX speaks TLS to the real server where the account did; Thunderbird speaks plain POP3 to "
    "OBX on this computer and asks once for the password, since the user name changes.";

namespace {

// Reads above these sizes are refused: 16 MiB for prefs.js, 1 MiB for profiles.ini and for the
// sidecar.
constexpr uintmax_t kMaxPrefsBytes = 16u << 20;
constexpr uintmax_t kMaxIniBytes = 1u << 20;
// Both files live in the profile folder next to prefs.js: the sidecar holds the recorded original
// lines, and the backup holds the prefs.js bytes as they were before the latest save.
constexpr const char* kSidecar = "obx-accounts.txt";
constexpr const char* kBackup = "prefs.js.obx-backup";
// The preferences a redirect changes, in the order they are recorded.
constexpr const char* kChanged[] = {"hostname", "port", "userName", "socketType", "authMethod"};

// Refuses a file whose size cannot be read or exceeds cap before reading anything, so a missing
// file and an oversized one both give nullopt.
std::optional<std::string> ReadCapped(const fs::path& p, uintmax_t cap) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(p, ec);
    if (ec || size > cap)
        return std::nullopt;
    return ReadFileBytes(p);
}

// A JavaScript string literal starting at text[i] == '"'; i ends after the closing quote.
std::optional<std::string> ReadJsString(const std::string& text, size_t& i) {
    std::string out;
    // The loop starts past the opening quote; a backslash takes the next character, so an escaped
    // quote or backslash yields the character itself through the default case.
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end is a broken literal, as is running out of text before a
        // closing quote, which reaches the final return.
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 >= text.size())
                    return std::nullopt;
                const unsigned long cp = std::strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16);
                i += 4;
                // UTF-8 of a code point of the basic plane.
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: out += text[i];
        }
    }
    return std::nullopt;
}

struct PrefEntry {
    std::string name;
    std::string value;
};
std::optional<PrefEntry> ParsePrefLine(const std::string& line) {
    // Accepts only lines of the form user_pref("name", value) after leading blanks; pref(...)
    // lines, comments and blank lines give nullopt, so Find never matches them.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 10, "user_pref(") != 0)
        return std::nullopt;
    i += 10;
    if (i >= line.size() || line[i] != '"')
        return std::nullopt;
    auto name = ReadJsString(line, i);
    if (!name)
        return std::nullopt;
    i = line.find_first_not_of(" \t", i);
    if (i == std::string::npos || line[i] != ',')
        return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos)
        return std::nullopt;
    if (line[i] == '"') {
        auto value = ReadJsString(line, i);
        if (!value)
            return std::nullopt;
        return PrefEntry{*name, *value};
    }
    // A value that is not a string (a number, true or false) is the raw text up to the first ')',
    // with trailing blanks cut: user_pref("a.port", 995); gives "995".
    const size_t end = line.find(')', i);
    if (end == std::string::npos)
        return std::nullopt;
    std::string v = line.substr(i, end - i);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.pop_back();
    return PrefEntry{*name, v};
}

// Escapes the quote, the backslash and newline, which ReadJsString turns back; other bytes, UTF-8
// included, pass through unchanged.
std::string JsEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Writes two lowercase hex digits per byte, e.g. "ab" becomes "6162", so a recorded line holding
// tabs or newlines still fits in one sidecar field.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}
// Odd length is refused; each pair is read back as one byte.
std::optional<std::string> Unhex(const std::string& s) {
    if (s.size() % 2)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) {
        const auto v = std::strtoul(s.substr(i, 2).c_str(), nullptr, 16);
        out += static_cast<char>(v);
    }
    return out;
}

// profiles.ini: sections of key=value lines.
using IniSection = std::map<std::string, std::string>;
// Lines are not trimmed. A section name is the text after '[' up to the first ']'; key=value
// splits at the first '=', a repeated key keeps the last value, and pairs before any section are
// dropped.
std::vector<std::pair<std::string, IniSection>> ParseIni(const std::string& text) {
    std::vector<std::pair<std::string, IniSection>> out;
    for (std::string line : SplitLines(text)) {
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const size_t end = line.find(']');
            out.emplace_back(line.substr(1, end == std::string::npos ? std::string::npos : end - 1),
                             IniSection{});
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !out.empty())
            out.back().second[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Default POP3 port: 995 when socketType is 3, the case RedirectThunderbird's message calls TLS,
// else 110.
int DefaultPort(int socketType) {
    return socketType == 3 ? 995 : 110;
}

// Builds a server preference name, e.g. Pref("server2", "port") is "mail.server.server2.port".
std::string Pref(const std::string& server, const char* what) {
    return "mail.server." + server + "." + what;
}

// The account's current values as the file has them.
struct LiveAccount {
    std::string type, host, userName;
    int port = 110;
    int socketType = 0;
    int authMethod = 0;
};
// Missing values read as empty text or 0. A port that is missing or not a number falls back by
// type: IMAP gets 993 or 143 and anything else 995 or 110, depending on whether socketType is 3.
LiveAccount ReadLive(const PrefsFile& prefs, const std::string& server) {
    LiveAccount a;
    a.type = prefs.Value(Pref(server, "type")).value_or("");
    a.host = prefs.Value(Pref(server, "hostname")).value_or("");
    a.userName = prefs.Value(Pref(server, "userName")).value_or("");
    a.socketType = ParseInt(prefs.Value(Pref(server, "socketType")).value_or("0")).value_or(0);
    a.authMethod = ParseInt(prefs.Value(Pref(server, "authMethod")).value_or("0")).value_or(0);
    const int fallback = a.type == "imap" ? (a.socketType == 3 ? 993 : 143) : DefaultPort(a.socketType);
    a.port = ParseInt(prefs.Value(Pref(server, "port")).value_or("")).value_or(fallback);
    return a;
}

// What the proxy's login accepts as a server: a host name, an IPv4 or an IPv6 address.
bool HostNameOk(const std::string& host) {
    // Allows letters, digits, dots and hyphens, and colons only when the name has a colon at all
    // (an IPv6 address). Brackets are refused, so a host is checked before LoginHost adds them.
    if (host.empty() || host.size() > 255)
        return false;
    const bool v6 = host.find(':') != std::string::npos;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || (v6 && c == ':');
        if (!ok)
            return false;
    }
    return true;
}

// A host as the login carries it: an IPv6 address in brackets.
std::string LoginHost(const std::string& host) {
    // Example: "fe80::1" becomes "[fe80::1]", so ReadRedirectedHost can tell the address's colons
    // from the one before the port.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Works like ReadRedirected but handles bracketed IPv6. With separator "#", "bob#[fe80::1]:995"
// gives login "bob"; the colon search starts at the ']', so the server is "[fe80::1]", stripped to
// "fe80::1", and the port is "995". Without a colon the port is "110".
bool ReadRedirectedHost(const std::string& userName, const std::string& separator, RealAccount& real) {
    if (separator.empty())
        return false;
    const size_t at = userName.find(separator);
    if (at == std::string::npos)
        return false;
    real.login = userName.substr(0, at);
    std::string rest = userName.substr(at + separator.size());
    size_t colonFrom = 0;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close != std::string::npos)
            colonFrom = close;
    }
    const size_t colon = rest.find(':', colonFrom);
    real.server = colon == std::string::npos ? rest : rest.substr(0, colon);
    real.port = colon == std::string::npos ? "110" : rest.substr(colon + 1);
    if (real.server.size() > 2 && real.server.front() == '[' && real.server.back() == ']')
        real.server = real.server.substr(1, real.server.size() - 2);
    return true;
}

// The proxy's address for a client on this computer: the first line of Binding.
std::string ProxyHost(const std::string& binding) {
    const std::string first = binding.substr(0, binding.find_first_of("\r\n"));
    const size_t colon = first.find(':');
    std::string host = colon == std::string::npos ? "" : first.substr(0, colon);
    if (host.empty() || host == "0.0.0.0")
        return "127.0.0.1";
    return host;
}

// The recorded original lines: server key -> preference -> line (nullopt: was absent).
using Originals = std::map<std::string, std::map<std::string, std::optional<std::string>>>;

// Each sidecar line is the server key, a tab, the preference, a tab, then the hex of the original
// line or "-" when that line was absent. Lines with fewer than two tabs or with odd-length hex are
// skipped, and a missing or oversized file gives an empty map.
Originals ReadOriginals(const fs::path& folder) {
    Originals out;
    const auto text = ReadCapped(folder / kSidecar, kMaxIniBytes);
    if (!text)
        return out;
    for (const std::string& line : SplitLines(*text)) {
        const size_t t1 = line.find('\t');
        const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue;
        const std::string hex = line.substr(t2 + 1);
        std::optional<std::string> value;
        if (hex != "-") {
            value = Unhex(hex);
            if (!value)
                continue;
        }
        out[line.substr(0, t1)][line.substr(t1 + 1, t2 - t1 - 1)] = value;
    }
    return out;
}

// Rewrites the whole sidecar from the map. With no records left the file is removed instead, and a
// failed removal is ignored.
void WriteOriginals(const fs::path& folder, const Originals& o) {
    std::string text;
    for (const auto& [server, prefs] : o)
        for (const auto& [name, line] : prefs)
            text += server + "\t" + name + "\t" + (line ? Hex(*line) : "-") + "\n";
    std::error_code ec;
    if (text.empty()) {
        fs::remove(folder / kSidecar, ec);
        return;
    }
    WriteFileAtomic(folder / kSidecar, text, 0600);
}

// A prefs.js loaded for change: the bytes as read (kept for the backup), their parsed lines, and
// the file's permission bits, 0600 when stat fails.
struct OpenPrefs {
    fs::path file;
    std::string bytes;
    PrefsFile prefs;
    unsigned mode = 0600;
};
// Both refusals throw before anything is written: first an open profile, then a prefs.js that is
// missing, above 16 MiB or cannot be read.
OpenPrefs LoadPrefs(const fs::path& folder) {
    if (ProfileInUse(folder))
        throw AccountError("Thunderbird has this profile open: close Thunderbird and try again.");
    OpenPrefs p;
    p.file = folder / "prefs.js";
    auto bytes = ReadCapped(p.file, kMaxPrefsBytes);
    if (!bytes)
        throw AccountError("The profile's prefs.js cannot be read.");
    p.bytes = std::move(*bytes);
    p.prefs = ParsePrefs(p.bytes);
    struct stat st {};
    if (::stat(p.file.c_str(), &st) == 0)
        p.mode = st.st_mode & 0777;
    return p;
}

void SavePrefs(const OpenPrefs& p) {
    // The copy first: if the new file cannot be written, the old one is untouched anyway.
    WriteFileAtomic(p.file.parent_path() / kBackup, p.bytes, p.mode);
    // Each save replaces the backup, so it keeps only the file as it was before the latest change.
    WriteFileAtomic(p.file, p.prefs.Text(), p.mode);
}

// nullopt removes the line Find picks for the name. Otherwise that line is replaced in place, or
// the new line is appended when none exists.
void SetLine(PrefsFile& prefs, const std::string& name, const std::optional<std::string>& line) {
    const int at = prefs.Find(name);
    if (!line) {
        if (at >= 0)
            prefs.lines.erase(prefs.lines.begin() + at);
        return;
    }
    if (at >= 0) {
        prefs.lines[at] = *line;
        return;
    }
    // A last line without a newline gets one, or the appended line would join it.
    if (!prefs.lines.empty() && !prefs.lines.back().ends_with('\n'))
        prefs.lines.back() += '\n';
    prefs.lines.push_back(*line);
}

}  // namespace

int PrefsFile::Find(const std::string& name) const {
    for (size_t i = lines.size(); i-- > 0;) {  // the last setting wins, as when Thunderbird reads it
        if (auto e = ParsePrefLine(lines[i]); e && e->name == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Parses the found line again; Find has already checked that it parses, so the dereference holds.
std::optional<std::string> PrefsFile::Value(const std::string& name) const {
    const int at = Find(name);
    if (at < 0)
        return std::nullopt;
    return ParsePrefLine(lines[at])->value;
}

// Joining the lines gives back the exact bytes ParsePrefs was given, since each line keeps its own
// newline.
std::string PrefsFile::Text() const {
    std::string out;
    for (const auto& l : lines)
        out += l;
    return out;
}

// Splits after each '\n' and keeps it on the line. A last line without one is kept as is, and
// empty text gives no lines.
PrefsFile ParsePrefs(const std::string& text) {
    PrefsFile p;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        p.lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return p;
}

std::string PrefLine(const std::string& name, const std::string& value) {
    return "user_pref(\"" + JsEscape(name) + "\", \"" + JsEscape(value) + "\");\n";
}

std::string PrefLineNumber(const std::string& name, long value) {
    return "user_pref(\"" + JsEscape(name) + "\", " + std::to_string(value) + ");\n";
}

// Each root holds a tag used in account IDs, the client name shown, and the folder holding
// profiles.ini, for a plain, a Flatpak and a Snap install.
std::vector<ThunderbirdRoot> ThunderbirdRoots(const fs::path& home) {
    return {
        {"tb", "Thunderbird", home / ".thunderbird"},
        {"tb-flatpak", "Thunderbird (Flatpak)", home / ".var/app/org.mozilla.Thunderbird/.thunderbird"},
        {"tb-snap", "Thunderbird (Snap)", home / "snap/thunderbird/common/.thunderbird"},
    };
}

std::vector<ThunderbirdRoot> ThunderbirdRoots() {
    // With HOME unset or empty there are no roots, so nothing is found.
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    return ThunderbirdRoots(home);
}

std::vector<ThunderbirdProfile> ReadProfiles(const ThunderbirdRoot& root) {
    std::vector<ThunderbirdProfile> out;
    const auto text = ReadCapped(root.folder / "profiles.ini", kMaxIniBytes);
    if (!text)
        return out;
    // The first Install section with a Default names the default profile by its Path; a profile's
    // own Default=1 counts only when no such section exists.
    const auto sections = ParseIni(*text);
    std::string installDefault;
    for (const auto& [name, keys] : sections) {
        if (name.starts_with("Install") && keys.count("Default") && installDefault.empty())
            installDefault = keys.at("Default");
    }
    for (const auto& [name, keys] : sections) {
        if (!name.starts_with("Profile") || !keys.count("Path"))
            continue;
        ThunderbirdProfile p;
        // Each profile points at root, so root must outlive the returned profiles.
        p.root = &root;
        p.name = keys.count("Name") ? keys.at("Name") : "";
        p.path = keys.at("Path");
        // Paths are relative to the root unless IsRelative is exactly "0"; profiles whose folder
        // is not a directory are left out.
        const bool relative = !keys.count("IsRelative") || keys.at("IsRelative") != "0";
        p.folder = relative ? root.folder / p.path : fs::path(p.path);
        p.isDefault = installDefault.empty() ? keys.count("Default") && keys.at("Default") == "1"
                                             : p.path == installDefault;
        std::error_code ec;
        if (fs::is_directory(p.folder, ec))
            out.push_back(std::move(p));
    }
    // A lone profile is the default whatever the ini says.
    if (out.size() == 1)
        out[0].isDefault = true;
    return out;
}

bool ProfileInUse(const fs::path& folder) {
    // Either of the two lock files is enough to count the profile as in use.
    return LockLinkAlive(folder / "lock") || FileLockedByOther(folder / ".parentlock");
}

std::vector<ThunderbirdAccount> FindThunderbirdAccounts(const std::vector<ThunderbirdRoot>& roots,
                                                        const std::string& separator) {
    std::vector<ThunderbirdAccount> out;
    for (const ThunderbirdRoot& root : roots) {
        for (const ThunderbirdProfile& profile : ReadProfiles(root)) {
            // A profile whose prefs.js cannot be read is skipped without an error.
            const auto bytes = ReadCapped(profile.folder / "prefs.js", kMaxPrefsBytes);
            if (!bytes)
                continue;
            const PrefsFile prefs = ParsePrefs(*bytes);
            // The accounts in Thunderbird's own order, each naming its server.
            std::string list = prefs.Value("mail.accountmanager.accounts").value_or("");
            size_t start = 0;
            // Using <= lets the text after the last comma be read. A trailing comma or an empty
            // list yields an empty item, which is skipped, and only leading spaces are trimmed.
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos)
                    comma = list.size();
                std::string acc = list.substr(start, comma - start);
                start = comma + 1;
                while (!acc.empty() && acc.front() == ' ')
                    acc.erase(acc.begin());
                if (acc.empty())
                    continue;
                // Account entries without a server, and servers of any type other than pop3 or
                // imap, are left out.
                const std::string server = prefs.Value("mail.account." + acc + ".server").value_or("");
                if (server.empty())
                    continue;
                const LiveAccount live = ReadLive(prefs, server);
                if (live.type != "pop3" && live.type != "imap")
                    continue;
                ThunderbirdAccount a;
                // The ID is tag:profile path:server key, e.g. "tb:abcd.default:server2".
                a.id = root.tag + ":" + profile.path + ":" + server;
                a.client = root.client;
                a.profile = profile.name;
                a.folder = profile.folder;
                a.serverKey = server;
                a.name = prefs.Value(Pref(server, "name")).value_or("");
                a.type = live.type;
                a.host = live.host;
                a.port = live.port;
                a.userName = live.userName;
                a.socketType = live.socketType;
                // IMAP accounts are listed but never redirected. A POP3 user name that parses as
                // redirected supplies the real account; otherwise the current values are the real
                // ones.
                if (live.type == "imap") {
                    a.state = RedirectState::Imap;
                    a.real = {live.userName, live.host, std::to_string(live.port)};
                } else if (ReadRedirectedHost(live.userName, separator, a.real)) {
                    a.state = RedirectState::Redirected;
                } else {
                    a.state = RedirectState::Direct;
                    a.real = {live.userName, live.host, std::to_string(live.port)};
                }
                out.push_back(std::move(a));
            }
        }
    }
    return out;
}

void RedirectThunderbird(const ThunderbirdAccount& account, const Settings& sets) {
    // Every check runs before any write, so a refused redirect leaves prefs.js and the sidecar as
    // they were. An empty separator is refused because the real server could not be read back from
    // the user name.
    if (sets.LogSeparator.empty())
        throw AccountError("LogSeparator is empty: the real server could not be read back.");
    OpenPrefs p = LoadPrefs(account.folder);
    const std::string& s = account.serverKey;
    const LiveAccount live = ReadLive(p.prefs, s);
    if (live.type != "pop3")
        throw AccountError("This is not a POP3 account: OBX is a POP3 proxy.");
    RealAccount real;
    if (ReadRedirectedHost(live.userName, sets.LogSeparator, real))
        throw AccountError("This account is already routed through OBX.");
    if (!HostNameOk(live.host))
        throw AccountError("The account's server is not a host name OBX can reach.");
    for (char c : live.userName) {
        if (IsControlByte(c))
            throw AccountError("The account's user name holds control characters.");
    }
    // Only TLS on 995 passes, so the port kept in the user name also tells a restore without a
    // record which socketType to set.
    if (live.socketType == 3 && live.port != 995)
        throw AccountError("OBX speaks TLS to a POP3 server only on port 995; this account "
                           "uses TLS on another port.");
    if (live.authMethod == 5 || live.authMethod == 6 || live.authMethod == 10)
        throw AccountError("This account signs in without a password OBX could pass on "
                           "(OAuth2, Kerberos or NTLM).");

    // Any earlier record for this server is dropped. Then the current line of each changed
    // preference, or its absence, is kept for the restore.
    Originals originals = ReadOriginals(account.folder);
    auto& rec = originals[s];
    rec.clear();
    for (const char* what : kChanged) {
        const int at = p.prefs.Find(Pref(s, what));
        rec[what] = at < 0 ? std::nullopt : std::optional<std::string>(p.prefs.lines[at]);
    }
    // Example: login "bob", separator "#", host "pop.mail.test" and port 995 give
    // "bob#pop.mail.test:995"; an IPv6 host goes in brackets.
    const std::string user = RedirectedUserName(live.userName, sets.LogSeparator,
                                                LoginHost(live.host), std::to_string(live.port));
    // Points the account at the proxy's host and port, carries the real account in the user name,
    // and sets socketType 0 and authMethod 3.
    SetLine(p.prefs, Pref(s, "hostname"), PrefLine(Pref(s, "hostname"), ProxyHost(sets.Binding)));
    SetLine(p.prefs, Pref(s, "port"), PrefLineNumber(Pref(s, "port"), ProxyPortFromBinding(sets.Binding)));
    SetLine(p.prefs, Pref(s, "userName"), PrefLine(Pref(s, "userName"), user));
    SetLine(p.prefs, Pref(s, "socketType"), PrefLineNumber(Pref(s, "socketType"), 0));
    SetLine(p.prefs, Pref(s, "authMethod"), PrefLineNumber(Pref(s, "authMethod"), 3));
    // The record is written before prefs.js, so once the file carries the redirect, its original
    // lines are already on disk.
    WriteOriginals(account.folder, originals);
    SavePrefs(p);
}

void RestoreThunderbird(const ThunderbirdAccount& account, const Settings& sets) {
    OpenPrefs p = LoadPrefs(account.folder);
    const std::string& s = account.serverKey;
    const LiveAccount live = ReadLive(p.prefs, s);
    RealAccount real;
    // Only a POP3 account whose user name parses as redirected is restored; an empty separator
    // never parses, so it is refused here too.
    if (live.type != "pop3" || !ReadRedirectedHost(live.userName, sets.LogSeparator, real))
        throw AccountError("This account is not routed through OBX.");
    Originals originals = ReadOriginals(account.folder);
    const auto rec = originals.find(s);
    // With a record, each recorded line is put back exactly, and a line recorded as absent is
    // removed again; the record is then dropped.
    if (rec != originals.end()) {
        for (const auto& [what, line] : rec->second)
            SetLine(p.prefs, Pref(s, what.c_str()), line);
        originals.erase(rec);
    } else {
        // No record kept (removed by hand): the mailbox the user name names, TLS on 995.
        const auto port = ParseInt(real.port);
        if (!port || *port <= 0 || *port > 65535)
            throw AccountError("The port in the user name is not a number: restore it by hand.");
        SetLine(p.prefs, Pref(s, "hostname"), PrefLine(Pref(s, "hostname"), real.server));
        SetLine(p.prefs, Pref(s, "port"), PrefLineNumber(Pref(s, "port"), *port));
        SetLine(p.prefs, Pref(s, "userName"), PrefLine(Pref(s, "userName"), real.login));
        SetLine(p.prefs, Pref(s, "socketType"),
                PrefLineNumber(Pref(s, "socketType"), *port == 995 ? 3 : 0));
    }
    // prefs.js is saved before the record is dropped from the sidecar, so a failed save leaves the
    // record for another try.
    SavePrefs(p);
    WriteOriginals(account.folder, originals);
}

// Uses only the first default profile that has a default account and identity; its values are
// converted from UTF-8 to cp1251, and the function then returns without reading the others.
void GetFromThunderbird(Settings& sets, const std::vector<ThunderbirdRoot>& roots) {
    for (const ThunderbirdRoot& root : roots) {
        for (const ThunderbirdProfile& profile : ReadProfiles(root)) {
            if (!profile.isDefault)
                continue;
            const auto bytes = ReadCapped(profile.folder / "prefs.js", kMaxPrefsBytes);
            if (!bytes)
                continue;
            const PrefsFile prefs = ParsePrefs(*bytes);
            const std::string account = prefs.Value("mail.accountmanager.defaultaccount").value_or("");
            if (account.empty())
                continue;
            std::string identity = prefs.Value("mail.account." + account + ".identities").value_or("");
            // Only the first identity of the comma list is taken.
            identity = identity.substr(0, identity.find(','));
            if (identity.empty())
                continue;
            const std::string id = "mail.identity." + identity + ".";
            sets.Username = Utf8ToCp1251(prefs.Value(id + "fullName").value_or(""));
            sets.Email = AnsiLowerCase(Utf8ToCp1251(prefs.Value(id + "useremail").value_or("")));
            sets.Organization = Utf8ToCp1251(prefs.Value(id + "organization").value_or(""));
            // Takes the identity's SMTP server, else the default one; with neither, the SMTP
            // settings stay as they were.
            std::string smtp = prefs.Value(id + "smtpServer").value_or("");
            if (smtp.empty())
                smtp = prefs.Value("mail.smtp.defaultserver").value_or("");
            if (!smtp.empty()) {
                const std::string sp = "mail.smtpserver." + smtp + ".";
                sets.SMTPServer = Utf8ToCp1251(prefs.Value(sp + "hostname").value_or(""));
                const int ssl = ParseInt(prefs.Value(sp + "try_ssl").value_or("0")).value_or(0);
                // Without a port, 465 is used when try_ssl is 3, else 25. A missing authMethod
                // reads as 3; any value other than 1 turns SMTP auth on, and only then is a user
                // name copied.
                sets.SMTPPort = ParseInt(prefs.Value(sp + "port").value_or(""))
                                    .value_or(ssl == 3 ? 465 : 25);
                const int auth = ParseInt(prefs.Value(sp + "authMethod").value_or("3")).value_or(3);
                sets.SMTPAuth = auth != 1;
                sets.SMTPAuthAsPOP = false;
                sets.SMTPUser = sets.SMTPAuth ? Utf8ToCp1251(prefs.Value(sp + "username").value_or(""))
                                              : std::string();
            }
            return;
        }
    }
}

}  // namespace obx
