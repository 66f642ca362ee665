/*
 * Exercises the server errors window. AddLine collects tab-separated lines, and a tick shows the
 * window within a second unless NoErrors is set. Closing hides the window, empties the list and
 * restarts the tick timer, and the application title is marked while the window shows. Geometry
 * carries over to the next instance and stays on screen. The list keeps at most kMostLines lines.
 */
#include "core/ui/server_errors.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "platform/ui/app_title.h"
#include "support/temp_env.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {

class ServerErrorsTest : public ::testing::Test {
protected:
    // Reads return a copy of sets, so a NoErrors change made by the test is seen on the window's
    // next tick; each save is counted.
    SettingsAccess Access() {
        return {[this] { return sets; }, [this](const std::function<void(Settings&)>& c) { c(sets); },
                [this] { ++saves; }};
    }
    test::TempEnv env;  // the settings hive keeps the window's place
    Settings sets;
    int saves = 0;
};

// A sample line made of time, server, user, reply and code, separated by tabs.
const QString kLine =
    QStringLiteral("14:30:00\tpop.example.net\tivan\t-ERR [AUTH] Authentication failed.\tCode:");

TEST_F(ServerErrorsTest, OpensWithinItsTickListsTheLineAndEmptiesOnClose) {
    ServerErrorsWindow w(Access());
    EXPECT_FALSE(w.isVisible());
    w.AddLine(kLine);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 1000);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Ombrix - Server Errors"));
    EXPECT_EQ(w.Lines(), QStringList{kLine});
    EXPECT_EQ(AppTitle::Get(), QStringLiteral("OBX ERROR"));
    // The tick timer stays stopped while the window shows and runs again after close.
    EXPECT_FALSE(w.TimerActive());

    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("BClose")), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.Lines().isEmpty());
    EXPECT_TRUE(w.TimerActive());
    EXPECT_EQ(AppTitle::Get(), QStringLiteral("OBX"));
}

TEST_F(ServerErrorsTest, WithNoErrorsLinesCollectButTheWindowStaysHidden) {
    sets.NoErrors = true;
    ServerErrorsWindow w(Access());
    w.AddLine(kLine);
    w.AddLine(kLine);
    // After 400 ms the window is still hidden; its lines are kept and show once NoErrors is
    // cleared.
    QTest::qWait(400);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.Lines().size(), 2);
    sets.NoErrors = false;
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 1000);
    EXPECT_EQ(w.Lines().size(), 2);
}

TEST_F(ServerErrorsTest, DontShowAgainSetsNoErrorsAndSavesIt) {
    ServerErrorsWindow w(Access());
    w.AddLine(kLine);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 1000);
    auto* box = w.findChild<QCheckBox*>(QStringLiteral("CDontShowErrors"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Don't show again this dialog"));
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(sets.NoErrors);
    EXPECT_EQ(saves, 1);
}

// The default size is at least 430 by 180, and the geometry set before close is what the next
// window opens with.
TEST_F(ServerErrorsTest, PlaceAndSizeAreKeptForTheNextWindow) {
    {
        ServerErrorsWindow w(Access());
        EXPECT_GE(w.width(), 430);
        EXPECT_GE(w.height(), 180);
        w.AddLine(kLine);
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 1000);
        w.setGeometry(50, 60, 600, 300);
        w.close();
    }
    ServerErrorsWindow again(Access());
    EXPECT_EQ(again.geometry(), QRect(50, 60, 600, 300));
}

TEST_F(ServerErrorsTest, TabStopsGrowInDialogUnits) {
    ServerErrorsWindow w(Access());
    const QList<qreal> stops = w.TabStopPixels();
    ASSERT_GE(stops.size(), 4);
    // Stops are multiples of the first: the second is 3 times it, the fourth 7.5 times.
    EXPECT_DOUBLE_EQ(stops[1] / stops[0], 3.0);
    EXPECT_DOUBLE_EQ(stops[3] / stops[0], 7.5);
}

// A server's reply is a line as written, however long; the window stays within the
// screen, even where the hive keeps a size larger than it.
TEST_F(ServerErrorsTest, StrangersRepliesShowAsWrittenWithinTheScreen) {
    test::ExpectWithinScreen(ServerErrorsWindow(Access()));
    {
        ServerErrorsWindow w(Access());
        w.AddLine(kLine);
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 1000);
        // An oversized, off-screen geometry is saved on close, so the next window must bring it
        // back within the screen.
        w.setGeometry(-500, -400, 30000, 20000);
        w.close();
    }
    ServerErrorsWindow w(Access());
    QStringList lines;
    for (const auto& stranger : test::StrangerTexts()) {
        lines << QStringLiteral("14:30:00\tpop.example.net\tivan\t") + test::Q(stranger.text) +
                     QStringLiteral("\tCode:-ERR");
        w.AddLine(lines.back());
    }
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 1000);
    EXPECT_EQ(w.Lines(), lines);
    const auto* errs = w.findChild<QListWidget*>(QStringLiteral("ERRS"));
    for (int i = 0; i < errs->count(); ++i)
        EXPECT_TRUE(errs->item(i)->data(Qt::ToolTipRole).isNull());
    QTest::qWait(20);
    test::ExpectWithinScreen(w);
    test::ExpectReachable(*w.findChild<QPushButton*>(QStringLiteral("BClose")));
}

// A server failing all night leaves the last 1000 lines, the newest at the end.
TEST_F(ServerErrorsTest, TheListKeepsTheLastThousandLines) {
    // NoErrors keeps the window hidden, so only the list is checked. Of 1500 lines the first 500
    // are dropped, leaving 501 through 1500.
    sets.NoErrors = true;
    ServerErrorsWindow w(Access());
    for (int i = 1; i <= 1500; ++i) w.AddLine(QString::number(i));
    const QStringList lines = w.Lines();
    ASSERT_EQ(lines.size(), ServerErrorsWindow::kMostLines);
    EXPECT_EQ(lines.front(), QStringLiteral("501"));
    EXPECT_EQ(lines.back(), QStringLiteral("1500"));
}

}  // namespace
}  // namespace obx
