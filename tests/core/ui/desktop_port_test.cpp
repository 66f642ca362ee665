/*
 * Checks DesktopPort, which passes window port calls to handlers set on it. Calls from other
 * threads are posted to the UI thread's event loop, while calls on the UI thread run in place.
 * MessageBox blocks its caller until the UI thread answers. Close answers a waiting box and stops
 * later calls from reaching any handler.
 */
#include "core/ui/desktop_port.h"

#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "platform/ui/dialogs.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {

// Records each handler's thread to show that all three ran on the UI thread, not on the session
// thread that made the calls.
TEST(DesktopPortTest, CallsFromAnyThreadReachTheirHandlersOnTheUiThread) {
    DesktopPort port;
    std::vector<std::string> hints;
    std::vector<std::string> errors;
    std::vector<std::string> rows;
    std::vector<QThread*> threads;
    port.SetHintHandler([&](const std::string& t) {
        hints.push_back(t);
        threads.push_back(QThread::currentThread());
    });
    port.SetServerErrorHandler([&](const std::string& t) {
        errors.push_back(t);
        threads.push_back(QThread::currentThread());
    });
    port.SetLogRowHandler([&](const LogRow& r) {
        rows.push_back(r.caption);
        threads.push_back(QThread::currentThread());
    });

    std::thread session([&] {
        port.ShowHint("Connecting");
        port.AddServerError("line");
        LogRow row;
        row.caption = "Get 1 messages";
        port.AddLogRow(row);
    });
    session.join();
    // Still empty after join: the calls were only posted, and no event loop has run yet.
    EXPECT_TRUE(hints.empty());  // posted, not run on the calling thread
    // QTRY_COMPARE runs the event loop until the row, posted last, arrives; the hint and error
    // checks after it rely on that.
    QTRY_COMPARE(rows.size(), size_t{1});
    EXPECT_EQ(hints, std::vector<std::string>{"Connecting"});
    EXPECT_EQ(errors, std::vector<std::string>{"line"});
    EXPECT_EQ(rows, std::vector<std::string>{"Get 1 messages"});
    for (QThread* t : threads) EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

// On the UI thread AddLogRow runs the handler directly, so the row is there without any loop turn.
TEST(DesktopPortTest, ARowLoggedOnTheUiThreadIsInTheViewAtOnce) {
    DesktopPort port;
    std::vector<std::string> rows;
    port.SetLogRowHandler([&](const LogRow& r) { rows.push_back(r.caption); });
    LogRow row;
    row.caption = "Event Log started";
    port.AddLogRow(row);
    EXPECT_EQ(rows, std::vector<std::string>{"Event Log started"});
}

// The session thread blocks in MessageBox while QTRY_VERIFY runs the UI loop. The handler runs on
// the UI thread, and its Yes travels back to the session thread.
TEST(DesktopPortTest, AMessageBoxFromAnotherThreadWaitsForTheAnswerOnTheUiThread) {
    DesktopPort port;
    QThread* asked = nullptr;
    port.SetMessageBoxHandler([&](const std::string&, MsgKind, MsgButtons) {
        asked = QThread::currentThread();
        return MsgAnswer::Yes;
    });
    std::atomic<int> answer{-1};
    std::thread session([&] {
        answer = static_cast<int>(port.MessageBox("Bind?", MsgKind::Error, MsgButtons::YesNo));
    });
    QTRY_VERIFY(answer.load() != -1);
    session.join();
    EXPECT_EQ(answer.load(), static_cast<int>(MsgAnswer::Yes));
    EXPECT_EQ(asked, QCoreApplication::instance()->thread());

    // On the UI thread it runs in place.
    EXPECT_EQ(port.MessageBox("Here?", MsgKind::Confirmation, MsgButtons::YesNo), MsgAnswer::Yes);
}

// The UI loop never runs, so the box is never asked. Close must give the waiting thread No, or
// join would wait forever.
TEST(DesktopPortTest, CloseAnswersAWaitingBoxSoTheShutdownCanJoinItsThread) {
    DesktopPort port;
    port.SetMessageBoxHandler(
        [](const std::string&, MsgKind, MsgButtons) { return MsgAnswer::Yes; });
    std::atomic<int> answer{-1};
    // The UI thread does not run its loop: the box is never shown before Close.
    std::thread session([&] {
        answer = static_cast<int>(port.MessageBox("Bind?", MsgKind::Error, MsgButtons::YesNo));
    });
    // Gives the session thread time to begin waiting before Close is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.Close();
    session.join();
    EXPECT_EQ(answer.load(), static_cast<int>(MsgAnswer::No));
    // Nothing reaches a handler after Close.
    int hints = 0;
    port.SetHintHandler([&](const std::string&) { ++hints; });
    port.ShowHint("late");
    QCoreApplication::processEvents();
    EXPECT_EQ(hints, 0);
}

// With no preview handler, AppendBox returns false so a session does not wait. With one set, it
// returns true, and the batch, slot 7 included, reaches the handler.
TEST(DesktopPortTest, SessionsWaitForAPreviewOnlyWhileAPreviewWindowIsThere) {
    DesktopPort port;
    PreviewBatch batch;
    batch.slot = 7;
    EXPECT_FALSE(port.AppendBox(batch));
    uint64_t got = 0;
    port.SetPreviewHandler([&](const PreviewBatch& b) { got = b.slot; });
    EXPECT_TRUE(port.AppendBox(batch));
    QTRY_COMPARE(got, uint64_t{7});
}

// A box a session raises may carry a server's or a file's text: the box shows it as
// written and stays within the screen with its button in reach.
TEST(DesktopPortTest, AMessageBoxShowsAStrangersTextAsWrittenWithinTheScreen) {
    // MessageBox blocks this thread in the box's own loop, so a 20 ms timer looks for the visible
    // modal box and checks it there. Zero-width spaces in the shown text are ignored. A text
    // longer than kBoxShownChars shows its start plus "..." and puts the whole text in the
    // details. Clicking Ok ends the box, and MessageBox then returns Ok.
    DesktopPort port;
    for (const auto& stranger : test::StrangerTexts()) {
        SCOPED_TRACE(stranger.name);
        bool seen = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            look.stop();
            seen = true;
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            // A long text shows its start; the whole is behind "Show Details...".
            const QString text = test::Q(stranger.text);
            const QString shown = QString(box->text()).remove(QChar(0x200B));
            if (text.size() <= kBoxShownChars) {
                EXPECT_EQ(shown, text);
            } else {
                EXPECT_EQ(shown, text.left(kBoxShownChars) + QStringLiteral("..."));
                EXPECT_EQ(box->detailedText(), text);
            }
            test::ExpectWithinScreen(*box);
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            ASSERT_NE(ok, nullptr);
            test::ExpectReachable(*ok);
            ok->click();
        });
        look.start(20);
        EXPECT_EQ(port.MessageBox(stranger.text, MsgKind::Error, MsgButtons::Ok), MsgAnswer::Ok);
        EXPECT_TRUE(seen);
    }
}

}  // namespace
}  // namespace obx
