#include "config/secret_settings.h"

#include <map>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "config/settings_store.h"
#include "platform/registry.h"
#include "platform/secrets/keychain_store.h"
#include "support/temp_env.h"

namespace obx {
namespace {

// A secret store in memory that can stop answering.
struct MemoryStore : SecretStore {
    std::map<std::string, std::string> held;
    bool answers = true;
    int writes = 0;
    std::optional<std::string> Read(const std::string& name) override {
        if (!answers)
            return std::nullopt;
        auto it = held.find(name);
        return it == held.end() ? std::string() : it->second;
    }
    bool Write(const std::string& name, const std::string& value) override {
        if (!answers)
            return false;
        ++writes;
        held[name] = value;
        return true;
    }
};

const std::string kProxyPass = "pr\xEE\xEA\xF1\xE8-pass";  // windows-1251 bytes
const std::string kSmtpPass = "smtp&secret=1";

class SecretSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSecretStore(nullptr);
    }
    void TearDown() override { SetSecretStore(nullptr); }
    void Use(SecretStore* store) {
        SetSecretStore(store, [this](const std::string& text) { notices.push_back(text); });
    }
    static Settings WithPasswords() {
        Settings s;
        LoadSets(s);
        s.PROXYPass = kProxyPass;
        s.SMTPPass = kSmtpPass;
        return s;
    }
    static Settings Loaded() {
        Settings s;
        LoadSets(s);
        return s;
    }
    static std::string File() { return test::ReadFile(UserHiveFile()); }
    test::TempEnv env;
    std::vector<std::string> notices;
};

TEST_F(SecretSettingsTest, WithoutAStoreThePasswordsStayInTheUsersOwnSettingsFile) {
    MemoryStore silent;  // a desktop without any store that answers: nothing to tell
    silent.answers = false;
    Use(&silent);
    SaveSets(WithPasswords());
    EXPECT_EQ(Loaded().PROXYPass, kProxyPass);
    EXPECT_EQ(Loaded().SMTPPass, kSmtpPass);
    EXPECT_NE(File().find("smtp&secret=1"), std::string::npos);
    EXPECT_EQ(test::ModeOf(UserHiveFile()) & 0777, 0600u);
    EXPECT_TRUE(notices.empty());
}

TEST_F(SecretSettingsTest, MovingToTheStoreAndBackLosesNothing) {
    SaveSets(WithPasswords());  // in the file first
    MemoryStore store;
    Use(&store);
    Settings s = Loaded();  // the file's values are the newer ones
    EXPECT_EQ(s.PROXYPass, kProxyPass);
    SaveSets(s);
    EXPECT_EQ(store.held["PROXYPass"], kProxyPass);
    EXPECT_EQ(store.held["SMTPPass"], kSmtpPass);
    EXPECT_EQ(File().find("smtp&secret=1"), std::string::npos);
    EXPECT_EQ(File().find(kProxyPass), std::string::npos);
    EXPECT_EQ(Loaded().PROXYPass, kProxyPass);
    EXPECT_EQ(Loaded().SMTPPass, kSmtpPass);
    const int writes = store.writes;
    SaveSets(Loaded());  // nothing changed: the store is not asked again
    EXPECT_EQ(store.writes, writes);

    // The store goes away (another desktop): the file takes a password typed anew.
    SetSecretStore(nullptr);
    Settings later = Loaded();
    later.SMTPPass = "typed-anew";
    SaveSets(later);
    EXPECT_NE(File().find("typed-anew"), std::string::npos);
    Use(&store);
    EXPECT_EQ(Loaded().SMTPPass, "typed-anew");
    EXPECT_EQ(Loaded().PROXYPass, kProxyPass);
}

TEST_F(SecretSettingsTest, AStoreThatStopsAnsweringIsToldOnceAndItsPasswordsAreNotBlanked) {
    MemoryStore store;
    Use(&store);
    SaveSets(WithPasswords());
    store.answers = false;
    Settings s = Loaded();
    EXPECT_EQ(s.PROXYPass, "");  // unknown, not made up
    SaveSets(s);                 // e.g. a counter saved meanwhile
    SaveSets(Loaded());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], kSecretStoreSilent);
    for (const std::string& n : notices) {
        EXPECT_EQ(n.find(kProxyPass), std::string::npos);
    }
    store.answers = true;
    EXPECT_EQ(Loaded().PROXYPass, kProxyPass);
    EXPECT_EQ(Loaded().SMTPPass, kSmtpPass);
    EXPECT_EQ(store.held["PROXYPass"], kProxyPass);
}

// Against the desktop's real Secret Service: run by ctest on a private D-Bus session
// with a fresh gnome-keyring (tests/config/secrets/with_keyring.sh).
TEST_F(SecretSettingsTest, RealSecretServiceKeepsThePasswords) {
    if (qEnvironmentVariableIsEmpty("OBX_TEST_KEYRING"))
        GTEST_SKIP() << "needs the private keyring session of with_keyring.sh";
    KeychainStore keychain;
    ASSERT_TRUE(keychain.Write("PROXYPass", kProxyPass));
    EXPECT_EQ(keychain.Read("PROXYPass"), kProxyPass);
    Use(&keychain);
    SaveSets(WithPasswords());
    EXPECT_EQ(File().find(kProxyPass), std::string::npos);
    EXPECT_EQ(File().find("smtp&secret=1"), std::string::npos);
    SetSecretStore(nullptr);
    KeychainStore again;  // a new run asks the service afresh
    Use(&again);
    EXPECT_EQ(Loaded().PROXYPass, kProxyPass);
    EXPECT_EQ(Loaded().SMTPPass, kSmtpPass);
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace obx

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
