/*
 * Drives the stopped-messages window against account files in a temporary data folder. Each
 * account has a Del file listing its stopped messages with a stamp and a size, a Uidl file that
 * released ids are appended to, one header file per message and, after a Delete, a Todel file. The
 * window shows one tab per account and one checkable row per message, and explains the selected
 * message's stop reason by matching it against the fixture's lists and rules. Accept and Delete
 * act on the checked rows of the shown tab by rewriting those files. They wait without blocking
 * while a login holds the account's lock, and the window picks up Del files that change while it
 * is open.
 */
#include "review/ui/stopped_messages_window.h"

#include <cmath>
#include <future>
#include <thread>

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "check/message_model.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/qt/text_boundary.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class StoppedWindow : public ::testing::Test {
protected:
    // A '.' decimal separator and fixed date and time formats make the shown dates and sizes
    // exact. Three messages for me and one for bob let the tests tell apart the tab order and the
    // per-account actions, and the rule list is set so that m2's reason comes from a rule.
    void SetUp() override {
        SetCurrentLocale(Locale{'.', "dd.MM.yyyy", "HH:mm:ss"});
        // Each Del line is id=stamp, a tab and then the size in bytes, ending in CRLF.
        WriteFile(Me().Del(), "m1=38791.5\t900\r\nm2=38791.5\t2048\r\nm3=38791.5\t1500000\r\n");
        WriteFile(Me().Uidl(), "seen\r\n");
        WriteFile(Me().Hdr("m1"), "From: One <one@spam.test>\r\nSubject: first\r\n");
        WriteFile(Me().Hdr("m2"), "From: two@spam.test\r\nSubject: cheap pills\r\n");
        // "Привет" in KOI8-R under a charset in capitals.
        WriteFile(Me().Hdr("m3"),
                  "From: three@ok.test\r\nSubject: \xF0\xD2\xC9\xD7\xC5\xD4\r\n"
                  "Content-Type: text/plain; charset=KOI8-R\r\n");
        WriteFile(Bob().Del(), "b1=38791.5\t10\r\n");
        lists.Adopt(ListFile::Rules, Lines{"R12=([subject] eq \"cheappills\")\t2\t0000-00-00"});
    }
    // Puts the default locale back so later tests don't inherit these formats.
    void TearDown() override { SetCurrentLocale(Locale{}); }

    fs::path Data() const { return env.root() / "DATA"; }
    AccountFiles Me() const { return AccountFiles(Data(), "pop.test", "me"); }
    AccountFiles Bob() const { return AccountFiles(Data(), "a.test", "bob"); }

    // The window gets its data folder, a function returning 2, and a fresh MatchLists built on the
    // fixture's lists each time it asks.
    StoppedEnv Env() {
        return StoppedEnv{[this] { return Data(); }, [] { return 2; },
                          [this] {
                              return MatchLists{lists, env.root() / "OBX", RuleLanguage()};
                          }};
    }
    QPushButton* Button(StoppedMessagesWindow& w, const char* name) {
        return w.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Returns the text of one column over all top-level rows, in display order.
    QStringList Column(const StoppedMessagesWindow& w, int column) {
        QStringList out;
        for (int i = 0; i < w.MessList()->topLevelItemCount(); ++i)
            out << w.MessList()->topLevelItem(i)->text(column);
        return out;
    }
    void Check(StoppedMessagesWindow& w, int row) { w.MessList()->topLevelItem(row)->setCheckState(0, Qt::Checked); }

    test::TempEnv env;
    ListStore lists;
};

