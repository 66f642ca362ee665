/*
 * Reads and writes the Settings record under kSettingsKey, one named value per field, and fills a
 * first-run record when that key is absent. The kFields table drives both directions: LoadSets
 * reads each field with the reader of its type and applies the row's missing-value rule, while
 * SaveSets writes every field and flushes. The overloads without a registry open the user hive and
 * pass the passwords through the secret-store layer, with LoadSecrets after loading and
 * SaveSecrets before saving. First run draws on two process-wide hooks, the first-run import and
 * the work-area source, each behind its own mutex.
 */
#include "config/settings_store.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <variant>

#include "config/secret_settings.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/ole_date.h"
#include "platform/paths.h"

namespace obx {
namespace {

using FieldRef =
    std::variant<std::string Settings::*, int32_t Settings::*, bool Settings::*, double Settings::*>;

// One row of the table: the value name, a pointer to a member of the matching type, and what to do
// when the value is absent.
struct FieldSpec {
    const char* name;
    FieldRef field;
    void (*missing)(Settings&);  // nullptr: a missing value keeps what the record holds
};

// Shared by FirstRun and the missing-value rule of LOGVIEW, so a fresh record and a record lacking
// the value agree.
std::string AllOnes() {
    return std::string(35, '1');
}

// The root is concatenated as it is, so it must end in a separator: "/data/" gives
// "/data/OBX/claims/".
std::string ClaimsBelow(const std::string& root) {
    return root + "OBX/claims/";
}

// Fields in the record's order, with what a missing value gives.
const FieldSpec kFields[] = {
    {"Username", &Settings::Username, nullptr},
    {"Email", &Settings::Email, nullptr},
    {"Organization", &Settings::Organization, nullptr},
    {"ShieldFile", &Settings::ShieldFile, nullptr},
    {"ShieldX", &Settings::ShieldX, nullptr},
    {"ShieldY", &Settings::ShieldY, nullptr},
    {"ShowShield", &Settings::ShowShield, [](Settings& s) { s.ShowShield = true; }},
    {"PROXYUse", &Settings::PROXYUse, nullptr},
    {"PROXYServer", &Settings::PROXYServer, nullptr},
    {"PROXYPort", &Settings::PROXYPort, nullptr},
    {"PROXYAuth", &Settings::PROXYAuth, nullptr},
    {"PROXYUser", &Settings::PROXYUser, nullptr},
    {"PROXYPass", &Settings::PROXYPass, nullptr},
    {"SMTPServer", &Settings::SMTPServer, nullptr},
    {"SMTPPort", &Settings::SMTPPort, nullptr},
    {"SMTPAuth", &Settings::SMTPAuth, nullptr},
    {"SMTPAuthAsPOP", &Settings::SMTPAuthAsPOP, nullptr},
    {"SMTPUser", &Settings::SMTPUser, nullptr},
    {"SMTPPass", &Settings::SMTPPass, nullptr},
    {"LogSeparator", &Settings::LogSeparator, nullptr},
    {"Binding", &Settings::Binding, nullptr},
    {"UpdateBeforeEveryTime", &Settings::UpdateBeforeEveryTime, nullptr},
    {"UpdatePeriod", &Settings::UpdatePeriod, nullptr},
    {"FilterLevel", &Settings::FilterLevel, nullptr},
    {"AnswerToSender", &Settings::AnswerToSender, nullptr},
    {"AnswerBody", &Settings::AnswerBody, nullptr},
    {"AsShield", &Settings::AsShield, [](Settings& s) { s.AsShield = true; }},
    {"Get", &Settings::Get, nullptr},
    {"Del", &Settings::Del, nullptr},
    {"Claims", &Settings::Claims, nullptr},
    // Built from the system's folder, not from a stored AppDataFolder.
    {"SpamFolder", &Settings::SpamFolder,
     [](Settings& s) { s.SpamFolder = ClaimsBelow(UserAppDataFolder()); }},
    {"ClaimToBlackList", &Settings::ClaimToBlackList, [](Settings& s) { s.ClaimToBlackList = true; }},
    {"ShowHints", &Settings::ShowHints, [](Settings& s) { s.ShowHints = true; }},
    {"ServerLastUpdate", &Settings::ServerLastUpdate, nullptr},
    {"LocalLastUpdate", &Settings::LocalLastUpdate, nullptr},
    {"AppDataFolder", &Settings::AppDataFolder,
     [](Settings& s) { s.AppDataFolder = UserAppDataFolder(); }},
    {"XPStyleHints", &Settings::XPStyleHints, [](Settings& s) { s.XPStyleHints = false; }},
    {"LOGVIEW", &Settings::LOGVIEW, [](Settings& s) { s.LOGVIEW = AllOnes(); }},
    {"TGets", &Settings::TGets, [](Settings& s) { s.TGets = 0; }},
    {"TDels", &Settings::TDels, [](Settings& s) { s.TDels = 0; }},
    {"DeleteAfter", &Settings::DeleteAfter, [](Settings& s) { s.DeleteAfter = 0; }},
    {"SecCode", &Settings::SecCode, [](Settings& s) { s.SecCode = GenerateSecCode(Clock::Now()); }},
    {"LastCheckUpdate", &Settings::LastCheckUpdate, nullptr},
    {"BeConfigured", &Settings::BeConfigured, [](Settings& s) { s.BeConfigured = false; }},
    {"NoErrors", &Settings::NoErrors, [](Settings& s) { s.NoErrors = false; }},
    {"HTTPTimeOut", &Settings::HTTPTimeOut, [](Settings& s) { s.HTTPTimeOut = 0; }},
    {"PreviewMessages", &Settings::PreviewMessages, [](Settings& s) { s.PreviewMessages = true; }},
    // No page unless the user names one: answers never point at a made-up address.
    {"SoftPage", &Settings::SoftPage, [](Settings& s) { s.SoftPage.clear(); }},
    // Settings of an older version lack these: the judge is on for them too.
    {"LearnJudge", &Settings::LearnJudge, [](Settings& s) { s.LearnJudge = true; }},
    {"LearnThreshold", &Settings::LearnThreshold,
     [](Settings& s) { s.LearnThreshold = kDefaultLearnThreshold; }},
};
// Holds the table at 50 rows, the number of Settings fields; a row added or removed fails to
// compile until this count changes too.
static_assert(std::size(kFields) == 50);

std::mutex g_firstRunMutex;
// Hook run after the built-in imports on first run; guarded by g_firstRunMutex.
std::function<void(Settings&)> g_firstRunImport;
std::mutex g_workAreaMutex;
// Source of the screen work area for the first shield position; when it is unset or returns
// nothing, a default WorkArea is used.
std::function<std::optional<WorkArea>()> g_workArea;

WorkArea CurrentWorkArea() {
    std::lock_guard lock(g_workAreaMutex);
    // The source runs with the lock held, so it must not call SetWorkAreaSource.
    if (g_workArea) {
        if (auto a = g_workArea())
            return *a;
    }
    return WorkArea{};
}

void FirstRun(Settings& s) {
    s.PreviewMessages = true;
    s.HTTPTimeOut = 0;
    s.NoErrors = false;
    s.BeConfigured = false;
    s.ShowShield = true;
    s.LastCheckUpdate = Clock::Now();
    s.SecCode = GenerateSecCode(Clock::Now());
    s.DeleteAfter = 0;
    s.TGets = 0;
    s.TDels = 0;
    s.LOGVIEW = AllOnes();
    s.XPStyleHints = false;
    s.ServerLastUpdate = "0";
    s.LocalLastUpdate = 0;
    s.ShowHints = true;
    s.AppDataFolder = UserAppDataFolder();
    // SpamFolder is derived from the folder just set, matching what its missing-value rule gives.
    s.SpamFolder = ClaimsBelow(s.AppDataFolder);
    s.ClaimToBlackList = true;
    s.AsShield = true;
    s.UpdateBeforeEveryTime = false;
    s.UpdatePeriod = 1;
    s.FilterLevel = 2;
    s.AnswerToSender = false;
    s.AnswerBody = DefaultAnswerBody();
    s.LogSeparator = "~~";
    // Ports below 1024 need privileges here.
    s.Binding = "127.0.0.1:1110";
    s.ShieldFile = ResourceFolder() + "images/shield.gif";
    const WorkArea area = CurrentWorkArea();
    // Places the shield 100 in from the right and bottom edges: a 1920 by 1080 area gives 1820,
    // 980.
    s.ShieldX = area.right - 100;
    s.ShieldY = area.bottom - 100;
    s.SoftPage.clear();
    s.LearnJudge = true;
    s.LearnThreshold = kDefaultLearnThreshold;
}

}  // namespace

std::string DefaultAnswerBody() {
    return "Your message for %email% has been received and\r"
           "is being held by Ombrix. Could you please\r"
           "REPLY this letter so that owner of %email% can\r"
           "read your email?\r"
           "You will only have to do this once.";
}

std::string GenerateSecCode(OleDate now) {
    // Milliseconds since 1899, last nine digits: changes every millisecond.
    const long long ms = std::llround(now * 86400000.0);
    char buf[16];
    // The double modulo keeps the result in 0..999999999 even for a negative count. Example: now
    // 45000.5 gives ms 3888043200000 and the code "043200000".
    std::snprintf(buf, sizeof buf, "%09lld", ((ms % 1000000000LL) + 1000000000LL) % 1000000000LL);
    return buf;
}

void SetFirstRunImport(std::function<void(Settings&)> import) {
    std::lock_guard lock(g_firstRunMutex);
    g_firstRunImport = std::move(import);
}

void GetProxyFromEnvironment(Settings& sets, const char* httpsProxy, const char* httpProxy) {
    // A server already set, by the user or by an earlier import, is never replaced.
    if (!sets.PROXYServer.empty())
        return;
    // The HTTPS proxy wins over the HTTP one, and an empty variable counts as unset.
    std::string t = httpsProxy && *httpsProxy ? httpsProxy : httpProxy && *httpProxy ? httpProxy : "";
    if (t.empty() || t.size() > 1000)
        return;
    if (const size_t scheme = t.find("://"); scheme != std::string::npos)
        t = t.substr(scheme + 3);
    if (const size_t slash = t.find('/'); slash != std::string::npos)
        t.resize(slash);
    std::string user;
    if (const size_t at = t.rfind('@'); at != std::string::npos) {
        user = t.substr(0, at);
        user = user.substr(0, user.find(':'));
        t = t.substr(at + 1);
    }
    std::string host = t;
    int port = 80;
    // A colon followed by "]" lies inside IPv6 brackets, so "[::1]" keeps port 80 while
    // "[::1]:8080" gives 8080. A port that does not parse becomes -1 and is refused below.
    if (const size_t colon = t.rfind(':'); colon != std::string::npos && t.find(']', colon) == std::string::npos) {
        host = t.substr(0, colon);
        port = ParseInt(t.substr(colon + 1)).value_or(-1);
    }
    if (host.empty() || port <= 0 || port > 65535)
        return;
    // Nothing is changed unless the whole text parsed.
    sets.PROXYUse = true;
    sets.PROXYServer = host;
    sets.PROXYPort = port;
    sets.PROXYAuth = !user.empty();
    sets.PROXYUser = user;
}

void SetWorkAreaSource(std::function<std::optional<WorkArea>()> source) {
    std::lock_guard lock(g_workAreaMutex);
    g_workArea = std::move(source);
}

bool LoadSets(Settings& sets, const Registry& reg) {
    // An absent key means first run: defaults first, then the two registry imports, then the hook,
    // each able to overwrite what came before. Nothing is written here; the record reaches the
    // hive only when it is saved.
    if (!reg.KeyExists(kSettingsKey)) {
        FirstRun(sets);
        GetFromOutlookExpress(sets, reg);
        GetFromInternetExplorer(sets, reg);
        std::function<void(Settings&)> more;
        {
            std::lock_guard lock(g_firstRunMutex);
            // The hook is copied under the lock and run after it is released, so it may itself
            // call SetFirstRunImport without deadlocking.
            more = g_firstRunImport;
        }
        if (more)
            more(sets);
        return true;
    }
    for (const FieldSpec& f : kFields) {
        bool found = false;
        // The visitor is instantiated once per member type and picks the matching reader; double
        // members are OLE dates, read as date-times.
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(sets.*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (auto v = reg.ReadString(kSettingsKey, f.name)) {
                        sets.*member = *v;
                        found = true;
                    }
                } else if constexpr (std::is_same_v<T, int32_t>) {
                    if (auto v = reg.ReadInteger(kSettingsKey, f.name)) {
                        sets.*member = *v;
                        found = true;
                    }
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (auto v = reg.ReadBool(kSettingsKey, f.name)) {
                        sets.*member = *v;
                        found = true;
                    }
                } else {
                    if (auto v = reg.ReadDateTime(kSettingsKey, f.name)) {
                        sets.*member = *v;
                        found = true;
                    }
                }
            },
            f.field);
        // A missing value with no rule leaves the field as the caller passed it in, so the
        // caller's record supplies the default.
        if (!found && f.missing) {
            f.missing(sets);
        }
    }
    return true;
}

