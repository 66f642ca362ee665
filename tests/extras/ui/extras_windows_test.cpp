/*
 * Drives the About, update and error-report windows through their hook structs, finding widgets by
 * object name to check what they show and what they write back. LiveSettings plays the settings
 * store: the windows read, change and save through the SettingsAccess it hands out, and the test
 * inspects its fields and save count. The error-report tests capture message boxes with
 * RecordingDialogs. They act on modal dialogs from single-shot timers that fire inside the
 * dialogs' event loops.
 */
#include <thread>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "extras/ui/about_window.h"
#include "extras/ui/exception_dialog.h"
#include "extras/ui/update_window.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"
#include "support/ui/pause_for_shot.h"

namespace obx {
namespace {

// The getter returns sets, the modifier runs the callback on sets in place, and the saver only
// counts calls. The lambdas hold this, so a LiveSettings must outlive any window using its
// Access().
struct LiveSettings {
    Settings sets;
    int saves = 0;
    SettingsAccess Access() {
        return {[this] { return sets; }, [this](const std::function<void(Settings&)>& c) { c(sets); },
                [this] { ++saves; }};
    }
};

TEST(AboutWindow, ShowsTheFiguresAndResetsTheCounters) {
    LiveSettings live;
    live.sets.Get = 12;
    live.sets.Del = 2;
    live.sets.Claims = 1;
    ListStore lists;
    lists.Adopt(ListFile::Rules, Lines{"Ra=x\t1\t0000-00-00"});
    AboutHooks hooks;
    hooks.settings = live.Access();
    hooks.figures = [&] {
        AboutFigures f = AboutFiguresOf(live.sets, lists, ',');
        f.judge = JudgeProgress(true, 12, 7, 20);
        return f;
    };
    hooks.build = "1.3.0";
    AboutWindow w(hooks);
    w.Open();
    // The labels may be filled after Open returns, hence the two-second wait. The rate gains a
    // percent sign after the comma-separated figure.
    QTRY_COMPARE_WITH_TIMEOUT(w.findChild<QLabel*>("VRate")->text(), QStringLiteral("66,6%"), 2000);
    EXPECT_EQ(w.findChild<QLabel*>("VReceived")->text(), "12");
    EXPECT_EQ(w.findChild<QLabel*>("VRules")->text(), "1");
    EXPECT_EQ(w.findChild<QLabel*>("VJudge")->text(), "12 spam, 7 good of 20 each needed");
    EXPECT_EQ(w.findChild<QLabel*>("VBuild")->text(), "1.3.0");
    test::PauseForShot();
    // Resetting zeroes the three counters through the modifier, saves once and refreshes the
    // labels.
    w.findChild<QAction*>("ClearStatistic1")->trigger();
    EXPECT_EQ(live.sets.Get, 0);
    EXPECT_EQ(live.sets.Del, 0);
    EXPECT_EQ(live.sets.Claims, 0);
    EXPECT_EQ(live.saves, 1);
    EXPECT_EQ(w.findChild<QLabel*>("VStopped")->text(), "0");
    EXPECT_EQ(w.findChild<QLabel*>("VRate")->text(), "0%");
    // No software page set: the links are off.
    EXPECT_FALSE(w.findChild<QWidget*>("Image3")->isEnabled());
}

TEST(UpdateWindow, ShowsAnOfferAndOnlyItsButtonsMoveTheLastCheck) {
    LiveSettings live;
    live.sets.LastCheckUpdate = 100;
    int checks = 0;
    UpdateCheckHooks hooks;
    hooks.settings = live.Access();
    hooks.check = [&](const Settings&, const std::string& language) -> std::optional<Announcement> {
        ++checks;
        EXPECT_EQ(language, "english");
        // Markup in the notes must show literally in the plain-text memo.
        return Announcement{"1.4", "1.4.0", "2026-12-01", {"<b>not markup</b>", "second"}};
    };
    hooks.now = [] { return 46369.625; };
    UpdateWindow w(hooks);
    // One timer tick runs one check. With an offer returned, it shows the window and sets the
    // regular check interval.
    w.Timer1Timer();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.findChild<QLabel*>("VBuild")->text(), "1.4.0");
    EXPECT_EQ(w.findChild<QPlainTextEdit*>("Memo1")->toPlainText(), "<b>not markup</b>\nsecond");
    EXPECT_EQ(w.Timer().interval(), kCheckEveryMs);
    EXPECT_EQ(live.sets.LastCheckUpdate, 100);
    test::PauseForShot();
    // Later hides the window and sets LastCheckUpdate to the hooked now through the modifier,
    // without a save.
    w.findChild<QPushButton*>("BLater")->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(live.sets.LastCheckUpdate, 46369.625);
    EXPECT_EQ(live.saves, 0);  // saved with the next save of the live settings
}

// SetDialogs is process-wide, so TearDown clears it before the recorder is destroyed.
class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override { SetDialogs(&dialogs); }
    void TearDown() override { SetDialogs(nullptr); }
    RecordingDialogs dialogs;
};

