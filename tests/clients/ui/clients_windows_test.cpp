#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "clients/ui/accounts_window.h"
#include "clients/ui/rule_windows.h"
#include "clients/ui/wizard_window.h"
#include "platform/ui/dialogs.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"

namespace obx {
namespace {
namespace fs = std::filesystem;

SettingsAccess AccessTo(Settings& sets) {
    return {[&sets] { return sets; }, [&sets](const std::function<void(Settings&)>& f) { f(sets); },
            [] {}};
}

TEST(ExpressionEditor, ColoursRemovesEqualsAndRefusesARuleThatDoesNotParse) {
    RecordingDialogs dialogs;
    SetDialogs(&dialogs);
    ExpressionEditor ter;
    ter.show();
    ter.Expr()->setPlainText(QStringLiteral("(([subject] contain= \"x\") and (notpresent([to])))"));
    ter.Timer1Timer();
    EXPECT_EQ(ter.Expr()->toPlainText(),
              QStringLiteral("(([subject] contain \"x\") and (notpresent([to])))"));
    QTextCursor c(ter.Expr()->document());
    c.setPosition(1);  // the format of the character before position 1: the outer "("
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(Qt::red));
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    test::PauseForShot();

    ter.findChild<QLineEdit*>(QStringLiteral("FilterCaption"))->setText(QStringLiteral("mine"));
    ter.Expr()->setPlainText(QStringLiteral("([subject] contain \"x\""));
    ter.setResult(QDialog::Rejected);
    ter.OKClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("character 23")));
    EXPECT_NE(ter.result(), QDialog::Accepted);

    ter.Expr()->setPlainText(QStringLiteral("([subject] contain \"x\")"));
    ter.OKClick();
    EXPECT_EQ(ter.result(), QDialog::Accepted);
}

TEST(ExpressionEditor, CheckFilterShowsTheValuesTheRuleSaw) {
    test::TempEnv env;
    const fs::path mail = env.root() / "m.eml";
    test::WriteFile(mail, "From: a@b.test\r\nSubject: Cheap pills\r\n\r\nbody\r\n");
    RecordingDialogs dialogs;
    SetDialogs(&dialogs);
    dialogs.openAnswers.push_back({QString::fromStdString(mail.string())});
    ExpressionEditor ter;
    ter.Expr()->setPlainText(
        QStringLiteral("(([original-subject] contain \"pills\") and (notpresent([x-mimeole])))"));
    ter.CheckFilterClick();
    ASSERT_EQ(ter.Headers()->count(), 2);
    EXPECT_EQ(ter.Headers()->item(0)->text(), QStringLiteral("original-subject=Cheap pills"));
    EXPECT_EQ(ter.Headers()->item(1)->text(), QStringLiteral("x-mimeole: (absent)"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("The rule matches")));
}

TEST(RulesBuilder, ListsTheUsersRulesAndDeleteSavesAtOnce) {
    test::TempEnv env;
    test::WriteFile(env.root() / "myrules.dat",
                    "Ucasino;=([subject] contain \"casino\")\t2\t0000-00-00\r\n"
                    "U<i>odd</i>;=([to] eq \"x\")\t3\t0000-00-00\r\n");
    ListStore lists;
    RulesBuilder trb([&env] { return env.root(); }, &lists);
    trb.Reload();
    trb.show();
    ASSERT_EQ(trb.Grid()->rowCount(), 2);
    EXPECT_EQ(trb.Grid()->item(1, 1)->text(), QStringLiteral("<i>odd</i>"));
    EXPECT_EQ(trb.Grid()->item(1, 2)->text(), QStringLiteral("3"));
    trb.Grid()->setCurrentCell(0, 1);
    test::PauseForShot();
    trb.DeleteRow(0);
    EXPECT_EQ(test::ReadFile(env.root() / "myrules.dat"), "U<i>odd</i>;=([to] eq \"x\")\t3\t0000-00-00\r\n");
    EXPECT_EQ(lists.Copy(ListFile::MyRules).size(), 1u);
    EXPECT_EQ(trb.Grid()->rowCount(), 1);
}