bool LoadSets(Settings& sets) {
    auto reg = OpenUserRegistry();
    // Passwords are loaded after the file, so LoadSecrets sees which ones the file already holds
    // and leaves those as they are.
    LoadSets(sets, *reg);
    LoadSecrets(sets, *reg);
    return true;
}

bool SaveSets(const Settings& sets, Registry& reg) {
    for (const FieldSpec& f : kFields) {
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(sets.*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    reg.WriteString(kSettingsKey, f.name, sets.*member);
                } else if constexpr (std::is_same_v<T, int32_t>) {
                    reg.WriteInteger(kSettingsKey, f.name, sets.*member);
                } else if constexpr (std::is_same_v<T, bool>) {
                    reg.WriteBool(kSettingsKey, f.name, sets.*member);
                } else {
                    reg.WriteDateTime(kSettingsKey, f.name, sets.*member);
                }
            },
            f.field);
    }
    try {
        reg.Flush();
    } catch (const std::exception&) {
        // A hive that cannot be written keeps its old content; the save still succeeds.
    }
    return true;
}

bool SaveSets(const Settings& sets) {
    std::unique_ptr<Registry> reg;
    try {
        reg = OpenUserRegistry();
    } catch (const std::exception&) {
        return true;  // a hive that cannot be read is not overwritten; the save still succeeds
    }
    // SaveSecrets runs first, and its record, with any password the store took blanked, is what
    // SaveSets writes. Its marks go to the same reg that SaveSets then flushes.
    return SaveSets(SaveSecrets(sets, *reg), *reg);
}