TEST_F(ErrorReportTest, WorkerAndUiErrorsShowOneWindowASecondABoxAndNothingIsSentBeforeSend) {
    std::vector<std::string> sent;
    ErrorReportHooks hooks;
    hooks.email = [] { return std::string("me@example.ru"); };
    hooks.serviceSet = [] { return true; };
    hooks.send = [&sent](const std::string& body, std::function<void(bool)> done) {
        sent.push_back(body);
        done(true);
    };
    ErrorReporter reporter(hooks);
    reporter.Install("");

    int windows = 0;
    std::string shownReport;
    // This runs inside the report dialog's modal loop, which is why activeModalWidget finds the
    // dialog.
    QTimer::singleShot(200, [&] {
        auto* dialog = qobject_cast<ExceptionDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        ++windows;
        EXPECT_TRUE(dialog->windowTitle().endsWith(" - application error"));
        EXPECT_TRUE(dialog->findChild<QPlainTextEdit*>("TextLabel")->toPlainText().startsWith("disk full"));
        // An error on the UI thread while the window is open: a plain box.
        RunAtEdge("ui handler", [] { throw std::logic_error("second one"); });
        QTest::qWait(100);
        EXPECT_TRUE(sent.empty());
        // The memo shows the e-mail, and unticking CEmail leaves it out of the sent body only.
        shownReport = dialog->findChild<QPlainTextEdit*>("DetailsMemo")->toPlainText().toStdString();
        dialog->findChild<QCheckBox*>("CEmail")->setChecked(false);
        test::PauseForShot();
        dialog->SendClick();
        EXPECT_EQ(dialog->Status(), "Complete");
        dialog->accept();
    });
    // The main thread is blocked in join, so no window can open until QTRY lets events run.
    std::thread worker([] { RunAtEdge("worker run", [] { throw std::runtime_error("disk full"); }); });
    worker.join();
    // Showing must be false again once the dialog has been accepted.
    QTRY_VERIFY_WITH_TIMEOUT(!dialogs.boxes.empty() && !reporter.Showing() && windows == 1, 5000);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "second one.");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("&Caption=disk%20full%2E&"), std::string::npos);
    EXPECT_NE(sent[0].find("&email=&rand="), std::string::npos);  // unticked: not sent
    EXPECT_NE(shownReport.find("ExcText=caught at: worker run"), std::string::npos) << shownReport;
    EXPECT_NE(shownReport.find("email=me@example.ru"), std::string::npos);

    // Next: an error on the UI thread alone gives its own window.
    QTimer::singleShot(200, [&] {
        if (auto* dialog = qobject_cast<ExceptionDialog*>(QApplication::activeModalWidget())) {
            ++windows;
            dialog->accept();
        }
    });
    // With no window open, this error gets its own window, which is closed without Send.
    RunAtEdge("ui handler", [] { throw std::runtime_error("third"); });
    QTRY_COMPARE_WITH_TIMEOUT(windows, 2, 5000);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ErrorReportTest, WithoutAServiceAddressNothingCanBeSent) {
    int sends = 0;
    ErrorReportHooks hooks;
    // With no service address, Send is disabled. Calling SendClick anyway skips the send hook but
    // still sets a status.
    hooks.serviceSet = [] { return false; };
    hooks.send = [&sends](const std::string&, std::function<void(bool)>) { ++sends; };
    ExceptionDialog d("boom", {}, hooks);
    EXPECT_FALSE(d.findChild<QPushButton*>("SendBtn")->isEnabled());
    d.SendClick();
    EXPECT_EQ(sends, 0);
    EXPECT_FALSE(d.Status().isEmpty());
}

}  // namespace
}  // namespace obx
