#include "clients/mail_accounts.h"

#include <gtest/gtest.h>

#include "clients/account_list.h"
#include "support/temp_env.h"

namespace obx {
namespace {

// Where one client's fixture account lives, and the id the account list gives it.
struct LayoutCase {
    const char* label;
    MailClient client;
    const char* identityKey;  // written with the identity's name value; empty: none
    const char* accountsKey;
    const char* id;
};

const LayoutCase kLayouts[] = {
    {"OutlookExpress", MailClient::OutlookExpress, "Identities\\{ID-1}",
     "Identities\\{ID-1}\\Software\\Microsoft\\Internet Account Manager\\Accounts",
     "oe:{ID-1}:00000001"},
    {"Outlook2000", MailClient::Outlook2000, "",
     "Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts", "ou:00000001"},
    {"IncrediMail", MailClient::IncrediMail, "Software\\IncrediMail\\Identities\\Main",
     "Software\\IncrediMail\\Identities\\Main\\Accounts", "im:Main:00000001"},
};

class HiveLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        reg = std::make_unique<FileRegistry>(env.root() / "hive.reg");
        const LayoutCase& c = GetParam();
        const ClientLayout& l = LayoutOf(c.client);
        if (*c.identityKey)
            reg->WriteString(c.identityKey, l.identityName, "Main identity");
        key = std::string(c.accountsKey) + "\\00000001";
        sets.LogSeparator = "~~";
        sets.Binding = "127.0.0.1:1110\r\n0.0.0.0:2000";
    }
    // The account's three values as the mail client reads them.
    void Write(const std::string& user, const std::string& server, std::optional<uint32_t> port) {
        const ClientLayout& l = LayoutOf(GetParam().client);
        reg->WriteString(key, l.accountName, "Home");
        reg->WriteString(key, l.user, user);
        reg->WriteString(key, l.server, server);
        if (port)
            reg->SetValue(key, l.port, RegValue::Dword(*port));
    }
    void Expect(const std::string& user, const std::string& server, uint32_t port) {
        const ClientLayout& l = LayoutOf(GetParam().client);
        EXPECT_EQ(reg->ReadString(key, l.user), user);
        EXPECT_EQ(reg->ReadString(key, l.server), server);
        EXPECT_EQ(reg->GetValue(key, l.port)->data, RegValue::Dword(port).data);
    }
    FoundAccount Listed() {
        const auto all = FindAllAccounts(*reg, {}, sets);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? FoundAccount{} : all[0];
    }

    test::TempEnv env;
    std::unique_ptr<FileRegistry> reg;
    std::string key;
    Settings sets;
};

TEST_P(HiveLayout, RedirectThenRestoreWithoutPortValue) {
    Write("alice", "pop.example.com", std::nullopt);
    FoundAccount a = Listed();
    EXPECT_EQ(a.id, GetParam().id);
    EXPECT_EQ(a.state, RedirectState::Direct);
    EXPECT_EQ(a.port, "110");

    RedirectAccount(a.id, *reg, {}, sets);
    Expect("alice~~pop.example.com:110", "localhost", 1110);
    a = Listed();
    EXPECT_EQ(a.state, RedirectState::Redirected);
    EXPECT_EQ(a.login, "alice");
    EXPECT_EQ(a.server, "pop.example.com");
    EXPECT_EQ(a.port, "110");
    EXPECT_THROW(RedirectAccount(a.id, *reg, {}, sets), AccountError);

    RestoreAccount(a.id, *reg, {}, sets);
    Expect("alice", "pop.example.com", 110);
    EXPECT_THROW(RestoreAccount(a.id, *reg, {}, sets), AccountError);
}

TEST_P(HiveLayout, AlreadyRedirectedIsListedWithItsRealValuesAndRestored) {
    Write("bob~~mail.example.org:995", "localhost", 1110);
    const FoundAccount a = Listed();
    EXPECT_EQ(a.state, RedirectState::Redirected);
    EXPECT_EQ(a.login, "bob");
    EXPECT_EQ(a.server, "mail.example.org");
    EXPECT_EQ(a.port, "995");
    RestoreAccount(a.id, *reg, {}, sets);
    Expect("bob", "mail.example.org", 995);
}