void GetFromInternetExplorer(Settings& sets, const Registry& reg) {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    if (!reg.KeyExists(key))
        return;
    const auto enable = reg.ReadInteger(key, "ProxyEnable");
    // Set from ProxyEnable before the server is looked at, so an enabled flag with no server still
    // turns PROXYUse on; a missing value gives false.
    sets.PROXYUse = enable && *enable != 0;
    const auto server = reg.ReadString(key, "ProxyServer");
    if (!server || server->empty())
        return;
    std::string t = *server;
    // Either one host:port for every protocol, or "http=host:port;ftp=...".
    if (const size_t http = t.find("http="); http != std::string::npos) {
        // Example: "http=h:8080;ftp=f:21" leaves "h:8080".
        t = t.substr(http + 5);
        if (const size_t semi = t.find(';'); semi != std::string::npos)
            t.resize(semi);
    }
    // The first colon splits the host from the port; a port text that does not parse gives 80.
    const size_t colon = t.find(':');
    if (colon == std::string::npos) {
        // A host without a port: the whole text names the host.
        sets.PROXYServer = t;
        sets.PROXYPort = 80;
        return;
    }
    sets.PROXYServer = t.substr(0, colon);
    sets.PROXYPort = ParseInt(t.substr(colon + 1)).value_or(80);
}

