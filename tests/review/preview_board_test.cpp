/*
 * Tests PreviewBoard, which links a preview window to sessions that wait on it. Open gives a slot
 * number, and a session thread calls Wait on that slot. The window's queued Top and Delete
 * requests run through the session on the waiting thread, and their results go to callbacks. While
 * waiting, the board keeps the server alive with Noop. Wait returns Released, Closed or
 * ClientGone. RecordingSession stands in for the session, and Waiter runs Wait on its own thread.
 */
#include "review/preview_board.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace obx {
namespace {

using namespace std::chrono_literals;

// A waiting session that records what it was asked to do, and on which thread.
class RecordingSession final : public PreviewSession {
public:
    // Message 99 answers with an error line, which the board must pass on unchanged.
    Lines Top(int number, int lines) override {
        Record("top " + std::to_string(number) + " " + std::to_string(lines));
        if (number == 99)
            return {"-ERR no such message"};
        return {"+OK", "From: a@b.test", "", "body", "."};
    }
    // A false result for 7 lets the test check that only successful deletes are reported.
    bool Delete(int number) override {
        Record("dele " + std::to_string(number));
        return number != 7;  // 7 is not listed
    }
    void Noop() override { ++noops; }
    // ClientGone is atomic because the waiting thread reads it while the test thread sets it.
    bool ClientGone() override { return gone.load(); }

    // The mutex guards against the waiting thread writing while the test thread later reads.
    void Record(std::string what) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    std::atomic<int> noops{0};
    std::atomic<bool> gone{false};
};

struct Waiter {
    Waiter(PreviewBoard& board, uint64_t slot, RecordingSession& session,
           std::chrono::milliseconds keepAlive = 10s)
        : end(std::async(std::launch::async, [&board, slot, &session, keepAlive, this] {
              // The id is written before Wait, and reading the future's result orders it before
              // the test reads it.
              thread = std::this_thread::get_id();
              return board.Wait(slot, session, keepAlive, 5ms);
          })) {}
    std::thread::id thread;
    std::future<PreviewBoard::WaitEnd> end;
};

TEST(PreviewBoard, TheSessionCarriesOutTheWindowsRequestsOnItsOwnThreadBeforeItGoesOn) {
    PreviewBoard board;
    RecordingSession session;
    const uint64_t slot = board.Open();
    // A slot counts as pending from Open, even before anyone waits on it.
    EXPECT_TRUE(board.Pending());
    Waiter waiter(board, slot, session);

    std::promise<std::optional<Lines>> top;
    std::promise<std::vector<int>> deleted;
    ASSERT_TRUE(board.RequestTop(slot, 3, 15, [&](std::optional<Lines> r) { top.set_value(r); }));
    ASSERT_TRUE(board.RequestDelete(slot, {2, 7, 5},
                                    [&](std::vector<int> d) { deleted.set_value(d); }));
    // Requests queued before ReleaseAll still run before Wait returns Released.
    board.ReleaseAll();  // "Apply" closes the window right after queueing its verdicts

    ASSERT_EQ(waiter.end.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.end.get(), PreviewBoard::WaitEnd::Released);
    EXPECT_EQ(top.get_future().get(), (Lines{"+OK", "From: a@b.test", "", "body", "."}));
    // 7 is missing because Delete returned false for it.
    EXPECT_EQ(deleted.get_future().get(), (std::vector<int>{2, 5}));
    // The calls run in the order they were queued.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"top 3 15", "dele 2", "dele 7", "dele 5"}));
    for (const auto id : session.threads)
        EXPECT_EQ(id, waiter.thread);
    EXPECT_FALSE(board.Pending());
    // The ended session's rows are inert.
    EXPECT_FALSE(board.Waiting(slot));
    // A request on an ended slot returns false, and its callback never runs.
    EXPECT_FALSE(board.RequestTop(slot, 3, 15, [](std::optional<Lines>) { FAIL(); }));
}

TEST(PreviewBoard, AClientThatLeavesEndsOnlyItsOwnWait) {
    PreviewBoard board;
    RecordingSession leaving, staying;
    const uint64_t a = board.Open();
    const uint64_t b = board.Open();
    EXPECT_NE(a, b);
    Waiter wa(board, a, leaving);
    Waiter wb(board, b, staying);

    // Only the session that reports its client gone ends its wait.
    leaving.gone = true;
    ASSERT_EQ(wa.end.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wa.end.get(), PreviewBoard::WaitEnd::ClientGone);
    EXPECT_FALSE(board.RequestDelete(a, {1}, [](std::vector<int>) { FAIL(); }));

    // The other waiter is still waiting 50 ms later.
    EXPECT_EQ(wb.end.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(board.Pending());
    std::promise<std::optional<Lines>> refused;
    ASSERT_TRUE(board.RequestTop(b, 99, 15, [&](std::optional<Lines> r) { refused.set_value(r); }));
    // An -ERR answer comes back as lines, not as nullopt.
    EXPECT_EQ(refused.get_future().get(), (Lines{"-ERR no such message"}));
    board.ReleaseAll();
    ASSERT_EQ(wb.end.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wb.end.get(), PreviewBoard::WaitEnd::Released);
}

TEST(PreviewBoard, TheServerIsKeptAliveWhileTheUserThinks) {
    PreviewBoard board;
    RecordingSession session;
    const uint64_t slot = board.Open();
    // With a 20 ms keep-alive over about 200 ms, roughly ten Noops are expected; the bounds of 3
    // to 12 allow for scheduling delay.
    Waiter waiter(board, slot, session, 20ms);
    std::this_thread::sleep_for(200ms);
    board.ReleaseAll();
    ASSERT_EQ(waiter.end.wait_for(5s), std::future_status::ready);
    EXPECT_GE(session.noops.load(), 3);
    EXPECT_LE(session.noops.load(), 12);
}

TEST(PreviewBoard, ShutdownEndsEveryWaitAndNoneBeginsAfterIt) {
    PreviewBoard board;
    RecordingSession session;
    const uint64_t slot = board.Open();
    Waiter waiter(board, slot, session);
    board.Close();
    ASSERT_EQ(waiter.end.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.end.get(), PreviewBoard::WaitEnd::Closed);

    const uint64_t late = board.Open();
    // Slot numbers keep rising even after Close.
    EXPECT_GT(late, slot);  // slot numbers are never reused
    EXPECT_FALSE(board.Pending());
    // After Close, Wait returns Closed at once instead of waiting ten seconds.
    EXPECT_EQ(board.Wait(late, session, 10s), PreviewBoard::WaitEnd::Closed);
}

TEST(PreviewBoard, ACancelledSlotNeverWaits) {
    PreviewBoard board;
    const uint64_t slot = board.Open();
    // Cancel takes the slot off the pending list, and a later Wait on it returns Closed at once.
    board.Cancel(slot);
    EXPECT_FALSE(board.Pending());
    RecordingSession session;
    EXPECT_EQ(board.Wait(slot, session, 10s), PreviewBoard::WaitEnd::Closed);
}

}  // namespace
}  // namespace obx