TEST_F(StoppedWindow, TabsPerAccountRowsAndTheReasonOfTheSelectedMessage) {
    StoppedMessagesWindow w(Env());
    QString title;
    QObject::connect(&w, &StoppedMessagesWindow::appTitle, [&](const QString& t) { title = t; });
    w.Open();
    EXPECT_EQ(title, "OBX Stopped Messages");
    EXPECT_EQ(w.windowTitle(), "Ombrix - Stopped Messages");
    ASSERT_EQ(w.AccList2()->count(), 2);
    // Tabs are named by account key, with a.test.bob before pop.test.me, and the first tab is
    // current on open.
    EXPECT_EQ(w.AccList2()->tabText(0), "a.test.bob");
    EXPECT_EQ(w.AccList2()->tabText(1), "pop.test.me");
    EXPECT_EQ(w.CurrentAccount(), "a.test.bob");

    w.AccList2()->setCurrentIndex(1);
    EXPECT_EQ(w.CurrentAccount(), "pop.test.me");
    EXPECT_EQ(Column(w, 1), (QStringList{"one@spam.test", "two@spam.test", "three@ok.test"}));
    EXPECT_EQ(Column(w, 2), (QStringList{"first", "cheap pills", QString::fromUtf8("Привет")}));
    EXPECT_EQ(Column(w, 3), QStringList(3, "15.03.2006 12:00:00"));
    // 900 stays in bytes, 2048 becomes 2Kb, and 1500000 / 1048576 ≈ 1.43 shows as 1.4Mb with the
    // locale's '.' separator.
    EXPECT_EQ(Column(w, 4), (QStringList{"900", "2Kb", "1.4Mb"}));
    // With no selected row, the reason reads none.
    EXPECT_EQ(w.Reason()->text(), "none");

    w.MessList()->setCurrentItem(w.MessList()->topLevelItem(1));
    // Selecting m2 shows a rule as the reason and fills the header list, which must hold the
    // parsed from-address.
    EXPECT_EQ(w.Reason()->text(), "Rule `R1`");
    bool sawFrom = false;
    for (int i = 0; i < w.HDRList2()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = w.HDRList2()->topLevelItem(i);
        sawFrom = sawFrom || (item->text(0) == "from-address" && item->text(1) == "two@spam.test");
    }
    EXPECT_TRUE(sawFrom);
    w.MessList()->setCurrentItem(w.MessList()->topLevelItem(2));
    // m3 matches no list and no rule.
    EXPECT_EQ(w.Reason()->text(), "not found");
    test::PauseForShot();

    // A look at a black-listed sender tells the reason and changes nothing: no stamp is
    // refreshed and no list file is written (the proxy's check would do both).
    fs::create_directories(env.root() / "OBX");
    // The stamp is earlier than now, so any refresh by the check would show up as a changed line.
    const Lines black{"ADDR: one@spam.test\t" + FormatGeneral(std::floor(Clock::Now()) - 5, '.')};
    lists.Adopt(ListFile::Black, black);
    w.MessList()->setCurrentItem(w.MessList()->topLevelItem(0));
    EXPECT_EQ(w.Reason()->text(), "Personal block list");
    EXPECT_EQ(lists.Copy(ListFile::Black), black);
    EXPECT_TRUE(fs::is_empty(env.root() / "OBX"));

    w.close();
    EXPECT_EQ(title, "OBX");
}

TEST_F(StoppedWindow, MarkAllUnmarkAllInvert) {
    StoppedMessagesWindow w(Env());
    w.Open();
    w.AccList2()->setCurrentIndex(1);
    const auto checks = [&] {
        QString s;
        for (int i = 0; i < w.MessList()->topLevelItemCount(); ++i)
            s += w.MessList()->topLevelItem(i)->checkState(0) == Qt::Checked ? 'x' : '.';
        return s;
    };
    EXPECT_EQ(checks(), "...");
    Check(w, 1);
    // With only row 1 checked, Invert leaves rows 0 and 2 checked.
    QTest::mouseClick(Button(w, "Invert"), Qt::LeftButton);
    EXPECT_EQ(checks(), "x.x");
    QTest::mouseClick(Button(w, "MarkAll"), Qt::LeftButton);
    EXPECT_EQ(checks(), "xxx");
    QTest::mouseClick(Button(w, "UnmarkAll"), Qt::LeftButton);
    EXPECT_EQ(checks(), "...");
    EXPECT_TRUE(Button(w, "MarkAll")->isDefault());
}