void GetFromOutlookExpress(Settings& sets, const Registry& reg) {
    const std::string manager = "Software\\Microsoft\\Internet Account Manager";
    if (!reg.KeyExists(manager))
        return;
    const auto account = reg.ReadString(manager, "Default Mail Account");
    if (!account || account->empty())
        return;
    const std::string key = manager + "\\Accounts\\" + *account;
    if (!reg.KeyExists(key))
        return;
    if (auto v = reg.ReadString(key, "SMTP Display Name"))
        sets.Username = *v;
    if (auto v = reg.ReadString(key, "SMTP Organization Name"))
        sets.Organization = *v;
    // The email address is stored lowercased.
    if (auto v = reg.ReadString(key, "SMTP Email Address"))
        sets.Email = AnsiLowerCase(*v);
    if (auto v = reg.ReadString(key, "SMTP Server"))
        sets.SMTPServer = *v;
    // A missing port gives 25.
    sets.SMTPPort = reg.ReadInteger(key, "SMTP Port").value_or(25);
    // Any nonzero value turns authentication on. 2 also sets SMTPAuthAsPOP and takes the user from
    // "SMTP User Name", 3 reuses Username, and other values leave SMTPUser as it was.
    const int32_t sicily = reg.ReadInteger(key, "SMTP Use Sicily").value_or(0);
    sets.SMTPAuth = sicily != 0;
    sets.SMTPAuthAsPOP = sicily == 2;
    if (sicily == 3) {
        sets.SMTPUser = sets.Username;
    } else if (sicily == 2) {
        sets.SMTPUser = reg.ReadString(key, "SMTP User Name").value_or("");
    }
}

}  // namespace obx