class ClientWindows : public ::testing::Test {
protected:
    void SetUp() override {
        SetDialogs(&dialogs);
        sets.LogSeparator = "~~";
        sets.Binding = "127.0.0.1:1110";
        roots = ThunderbirdRoots(env.root());
        test::WriteFile(roots[0].folder / "profiles.ini",
                        "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
        test::WriteFile(prefs(),
                        "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                        "user_pref(\"mail.account.account2.server\", \"server2\");\n"
                        "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n"
                        "user_pref(\"mail.server.server1.hostname\", \"pop.example.com\");\n"
                        "user_pref(\"mail.server.server1.name\", \"<b>Home</b>\");\n"
                        "user_pref(\"mail.server.server1.type\", \"pop3\");\n"
                        "user_pref(\"mail.server.server1.userName\", \"alice\");\n"
                        "user_pref(\"mail.server.server2.hostname\", \"imap.example.com\");\n"
                        "user_pref(\"mail.server.server2.type\", \"imap\");\n"
                        "user_pref(\"mail.server.server2.userName\", \"alice\");\n");
        sources.openHive = [this] { return std::make_unique<FileRegistry>(env.root() / "hive.reg"); };
        sources.roots = [this] { return roots; };
    }
    fs::path prefs() const { return roots[0].folder / "p.default/prefs.js"; }

    test::TempEnv env;
    Settings sets;
    std::vector<ThunderbirdRoot> roots;
    AccountSources sources;
    RecordingDialogs dialogs;
};

TEST_F(ClientWindows, ThunderbirdPageRoutesAnAccountAndListsImapAsNotRoutable) {
    AccountsWindow w(sources, AccessTo(sets));
    w.Open();
    QTreeWidget* list = w.Page(3)->List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("<b>Home</b>"));
    EXPECT_TRUE(list->topLevelItem(1)->isDisabled());
    EXPECT_EQ(list->topLevelItem(1)->text(6), QStringLiteral("IMAP: not routable"));
    test::PauseForShot();

    const std::string before = test::ReadFile(prefs());
    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QCoreApplication::processEvents();
    EXPECT_NE(test::ReadFile(prefs()).find("alice~~pop.example.com:110"), std::string::npos);
    list = w.Page(3)->List();
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("alice"));

    // Thunderbird opened meanwhile: refused, said, and the check mark shows the truth.
    fs::create_symlink("127.0.1.1:+" + std::to_string(::getpid()), prefs().parent_path() / "lock");
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(w.Page(3)->List()->topLevelItem(0)->checkState(0), Qt::Checked);
    fs::remove(prefs().parent_path() / "lock");
    w.Page(3)->List()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QCoreApplication::processEvents();
    EXPECT_EQ(test::ReadFile(prefs()), before);
}

TEST_F(ClientWindows, WizardPagesAndAppend) {
    const fs::path obx = env.root() / "OBX";
    test::WriteFile(obx / "whitelist.dat", "ADDR: friend@x.test\r\n");
    const fs::path book = env.root() / "book.vcf";
    test::WriteFile(book,
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:new@x.test\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:friend@x.test\r\nEND:VCARD\r\n");
    ListStore lists;
    WizardWindow w(sources, AccessTo(sets), [obx] { return obx; }, &lists,
                   std::make_shared<VCardAddressBook>());
    w.Open();
    EXPECT_EQ(w.EnumAcc()->Tree()->topLevelItemCount(), 1);  // Thunderbird
    test::PauseForShot();
    for (int i = 0; i < 2; ++i) {
        w.NextStepClick();
        w.BackClick();
    }
    w.NextStepClick();
    EXPECT_EQ(w.WW()->WhiteList()->count(), 1);
    EXPECT_EQ(w.WW()->WhiteList()->item(0)->text(), QStringLiteral("ADDR: friend@x.test"));

    dialogs.openAnswers.push_back({QString::fromStdString(book.string())});
    w.WW()->SelectClientAddr()->setCurrentIndex(1);
    w.WW()->SelectClientAddrChange();
    ASSERT_EQ(w.WW()->From()->count(), 2);
    w.findChild<QPushButton*>(QStringLiteral("RzBitBtn4"))->click();  // Select all
    EXPECT_EQ(w.WW()->From()->count(), 0);
    EXPECT_EQ(w.WW()->WhiteList()->count(), 3);
    test::PauseForShot();
    w.findChild<QPushButton*>(QStringLiteral("RzBitBtn5"))->click();  // Append
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("1 address(es) added to the personal white list."));
    EXPECT_EQ(test::ReadFile(obx / "whitelist.dat"),
              "ADDR: friend@x.test\r\nADDR: new@x.test\r\n");
}

}  // namespace
}  // namespace obx