TEST_P(HiveLayout, NonNumericPortIsListedButNeverRestoredToGarbage) {
    Write("bob~~mail.example.org:pop", "localhost", 1110);
    const FoundAccount a = Listed();
    EXPECT_EQ(a.port, "pop");
    EXPECT_THROW(RestoreAccount(a.id, *reg, {}, sets), AccountError);
    Expect("bob~~mail.example.org:pop", "localhost", 1110);
}

TEST_P(HiveLayout, EmptySeparatorNeitherMarksNorRedirects) {
    sets.LogSeparator.clear();
    Write("bob~~mail.example.org:110", "localhost", 1110);
    const FoundAccount a = Listed();
    EXPECT_EQ(a.state, RedirectState::Direct);
    EXPECT_EQ(a.login, "bob~~mail.example.org:110");
    EXPECT_THROW(RedirectAccount(a.id, *reg, {}, sets), AccountError);
    Expect("bob~~mail.example.org:110", "localhost", 1110);
}

TEST_P(HiveLayout, AccountWithoutServerValueIsNotListed) {
    const ClientLayout& l = LayoutOf(GetParam().client);
    reg->WriteString(key, l.user, "carol");
    EXPECT_TRUE(FindAllAccounts(*reg, {}, sets).empty());
}

INSTANTIATE_TEST_SUITE_P(Clients, HiveLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ProxyPort, FirstBindingLineOr110) {
    const struct {
        const char* binding;
        int port;
    } cases[] = {
        {"127.0.0.1:1110", 1110},        {"127.0.0.1:1110\r\n:2000", 1110},
        {"127.0.0.1:pop\r\n:2000", 110}, {"", 110},
        {"1110", 110},                   {":995", 995},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        EXPECT_EQ(ProxyPortFromBinding(c.binding), c.port);
    }
}

TEST(AccountTree, IdentitiesClientsAndNodeTexts) {
    test::TempEnv env;
    FileRegistry reg(env.root() / "hive.reg");
    reg.WriteString("Identities\\{A}", "Username", "Main");
    // An identity without its own accounts key reads the shared one.
    const std::string shared = "Software\\Microsoft\\Internet Account Manager\\Accounts\\1";
    reg.WriteString(shared, "Account Name", "Work");
    reg.WriteString(shared, "POP3 Server", "pop.work.example");
    reg.WriteString(shared, "POP3 User Name", "w~~pop.real.example:1100");
    const std::string im = "Software\\IncrediMail\\Identities\\X\\Accounts\\7";
    reg.WriteString("Software\\IncrediMail\\Identities\\X", "Identity", "Family");
    reg.WriteString(im, "AccountName", "Kids");
    reg.WriteString(im, "PopServer", "pop.kids.example");
    reg.WriteString(im, "PopAccount", "kid");

    const AccountTree tree = EnumAccounts(reg, "~~");
    ASSERT_EQ(tree.roots.size(), 2u);
    EXPECT_EQ(tree.roots[0].text, "Outlook Express");
    ASSERT_EQ(tree.roots[0].children.size(), 1u);
    const AccountNode& work = tree.roots[0].children[0].children.at(0);
    EXPECT_EQ(work.text, "Account `Work`  Server `pop.real.example`  User `w`");
    EXPECT_TRUE(work.checked);
    EXPECT_EQ(tree.accounts.at(work.account).port, "1100");
    EXPECT_EQ(tree.roots[1].text, "IncrediMail");
    const AccountNode& kids = tree.roots[1].children.at(0).children.at(0);
    EXPECT_FALSE(kids.checked);
    EXPECT_EQ(tree.accounts.at(kids.account).keyPath, im);
}

}  // namespace
}  // namespace obx
