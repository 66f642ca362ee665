#include "config/settings_store.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/ole_date.h"
#include "platform/paths.h"
#include "support/temp_env.h"

namespace obx {
namespace {

class SettingsStore : public ::testing::Test {
protected:
    void TearDown() override {
        Clock::Reset();
        SetWorkAreaSource(nullptr);
    }
    test::TempEnv env;
    std::filesystem::path hive = env.configHome() / "OBX" / "registry.reg";
};

TEST_F(SettingsStore, FirstRunGivesDefaultsAndWritesNothing) {
    Clock::SetForTest(EncodeDateTime(2024, 5, 6, 7, 8, 9, 10));
    Settings s;
    ASSERT_TRUE(LoadSets(s));
    EXPECT_FALSE(std::filesystem::exists(hive));
    const std::string data = env.dataHome().string() + "/";
    EXPECT_EQ(s.FilterLevel, 2);
    EXPECT_TRUE(s.LearnJudge);
    EXPECT_EQ(s.LearnThreshold, kDefaultLearnThreshold);
    EXPECT_EQ(s.LogSeparator, "~~");
    EXPECT_EQ(s.Binding, "127.0.0.1:1110");
    EXPECT_TRUE(s.PreviewMessages);
    EXPECT_EQ(s.UpdatePeriod, 1);
    EXPECT_EQ(s.LOGVIEW, std::string(35, '1'));
    EXPECT_EQ(s.ServerLastUpdate, "0");
    EXPECT_EQ(s.LocalLastUpdate, 0.0);
    EXPECT_EQ(s.LastCheckUpdate, Clock::Now());
    EXPECT_EQ(s.AppDataFolder, data);
    EXPECT_EQ(s.SpamFolder, data + "OBX/claims/");
    EXPECT_TRUE(s.ShowShield);
    EXPECT_TRUE(s.AsShield);
    EXPECT_TRUE(s.ClaimToBlackList);
    EXPECT_TRUE(s.ShowHints);
    EXPECT_FALSE(s.XPStyleHints);
    EXPECT_FALSE(s.BeConfigured);
    EXPECT_FALSE(s.UpdateBeforeEveryTime);
    EXPECT_FALSE(s.AnswerToSender);
    EXPECT_EQ(s.ShieldFile, ResourceFolder() + "images/shield.gif");
    EXPECT_EQ(s.ShieldX, 1024 - 100);  // no screen: 1024 x 768
    EXPECT_EQ(s.ShieldY, 768 - 100);
    EXPECT_EQ(s.AnswerBody,
              "Your message for %email% has been received and\ris being held by Ombrix. Could you "
              "please\r"
              "REPLY this letter so that owner of %email% can\rread your email?\r"
              "You will only have to do this once.");
    EXPECT_FALSE(s.SecCode.empty());
    EXPECT_EQ(s.SecCode.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(s.SMTPPort, 0);
    EXPECT_EQ(s.SoftPage, "");

    SetWorkAreaSource([] { return std::optional<WorkArea>(WorkArea{1920, 1040}); });
    Settings t;
    LoadSets(t);
    EXPECT_EQ(t.ShieldX, 1820);
    EXPECT_EQ(t.ShieldY, 940);
}

TEST_F(SettingsStore, EveryFieldRoundTrips) {
    Settings s;
    s.Username = "\xC8\xE2\xE0\xED";  // windows-1251 "Иван"
    s.Email = "ivan@example.com";
    s.Organization = "Org \"quoted\" \\ back";
    s.ShieldFile = "/x/shield.gif";
    s.ShieldX = -5;
    s.ShieldY = 700;
    s.ShowShield = false;
    s.PROXYUse = true;
    s.PROXYServer = "proxy";
    s.PROXYPort = 3128;
    s.PROXYAuth = true;
    s.PROXYUser = "pu";
    s.PROXYPass = "pp";
    s.SMTPServer = "smtp";
    s.SMTPPort = 587;
    s.SMTPAuth = true;
    s.SMTPAuthAsPOP = true;
    s.SMTPUser = "su";
    s.SMTPPass = "sp";
    s.LogSeparator = "##";
    s.Binding = "127.0.0.1:1110\r\n10.0.0.1:2110\r\n";
    s.UpdateBeforeEveryTime = true;
    s.UpdatePeriod = 8;
    s.FilterLevel = 4;
    s.AnswerToSender = true;
    s.AnswerBody = "a\rb";
    s.AsShield = false;
    s.Get = 11;
    s.Del = 12;
    s.Claims = 13;
    s.SpamFolder = "/spam/";
    s.ClaimToBlackList = false;
    s.ShowHints = false;
    s.ServerLastUpdate = "20240101";
    s.LocalLastUpdate = 38791.604166666664;
    s.AppDataFolder = "/data/";
    s.XPStyleHints = true;
    s.LOGVIEW = "101";
    s.TGets = 14;
    s.TDels = 15;
    s.DeleteAfter = 4;
    s.SecCode = "0012";
    s.LastCheckUpdate = 1.0 / 3.0;
    s.BeConfigured = true;
    s.NoErrors = true;
    s.HTTPTimeOut = 30000;
    s.PreviewMessages = false;
    s.SoftPage = "https://example.org/obx";
    s.LearnJudge = false;
    s.LearnThreshold = 975;
    ASSERT_TRUE(SaveSets(s));

    Settings r;
    ASSERT_TRUE(LoadSets(r));
    EXPECT_EQ(r.Username, s.Username);
    EXPECT_EQ(r.Email, s.Email);
    EXPECT_EQ(r.Organization, s.Organization);
    EXPECT_EQ(r.ShieldFile, s.ShieldFile);
    EXPECT_EQ(r.ShieldX, s.ShieldX);
    EXPECT_EQ(r.ShieldY, s.ShieldY);
    EXPECT_EQ(r.ShowShield, s.ShowShield);
    EXPECT_EQ(r.PROXYUse, s.PROXYUse);
    EXPECT_EQ(r.PROXYServer, s.PROXYServer);
    EXPECT_EQ(r.PROXYPort, s.PROXYPort);
    EXPECT_EQ(r.PROXYAuth, s.PROXYAuth);
    EXPECT_EQ(r.PROXYUser, s.PROXYUser);
    EXPECT_EQ(r.PROXYPass, s.PROXYPass);
    EXPECT_EQ(r.SMTPServer, s.SMTPServer);
    EXPECT_EQ(r.SMTPPort, s.SMTPPort);
    EXPECT_EQ(r.SMTPAuth, s.SMTPAuth);
    EXPECT_EQ(r.SMTPAuthAsPOP, s.SMTPAuthAsPOP);
    EXPECT_EQ(r.SMTPUser, s.SMTPUser);
    EXPECT_EQ(r.SMTPPass, s.SMTPPass);
    EXPECT_EQ(r.LogSeparator, s.LogSeparator);
    EXPECT_EQ(r.Binding, s.Binding);
    EXPECT_EQ(r.UpdateBeforeEveryTime, s.UpdateBeforeEveryTime);
    EXPECT_EQ(r.UpdatePeriod, s.UpdatePeriod);
    EXPECT_EQ(r.FilterLevel, s.FilterLevel);
    EXPECT_EQ(r.AnswerToSender, s.AnswerToSender);
    EXPECT_EQ(r.AnswerBody, s.AnswerBody);
    EXPECT_EQ(r.AsShield, s.AsShield);
    EXPECT_EQ(r.Get, s.Get);
    EXPECT_EQ(r.Del, s.Del);
    EXPECT_EQ(r.Claims, s.Claims);
    EXPECT_EQ(r.SpamFolder, s.SpamFolder);
    EXPECT_EQ(r.ClaimToBlackList, s.ClaimToBlackList);
    EXPECT_EQ(r.ShowHints, s.ShowHints);
    EXPECT_EQ(r.ServerLastUpdate, s.ServerLastUpdate);
    EXPECT_EQ(r.LocalLastUpdate, s.LocalLastUpdate);
    EXPECT_EQ(r.AppDataFolder, s.AppDataFolder);
    EXPECT_EQ(r.XPStyleHints, s.XPStyleHints);
    EXPECT_EQ(r.LOGVIEW, s.LOGVIEW);
    EXPECT_EQ(r.TGets, s.TGets);
    EXPECT_EQ(r.TDels, s.TDels);
    EXPECT_EQ(r.DeleteAfter, s.DeleteAfter);
    EXPECT_EQ(r.SecCode, s.SecCode);
    EXPECT_EQ(r.LastCheckUpdate, s.LastCheckUpdate);
    EXPECT_EQ(r.BeConfigured, s.BeConfigured);
    EXPECT_EQ(r.NoErrors, s.NoErrors);
    EXPECT_EQ(r.HTTPTimeOut, s.HTTPTimeOut);
    EXPECT_EQ(r.PreviewMessages, s.PreviewMessages);
    EXPECT_EQ(r.SoftPage, s.SoftPage);
    EXPECT_EQ(r.LearnJudge, s.LearnJudge);
    EXPECT_EQ(r.LearnThreshold, 975);

    // Date-times are the double's eight little-endian bytes.
    FileRegistry reg(hive);
    const auto v = reg.GetValue(kSettingsKey, "LocalLastUpdate");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, kRegBinary);
    EXPECT_EQ(v->data, std::string("\x55\x55\x55\x55\xF3\xF0\xE2\x40", 8));
    EXPECT_EQ(reg.ValueNames(kSettingsKey).size(), 50u);
    EXPECT_EQ(reg.ReadString(kSettingsKey, "SoftPage"), "https://example.org/obx");
}

TEST_F(SettingsStore, MissingValuesOfAnExistingKey) {
    {
        FileRegistry reg(hive);
        reg.WriteString(kSettingsKey, "AppDataFolder", "/elsewhere/");
        reg.WriteString(kSettingsKey, "SecCode", "777");
        reg.Flush();
    }
    Settings s;  // a record that already holds values
    s.Username = "kept";
    s.FilterLevel = 3;
    s.Get = 9;
    s.TGets = 9;
    s.DeleteAfter = 2;
    s.ShowHints = false;
    s.XPStyleHints = true;
    s.LOGVIEW = "0";
    s.SoftPage = "https://example.org/old";
    s.LearnJudge = false;
    ASSERT_TRUE(LoadSets(s));
    EXPECT_EQ(s.Username, "kept");
    EXPECT_EQ(s.FilterLevel, 3);
    EXPECT_EQ(s.Get, 9);
    EXPECT_EQ(s.TGets, 0);
    EXPECT_EQ(s.DeleteAfter, 0);
    EXPECT_TRUE(s.ShowHints);
    EXPECT_FALSE(s.XPStyleHints);
    EXPECT_EQ(s.LOGVIEW, std::string(35, '1'));
    EXPECT_EQ(s.SoftPage, "");  // no page unless one is stored
    EXPECT_TRUE(s.LearnJudge);  // settings of an older version get the judge too
    EXPECT_EQ(s.LearnThreshold, kDefaultLearnThreshold);
    EXPECT_EQ(s.SecCode, "777");
    EXPECT_EQ(s.AppDataFolder, "/elsewhere/");
    // Built from the system's folder, not the stored one.
    EXPECT_EQ(s.SpamFolder, UserAppDataFolder() + "OBX/claims/");

    Settings fresh;
    LoadSets(fresh);
    EXPECT_EQ(fresh.FilterLevel, 0);  // "No filtration", not the first-run 2
    EXPECT_TRUE(fresh.PreviewMessages);
    EXPECT_TRUE(fresh.ClaimToBlackList);
    EXPECT_EQ(fresh.Binding, "");

    {
        FileRegistry reg(hive);
        reg.DeleteValue(kSettingsKey, "SecCode");
        reg.Flush();
    }
    Settings gen;
    LoadSets(gen);
    EXPECT_FALSE(gen.SecCode.empty());
    EXPECT_EQ(gen.SecCode.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(SettingsStore, AHiveThatCannotBeReadIsNeitherLoadedNorOverwritten) {
    // A path that exists but does not read as a file (mode bits do not stop root).
    std::filesystem::create_directories(env.root() / "elsewhere");
    std::filesystem::create_directories(hive.parent_path());
    std::filesystem::create_directory_symlink(env.root() / "elsewhere", hive);
    Settings s;
    EXPECT_THROW(LoadSets(s), std::exception);  // not taken for a first run
    EXPECT_TRUE(SaveSets(s));                   // writes nothing, as for a key it cannot open
    EXPECT_TRUE(std::filesystem::is_symlink(hive));
}

TEST_F(SettingsStore, WrongKindStopsTheLoadThere) {
    {
        FileRegistry reg(hive);
        reg.WriteString(kSettingsKey, "Username", "new");
        reg.WriteString(kSettingsKey, "FilterLevel", "2");  // a string where a number belongs
        reg.WriteString(kSettingsKey, "AnswerBody", "new body");
        reg.Flush();
    }
    Settings s;
    s.Username = "old";
    s.AnswerBody = "old body";
    EXPECT_THROW(LoadSets(s), RegistryError);
    EXPECT_EQ(s.Username, "new");
    EXPECT_EQ(s.AnswerBody, "old body");
}

TEST_F(SettingsStore, ShortBinaryDateIsAnError) {
    {
        FileRegistry reg(hive);
        reg.SetValue(kSettingsKey, "LocalLastUpdate", RegValue::Binary(std::string(4, '\0')));
        reg.Flush();
    }
    Settings s;
    EXPECT_THROW(LoadSets(s), RegistryError);
}

TEST_F(SettingsStore, UnwritableHiveStillReportsSuccess) {
    std::filesystem::create_directories(env.configHome());
    test::WriteFile(env.configHome() / "OBX", "not a folder");
    EXPECT_TRUE(SaveSets(Settings{}));
}

const std::string kIE = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

TEST_F(SettingsStore, BrowserProxyImport) {
    const struct {
        const char* server;
        int enable;
        const char* host;
        int port;
        bool use;
    } cases[] = {
        {"proxy.example:8080", 1, "proxy.example", 8080, true},
        {"http=web:3128;ftp=files:21", 1, "web", 3128, true},
        {"ftp=files:21;http=web:3128", 1, "web", 3128, true},
        {"proxy.example:abc", 1, "proxy.example", 80, true},
        {"proxy.example:8080", 0, "proxy.example", 8080, false},
        {"proxy.example", 1, "proxy.example", 80, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.server);
        FileRegistry reg(env.root() / "ie.reg");
        reg.WriteString(kIE, "ProxyServer", k.server);
        reg.WriteInteger(kIE, "ProxyEnable", k.enable);
        Settings s;
        GetFromInternetExplorer(s, reg);
        EXPECT_EQ(s.PROXYServer, k.host);
        EXPECT_EQ(s.PROXYPort, k.port);
        EXPECT_EQ(s.PROXYUse, k.use);
    }
    FileRegistry empty(env.root() / "none.reg");
    Settings s;
    s.PROXYUse = true;
    s.PROXYServer = "kept";
    GetFromInternetExplorer(s, empty);
    EXPECT_TRUE(s.PROXYUse);
    EXPECT_EQ(s.PROXYServer, "kept");
}

const std::string kIAM = "Software\\Microsoft\\Internet Account Manager";

TEST_F(SettingsStore, MailClientImport) {
    struct Case {
        int sicily;  // -1: value absent
        bool auth, asPop;
        const char* user;
    };
    const Case cases[] = {
        {3, true, false, "Ivan Petrov"},
        {2, true, true, "login-name"},
        {1, true, false, "before"},
        {-1, false, false, "before"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sicily);
        FileRegistry reg(env.root() / ("oe" + std::to_string(k.sicily) + ".reg"));
        reg.WriteString(kIAM, "Default Mail Account", "00000002");
        const std::string acc = kIAM + "\\Accounts\\00000002";
        reg.WriteString(acc, "SMTP Display Name", "Ivan Petrov");
        reg.WriteString(acc, "SMTP Organization Name", "Org");
        reg.WriteString(acc, "SMTP Email Address", "Ivan@Example.COM");
        reg.WriteString(acc, "SMTP Server", "smtp.example.com");
        reg.WriteString(acc, "SMTP User Name", "login-name");
        if (k.sicily >= 0)
            reg.WriteInteger(acc, "SMTP Use Sicily", k.sicily);
        Settings s;
        s.SMTPUser = "before";
        GetFromOutlookExpress(s, reg);
        EXPECT_EQ(s.Username, "Ivan Petrov");
        EXPECT_EQ(s.Organization, "Org");
        EXPECT_EQ(s.Email, "ivan@example.com");
        EXPECT_EQ(s.SMTPServer, "smtp.example.com");
        EXPECT_EQ(s.SMTPPort, 25);
        EXPECT_EQ(s.SMTPAuth, k.auth);
        EXPECT_EQ(s.SMTPAuthAsPOP, k.asPop);
        EXPECT_EQ(s.SMTPUser, k.user);
        EXPECT_EQ(s.SMTPPass, "");
    }
    // A default account whose key is missing changes nothing.
    FileRegistry reg(env.root() / "dangling.reg");
    reg.WriteString(kIAM, "Default Mail Account", "00000009");
    Settings s;
    s.SMTPPort = 7;
    GetFromOutlookExpress(s, reg);
    EXPECT_EQ(s.SMTPPort, 7);
}

TEST_F(SettingsStore, FirstRunImportsFromTheSameHive) {
    {
        FileRegistry reg(hive);
        reg.WriteString(kIE, "ProxyServer", "p:8080");
        reg.WriteInteger(kIE, "ProxyEnable", 1);
        reg.WriteString(kIAM, "Default Mail Account", "a");
        reg.WriteString(kIAM + "\\Accounts\\a", "SMTP Server", "smtp.example.com");
        reg.WriteInteger(kIAM + "\\Accounts\\a", "SMTP Port", 2525);
        reg.Flush();
    }
    Settings s;
    LoadSets(s);
    EXPECT_EQ(s.FilterLevel, 2);  // still a first run: our key is absent
    EXPECT_TRUE(s.PROXYUse);
    EXPECT_EQ(s.PROXYPort, 8080);
    EXPECT_EQ(s.SMTPServer, "smtp.example.com");
    EXPECT_EQ(s.SMTPPort, 2525);
}

}  // namespace
}  // namespace obx

namespace obx {
namespace {

TEST(ProxyFromEnvironment, HostPortAndUserButNeverThePassword) {
    const struct {
        const char* https;
        const char* http;
        bool use;
        const char* server;
        int port;
        const char* user;
    } cases[] = {
        {"http://proxy.example:3128/", nullptr, true, "proxy.example", 3128, ""},
        {"", "http://bob:secret@10.0.0.1:8080", true, "10.0.0.1", 8080, "bob"},
        {"proxy.example", nullptr, true, "proxy.example", 80, ""},
        {nullptr, nullptr, false, "", 0, ""},
        {"http://proxy.example:port/", nullptr, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.https ? c.https : c.http ? c.http : "none");
        Settings s;
        GetProxyFromEnvironment(s, c.https, c.http);
        EXPECT_EQ(s.PROXYUse, c.use);
        EXPECT_EQ(s.PROXYServer, c.server);
        EXPECT_EQ(s.PROXYPort, c.port);
        EXPECT_EQ(s.PROXYUser, c.user);
        EXPECT_EQ(s.PROXYAuth, *c.user != 0);
        EXPECT_EQ(s.PROXYPass, "");
    }
    // A proxy the browser settings gave stays.
    Settings s;
    s.PROXYServer = "ie.example";
    GetProxyFromEnvironment(s, "http://other:1/", nullptr);
    EXPECT_EQ(s.PROXYServer, "ie.example");
}

}  // namespace
}  // namespace obx