TEST_F(StoppedWindow, AcceptReleasesTheCheckedMessages) {
    StoppedMessagesWindow w(Env());
    w.Open();
    w.AccList2()->setCurrentIndex(1);
    Check(w, 0);
    Check(w, 2);
    QTest::mouseClick(Button(w, "Accept"), Qt::LeftButton);
    // Accepted m1 and m3 leave the Del file and lose their header files, and their ids are
    // appended to Uidl in row order. No Todel file is made, and the list keeps only m2.
    EXPECT_EQ(ReadFile(Me().Del()), "m2=38791.5\t2048\r\n");
    EXPECT_EQ(ReadFile(Me().Uidl()), "seen\r\nm1\r\nm3\r\n");
    EXPECT_FALSE(fs::exists(Me().Hdr("m1")));
    EXPECT_TRUE(fs::exists(Me().Hdr("m2")));
    EXPECT_FALSE(fs::exists(Me().Hdr("m3")));
    EXPECT_FALSE(fs::exists(Me().Todel()));
    EXPECT_EQ(Column(w, 1), QStringList{"two@spam.test"});
    // The other account is untouched.
    EXPECT_EQ(ReadFile(Bob().Del()), "b1=38791.5\t10\r\n");
}

TEST_F(StoppedWindow, DeleteMarksTheCheckedMessagesForTheServer) {
    StoppedMessagesWindow w(Env());
    w.Open();
    w.AccList2()->setCurrentIndex(1);
    // m2 is made current first, so the test also sees the header list and the reason clear once
    // its row goes.
    w.MessList()->setCurrentItem(w.MessList()->topLevelItem(1));
    ASSERT_GT(w.HDRList2()->topLevelItemCount(), 0);
    Check(w, 1);
    QTest::mouseClick(Button(w, "Delete"), Qt::LeftButton);
    // m2 leaves Del, its id goes into Todel instead of Uidl, and its header file is removed.
    EXPECT_EQ(ReadFile(Me().Del()), "m1=38791.5\t900\r\nm3=38791.5\t1500000\r\n");
    EXPECT_EQ(ReadFile(Me().Todel()), "m2\r\n");
    EXPECT_EQ(ReadFile(Me().Uidl()), "seen\r\n");
    EXPECT_FALSE(fs::exists(Me().Hdr("m2")));
    EXPECT_EQ(w.HDRList2()->topLevelItemCount(), 0);
    EXPECT_EQ(w.Reason()->text(), "none");
    EXPECT_EQ(Column(w, 1), (QStringList{"one@spam.test", "three@ok.test"}));
}

TEST_F(StoppedWindow, AnActionWaitsForALoginOfTheAccountWithoutBlocking) {
    StoppedMessagesWindow w(Env());
    w.Open();
    w.AccList2()->setCurrentIndex(1);
    Check(w, 0);

    std::promise<void> locked, done;
    // The thread holds the account's lock as a login would and writes Uidl only after the test
    // lets it go on. The lock is released when held goes out of scope, which is after that write.
    std::thread login([&] {
        AccountLock held(Me());
        locked.set_value();
        done.get_future().wait();
        // The login's save: it writes what it loaded before the release.
        WriteFile(Me().Uidl(), "seen\r\nnew\r\n");
    });
    locked.get_future().wait();
    // Accept is pressed while the lock is held; the test then waits three retry periods to see
    // that nothing has been written.
    QTest::mouseClick(Button(w, "Accept"), Qt::LeftButton);
    // Nothing written yet, the window still answers.
    EXPECT_TRUE(w.ActionWaiting());
    EXPECT_FALSE(Button(w, "Accept")->isEnabled());
    EXPECT_FALSE(Button(w, "Delete")->isEnabled());
    EXPECT_TRUE(w.findChild<QLabel*>("waiting")->isVisibleTo(&w));
    QTest::qWait(3 * StoppedMessagesWindow::kRetryMs);
    EXPECT_EQ(ReadFile(Me().Uidl()), "seen\r\n");
    EXPECT_TRUE(fs::exists(Me().Hdr("m1")));

    done.set_value();
    login.join();
    // The release lands after the login's save, so that save cannot undo it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.ActionWaiting(); }, 5000));
    // The login leaves "seen\r\nnew\r\n", and the release then appends m1 and drops m1 from Del.
    EXPECT_EQ(ReadFile(Me().Uidl()), "seen\r\nnew\r\nm1\r\n");
    EXPECT_EQ(ReadFile(Me().Del()), "m2=38791.5\t2048\r\nm3=38791.5\t1500000\r\n");
    EXPECT_TRUE(Button(w, "Accept")->isEnabled());
    EXPECT_FALSE(w.findChild<QLabel*>("waiting")->isVisibleTo(&w));
}

