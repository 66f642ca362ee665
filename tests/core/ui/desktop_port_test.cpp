#include "core/ui/desktop_port.h"

#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

namespace obx {
namespace {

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
    EXPECT_TRUE(hints.empty());  // posted, not run on the calling thread
    QTRY_COMPARE(rows.size(), size_t{1});
    EXPECT_EQ(hints, std::vector<std::string>{"Connecting"});
    EXPECT_EQ(errors, std::vector<std::string>{"line"});
    EXPECT_EQ(rows, std::vector<std::string>{"Get 1 messages"});
    for (QThread* t : threads) EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

TEST(DesktopPortTest, ARowLoggedOnTheUiThreadIsInTheViewAtOnce) {
    DesktopPort port;
    std::vector<std::string> rows;
    port.SetLogRowHandler([&](const LogRow& r) { rows.push_back(r.caption); });
    LogRow row;
    row.caption = "Event Log started";
    port.AddLogRow(row);
    EXPECT_EQ(rows, std::vector<std::string>{"Event Log started"});
}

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

TEST(DesktopPortTest, CloseAnswersAWaitingBoxSoTheShutdownCanJoinItsThread) {
    DesktopPort port;
    port.SetMessageBoxHandler(
        [](const std::string&, MsgKind, MsgButtons) { return MsgAnswer::Yes; });
    std::atomic<int> answer{-1};
    // The UI thread does not run its loop: the box is never shown before Close.
    std::thread session([&] {
        answer = static_cast<int>(port.MessageBox("Bind?", MsgKind::Error, MsgButtons::YesNo));
    });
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

}  // namespace
}  // namespace obx