TEST_F(StoppedWindow, NewStoppedMailShowsWhileOpenKeepingTheMarks) {
    StoppedMessagesWindow w(Env());
    w.Open();
    w.AccList2()->setCurrentIndex(1);
    Check(w, 2);
    // The proxy stops one more message of this account.
    WriteFile(Me().Hdr("m4"), "From: four@spam.test\r\nSubject: fourth\r\n");
    WriteFile(Me().Del(), ReadFile(Me().Del()) + "m4=38791.5\t5\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.MessList()->topLevelItemCount() == 4; }, 5000));
    EXPECT_EQ(w.CurrentAccount(), "pop.test.me");
    EXPECT_EQ(w.MessList()->topLevelItem(3)->text(1), "four@spam.test");
    // The check on m3 survives the reload, and the new m4 row comes in unchecked.
    EXPECT_EQ(w.MessList()->topLevelItem(2)->checkState(0), Qt::Checked);
    EXPECT_EQ(w.MessList()->topLevelItem(3)->checkState(0), Qt::Unchecked);
    // A new account gets its tab.
    WriteFile(AccountFiles(Data(), "z.test", "eve").Del(), "e1=38791.5\t5\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.AccList2()->count() == 3; }, 5000));
    EXPECT_EQ(w.CurrentAccount(), "pop.test.me");
}

TEST_F(StoppedWindow, RowsOfMailNoLongerStoppedDoNotStayToBeActedOn) {
    // removeFile chooses deleting the Del file over writing it empty, otherAccountToo changes
    // bob's file as well, and tabsLeft is how many tabs should remain.
    const struct {
        const char* name;
        bool removeFile;      // else emptied, as a login's expiry leaves it
        bool otherAccountToo;
        int tabsLeft;
    } cases[] = {
        {"the shown account emptied", false, false, 1},
        {"every account emptied", false, true, 0},
        {"every file removed", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again so each case starts from full files that an earlier case emptied. The
        // Todel file is removed so the final checks see only this case's writes.
        SetUp();
        fs::remove(Me().Todel());
        StoppedMessagesWindow w(Env());
        w.Open();
        w.AccList2()->setCurrentIndex(1);
        w.MessList()->setCurrentItem(w.MessList()->topLevelItem(0));
        Check(w, 0);
        Check(w, 1);
        // me's Del file is always changed, and bob's only when the case says so.
        for (const AccountFiles& files : {Me(), Bob()}) {
            if (files.Key() != Me().Key() && !c.otherAccountToo)
                continue;
            if (c.removeFile)
                fs::remove(files.Del());
            else
                WriteFile(files.Del(), "");
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.AccList2()->count() == c.tabsLeft; }, 5000));
        test::PauseForShot();
        if (c.tabsLeft == 0) {
            EXPECT_EQ(w.MessList()->topLevelItemCount(), 0);
            EXPECT_EQ(w.HDRList2()->topLevelItemCount(), 0);
            EXPECT_EQ(w.Reason()->text(), "none");
            EXPECT_EQ(w.CurrentAccount(), "");
        } else {
            // With only me emptied, bob's tab remains and becomes current.
            EXPECT_EQ(w.CurrentAccount(), "a.test.bob");
        }
        // Nothing stale can be queued for the server or released.
        QTest::mouseClick(Button(w, "Delete"), Qt::LeftButton);
        QTest::mouseClick(Button(w, "Accept"), Qt::LeftButton);
        // Rows 0 and 1 were checked before the change, yet neither button touched Todel, Uidl or
        // m1's header.
        EXPECT_FALSE(fs::exists(Me().Todel()));
        EXPECT_EQ(ReadFile(Me().Uidl()), "seen\r\n");
        EXPECT_TRUE(fs::exists(Me().Hdr("m1")));
    }
}

TEST_F(StoppedWindow, AcceptingTheLastStoppedMessageOfAnAccountTakesItsTab) {
    StoppedMessagesWindow w(Env());
    w.Open();
    ASSERT_EQ(w.CurrentAccount(), "a.test.bob");
    Check(w, 0);
    // Accepting b1, bob's only message, empties bob's Del file. Bob's tab goes, and pop.test.me
    // becomes current with its three rows.
    QTest::mouseClick(Button(w, "Accept"), Qt::LeftButton);
    EXPECT_EQ(ReadFile(Bob().Del()), "");
    ASSERT_EQ(w.AccList2()->count(), 1);
    EXPECT_EQ(w.CurrentAccount(), "pop.test.me");
    EXPECT_EQ(w.MessList()->topLevelItemCount(), 3);
}

// Headers, reasons (their words come from the language file) and account keys are shown
// as written, and a long one leaves the window as it is.
TEST_F(StoppedWindow, StrangersTextShowsAsWrittenWithinTheScreen) {
    for (const auto& stranger : test::StrangerTexts()) {
        SCOPED_TRACE(stranger.name);
        // An account whose user part is the first 120 bytes of the stranger text.
        const AccountFiles odd(Data(), "pop.test", stranger.text.substr(0, 120));
        WriteFile(odd.Del(), "s1=38791.5\t900\r\n");
        WriteFile(odd.Hdr("s1"),
                  "From: " + stranger.text + "\r\nSubject: " + stranger.text + "\r\n");
        StoppedMessagesWindow w(Env());
        // s1 matches no list or rule, so setting the not-found text to the stranger text makes the
        // reason label show it.
        w.Texts().notFound = stranger.text;
        w.Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // The size before a row is selected, compared afterwards to show that a long reason does
        // not resize the window.
        const QSize before = w.size();
        // The tab names the account by its files' name.
        const std::string key = odd.Del().stem().string();
        int tab = -1;
        for (int i = 0; i < w.AccList2()->count(); ++i)
            if (w.AccList2()->tabData(i).toString() == ToQString(key))
                tab = i;
        ASSERT_GE(tab, 0);
        // "&" in a tab is a shortcut mark unless doubled.
        EXPECT_EQ(w.AccList2()->tabText(tab), ToQString(key).replace("&", "&&"));
        test::ExpectToolTipShows(w.AccList2()->tabToolTip(tab), ToQString(key));
        w.AccList2()->setCurrentIndex(tab);
        EXPECT_EQ(w.CurrentAccount(), key);
        ASSERT_EQ(w.MessList()->topLevelItemCount(), 1);
        // Rows parsed straight from the files, with '.' as separator, are what the columns must
        // show.
        const auto rows = GetMessList(odd, '.');
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(w.MessList()->topLevelItem(0)->text(1), ToQString(rows[0].from));
        EXPECT_EQ(w.MessList()->topLevelItem(0)->text(2), ToQString(rows[0].subject));
        // No tooltip is set on the subject cell.
        EXPECT_TRUE(w.MessList()->topLevelItem(0)->data(2, Qt::ToolTipRole).isNull());
        w.MessList()->setCurrentItem(w.MessList()->topLevelItem(0));
        test::ExpectPlain(*w.Reason(), test::Q(stranger.text));
        QTest::qWait(20);
        EXPECT_EQ(w.size(), before);
        EXPECT_LE(w.Reason()->geometry().right(), w.width());
        test::ExpectWithinScreen(w);
        test::PauseForShot();
        w.close();
        // Removing the Del file keeps this account out of the next text's window.
        fs::remove(odd.Del());
    }
}

}  // namespace
}  // namespace obx
