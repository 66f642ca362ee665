/*
 * Exercises the event log end to end: the fixture pins the clock to one moment and installs a
 * recording window port, so each written line and each row posted to the view can be compared
 * exactly. The tests cover the tab-separated line format under either decimal separator, the
 * 1000-line cap for single adds and batches, loading with bad lines skipped, view-flag filtering,
 * concurrent writers and clears, scrubbing of control bytes, the merging of repeated connect
 * events, and the free AddLog. SetUp sets the clock and the port, and TearDown resets them, so no
 * test leaks its clock, locale or port into the next.
 */
#include "eventlog/event_log.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/text_file.h"
#include "support/comma_locale.h"
#include "support/temp_env.h"

namespace obx {
namespace {

// Stands in for the window: it ignores hints, errors and boxes, keeps every row the log posts in
// rows, and then calls onRow if one is set, so a test can act at the moment a row arrives.
struct RowRecorder : WindowPort {
    std::vector<LogRow> rows;
    void ShowHint(const std::string&) override {}
    void AddServerError(const std::string&) override {}
    bool AppendBox(const PreviewBatch&) override { return false; }
    void AddLogRow(const LogRow& row) override {
        rows.push_back(row);
        // onRow runs after the row is stored, so a callback that inspects rows already sees the
        // new one.
        if (onRow)
            onRow();
    }
    std::function<void()> onRow;
    MsgAnswer MessageBox(const std::string&, MsgKind, MsgButtons) override { return MsgAnswer::Ok; }
};

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stamp 38791.6041666667 expected throughout is this moment: the whole day count plus
        // 14.5/24 of a day (870 of 1440 minutes, 0.6041666...).
        Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30));
        SetWindowPort(&port);
    }
    // Undoes the clock, any locale a test set and the port, so the next test starts from defaults.
    void TearDown() override {
        Clock::Reset();
        SetCurrentLocale(Locale{});
        SetWindowPort(nullptr);
    }
    // The log file sits under OBX in the temporary data home; tests write it to seed history and
    // read it to check the stored lines.
    std::filesystem::path File() const { return env.dataHome() / "OBX" / "evnlog.dat"; }

    test::TempEnv env;
    RowRecorder port;
    // A view string of 35 ones shows every kind. Members are built in declaration order, so env
    // already exists when its data home is passed here.
    EventLog log{env.dataHome(), std::string(35, '1')};
};

// Each line holds a date stamp, a time stamp, the kind number and the text, tab-separated and
// ended by CRLF. The stamp uses the current locale's separator, and each tab, CR and LF in the
// text becomes one space, so "one\ttwo\r\nthree" is written as "one two  three".
TEST_F(EventLogTest, LineFormatUnderEitherSeparator) {
    log.AddLog(EventKind::GetMail, "Get 1 messages from pop.example.com:bob");
    Locale comma;
    comma.decimalSeparator = ',';
    SetCurrentLocale(comma);
    // The detail kind is written as -2, beside 2 for its headline kind.
    log.AddLog(EventKind::GetMailDetail, "From: a@b.c, Subject: one\ttwo\r\nthree ");
    EXPECT_EQ(test::ReadFile(File()),
              "38791.6041666667\t38791.6041666667\t2\tGet 1 messages from pop.example.com:bob\r\n"
              "38791,6041666667\t38791,6041666667\t-2\tFrom: a@b.c, Subject: one two  three \r\n");
}

TEST_F(EventLogTest, KeepsTheLast1000Lines) {
    Lines old;
    for (int i = 0; i < 1000; ++i) old.push_back("1\t1\t8\tline " + std::to_string(i));
    test::WriteFile(File(), JoinLinesCrLf(old));
    log.AddLog(EventKind::System, "newest");
    const Lines now = ReadLines(File());
    ASSERT_EQ(now.size(), 1000u);
    EXPECT_EQ(now.front(), "1\t1\t8\tline 1");
    EXPECT_EQ(now.back(), "38791.6041666667\t38791.6041666667\t8\tnewest");
}

// The cases are an empty file, a batch that overflows a nearly full file, a full file, and a batch
// longer than the cap on its own. In each case the file must match what single adds would leave,
// and the view must get one row per event.
TEST_F(EventLogTest, BatchAppendsInOrderAndKeepsTheLast1000Lines) {
    struct Case {
        int old;
        int batch;
    } cases[] = {{0, 3}, {995, 10}, {1000, 1}, {10, 1200}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.old) + " + " + std::to_string(k.batch));
        port.rows.clear();
        Lines old;
        for (int i = 0; i < k.old; ++i) old.push_back("1\t1\t8\tline " + std::to_string(i));
        test::WriteFile(File(), JoinLinesCrLf(old));
        std::vector<std::pair<EventKind, std::string>> batch;
        for (int i = 0; i < k.batch; ++i)
            batch.emplace_back(i == 0 ? EventKind::StopSpam : EventKind::StopSpamDetail, "event\t" + std::to_string(i));
        log.AddLogBatch(batch);

        // What one AddLog per event would have left.
        Lines want = old;
        for (const auto& [kind, text] : batch) {
            std::string clean = text;
            // Index 5 is the tab after "event", which the log writes as a space.
            clean[5] = ' ';
            want.push_back("38791.6041666667\t38791.6041666667\t" + std::to_string(KindNumber(kind)) + "\t" +
                           clean);
        }
        // Trims from the front and keeps the newest 1000, as the log does.
        if (want.size() > 1000)
            want.erase(want.begin(), want.end() - 1000);
        EXPECT_EQ(ReadLines(File()), want);
        // The view gets a row for every event, even for those trimmed out of the file.
        ASSERT_EQ(port.rows.size(), batch.size());
        EXPECT_EQ(port.rows.front().kind, EventKind::StopSpam);
        EXPECT_EQ(port.rows.back().caption, "event " + std::to_string(k.batch - 1));
    }
}

// Only three lines load: one with comma stamps, a detail line and an overlong line. A non-numeric
// kind or stamp, a line short of its fields and an empty line are skipped, and kinds 9 and -3 are
// left out of the loaded rows.
TEST_F(EventLogTest, LoadReadsBothSeparatorsAndSkipsBadLines) {
    test::WriteFile(File(),
                    "38791,5\t38791,75\t0\tOmbrix started, with a comma.\r\n"
                    "38791.5\t38791.75\t-1\tFrom: x, Subject: y , personal blacklist\r\n"
                    "38791.5\t38791.75\tnine\tbad kind\r\n"
                    "abc\t38791.75\t1\tbad stamp\r\n"
                    "38791.5\t38791.75 only two tabs\r\n"
                    "\r\n"
                    "38791.5\t38791.75\t9\tstored, never shown\r\n"
                    "38791.5\t38791.75\t-3\tstored, never shown\r\n"
                    "38791.5\t38791.75\t7\t" +
                        std::string(300, 'x') + "\r\n");
    const auto rows = log.LoadLog();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, EventKind::Start);
    EXPECT_EQ(rows[0].date, 38791.5);
    EXPECT_EQ(rows[0].time, 38791.75);
    EXPECT_EQ(rows[0].caption, "Ombrix started, with a comma.");
    EXPECT_EQ(rows[1].kind, EventKind::StopSpamDetail);
    // A detail kind such as -1 loads with no date or time, even though the file holds stamps for
    // it.
    EXPECT_FALSE(rows[1].date.has_value());
    EXPECT_FALSE(rows[1].time.has_value());
    // Captions are cut to 255 characters on load; ViewRowsOnlyForShownKindsButFileKeepsAll shows
    // that the file keeps the whole text.
    EXPECT_EQ(rows[2].caption, std::string(255, 'x'));
}

// The C library's LC_NUMERIC (set by Qt from the environment) changes no stamp.
TEST_F(EventLogTest, StampsIgnoreTheProcessLocale) {
    // Sets the C library's numeric locale to one with a decimal comma for this scope if the system
    // can make one; otherwise the test is skipped.
    test::CommaNumericScope comma;
    if (!comma.active()) {
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    }
    log.AddLog(EventKind::System, "point");
    // Only the log's own Locale picks the separator: a point before this line and a comma after
    // it, whatever the C library uses.
    SetCurrentLocale(Locale{','});
    log.AddLog(EventKind::System, "comma");
    EXPECT_EQ(test::ReadFile(File()),
              "38791.6041666667\t38791.6041666667\t8\tpoint\r\n"
              "38791,6041666667\t38791,6041666667\t8\tcomma\r\n");
    const auto rows = log.LoadLog();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        ASSERT_TRUE(row.date && row.time);
        // Both spellings read back to the same instant.
        EXPECT_NEAR(*row.date, Clock::Now(), 1e-9);
        EXPECT_NEAR(*row.time, Clock::Now(), 1e-9);
    }
}

// The character at index k of the view string governs kind k. Detail kind -2 follows flag 2 and -1
// follows flag 3, so hiding a kind also hides its detail lines. Kinds 9 and -3 are never shown,
// and an index past the end of the string counts as shown: "0" hides kind 0 but shows 5.
TEST_F(EventLogTest, FilterFollowsTheViewFlags) {
    const struct {
        const char* view;
        int kind;  // numbers on purpose: kinds outside the named ones are read from files too
        bool shown;
    } cases[] = {
        {"111111111", 8, true},  {"111111111", 9, false},  {"111111111", -3, false},
        {"110111111", 2, false}, {"110111111", -2, false}, {"110111111", -1, true},
        {"111011111", 3, false}, {"111011111", -1, false}, {"111011111", -2, true},
        {"0", 0, false},         {"0", 5, true},  // flags past a short value read as shown
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.view) + " " + std::to_string(k.kind));
        log.SetLogView(k.view);
        EXPECT_EQ(log.Filter(static_cast<EventKind>(k.kind)), k.shown);
    }
}

// Flag 3 hides StopSpam and its detail line, so only the two get-mail events reach the view, while
// the file still gets all four lines.
TEST_F(EventLogTest, ViewRowsOnlyForShownKindsButFileKeepsAll) {
    log.SetLogView("111011111");
    log.AddLog(EventKind::StopSpam, "Locked 1 messages as spam from h:u");
    log.AddLog(EventKind::StopSpamDetail, "From: x, Subject: y , personal blacklist");
    log.AddLog(EventKind::GetMail, "Get 1 messages from h:u");
    log.AddLog(EventKind::GetMailDetail, "From: x, Subject: y " + std::string(300, 'z'));
    ASSERT_EQ(port.rows.size(), 2u);
    EXPECT_EQ(port.rows[0].kind, EventKind::GetMail);
    // Headline rows carry the date; detail rows carry none.
    EXPECT_EQ(port.rows[0].date, Clock::Now());
    EXPECT_EQ(port.rows[1].kind, EventKind::GetMailDetail);
    EXPECT_FALSE(port.rows[1].date.has_value());
    // The view caption is cut to 255 characters, while the file line checked below keeps all 300
    // extra characters.
    EXPECT_EQ(port.rows[1].caption.size(), 255u);
    const Lines lines = ReadLines(File());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(
        lines[3].size(),
        std::string("38791.6041666667\t38791.6041666667\t-2\tFrom: x, Subject: y ").size() + 300);
}

// Six threads of 40 adds each: all 240 lines must survive, so appends must not overwrite each
// other. Each text differs, so repeat merging never joins two of them. The port is detached so
// that the recorder's vector is not pushed to from several threads.
TEST_F(EventLogTest, ConcurrentWritersLoseNothing) {
    SetWindowPort(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 40; ++i)
                log.AddLog(EventKind::Pop3Connect, "thread " + std::to_string(t) + " event " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.LoadLog().size(), 240u);
}

// Races a session writer against Clear over 20 rounds, with a start delay that grows by 97
// microseconds a round, so the clear lands at different points of the session. The file must start
// with the line Clear writes and hold none of the three old lines; session lines may follow it.
TEST_F(EventLogTest, AnEventLoggedWhileTheLogIsClearedNeverBringsTheOldLinesBack) {
    SetWindowPort(nullptr);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i) log.AddLog(EventKind::GetMail, "old " + std::to_string(i));
        std::atomic<bool> cleared{false};
        std::thread session([&] {
            // A session logging right through the clear.
            for (int i = 0; i < 400 && !cleared; ++i) log.AddLog(EventKind::StopSpam, "session");
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100 + 97 * round));
        log.Clear(EventKind::System, "Event Log started");
        cleared = true;
        session.join();
        const Lines lines = ReadLines(File());
        ASSERT_FALSE(lines.empty());
        // Clear's own System line (kind 8) must come first.
        EXPECT_TRUE(lines.front().ends_with("\t8\tEvent Log started")) << lines.front();
        for (const auto& line : lines) ASSERT_EQ(line.find("\told "), std::string::npos) << line;
    }
}

// A directory symlink stands at the log path. AddLog must throw and leave the symlink in place
// rather than write a new file over it.
TEST_F(EventLogTest, ALogThatCannotBeReadIsNotReplaced) {
    // A path that exists but does not read as a file (mode bits do not stop root).
    std::filesystem::create_directories(env.root() / "elsewhere");
    std::filesystem::create_directories(File().parent_path());
    std::filesystem::create_directory_symlink(env.root() / "elsewhere", File());
    EXPECT_THROW(log.AddLog(EventKind::System, "Event Log started"), std::exception);
    // The path is still the link, not a regular file written in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
    // The view row comes before the file is touched and stays.
    ASSERT_EQ(port.rows.size(), 1u);
    EXPECT_EQ(port.rows[0].caption, "Event Log started");
}

// ESC, NUL, DEL and the byte 0x98 each become a space, as do CR and LF. Text from a server or a
// mail therefore cannot forge a second line or carry terminal sequences into the file or the view.
TEST_F(EventLogTest, ControlBytesFromOutsideNeverReachTheFile) {
    std::string text = "Can`t connect to server a\x1b[2Jb";
    text += '\0';
    text += "c\x7f\x98\r\nforged";
    log.AddLog(EventKind::ConnectError, text);
    // The batch path scrubs in the same way, and the view row gets the scrubbed text too.
    log.AddLogBatch({{EventKind::GetMailDetail, "From: x\x07, Subject: \x1b]0;title\x07"}});
    EXPECT_EQ(
        test::ReadFile(File()),
        "38791.6041666667\t38791.6041666667\t5\tCan`t connect to server a [2Jb c    forged\r\n"
        "38791.6041666667\t38791.6041666667\t-2\tFrom: x , Subject:  ]0;title \r\n");
    EXPECT_EQ(port.rows.back().caption, "From: x , Subject:  ]0;title ");
}

// A flood of failed logins (anyone on the machine can make one) must not push the
// history out of the 1000 lines.
TEST_F(EventLogTest, RepeatedConnectEventsCountOnOneLine) {
    Lines old;
    for (int i = 0; i < 1000; ++i) old.push_back("1\t1\t8\tline " + std::to_string(i));
    test::WriteFile(File(), JoinLinesCrLf(old));
    const double start = EncodeDateTime(2006, 3, 15, 14, 30);
    for (int i = 0; i < 100; ++i) {
        // Each step is 2 ms, expressed in days.
        Clock::SetForTest(start + i * 0.002 / 86400);  // 100 in a fifth of a second
        log.AddLog(EventKind::Pop3Connect, "Connecting to server ");
        log.AddLog(EventKind::ConnectError, "Can`t connect to server 127.0.0.1");
    }
    log.AddLog(EventKind::ConnectError, "Can`t connect to server 127.0.0.2");
    const Lines now = ReadLines(File());
    ASSERT_EQ(now.size(), 1000u);
    EXPECT_EQ(now[0], "1\t1\t8\tline 3");
    EXPECT_EQ(now[996], "1\t1\t8\tline 999");
    // The merged line keeps the stamp of the first event in the run and gains the suffix " (100
    // times)".
    EXPECT_EQ(now[997], "38791.6041666667\t38791.6041666667\t4\tConnecting to server  (100 times)");
    EXPECT_EQ(
        now[998],
        "38791.6041666667\t38791.6041666667\t5\tCan`t connect to server 127.0.0.1 (100 times)");
    // A different text starts a new line.
    EXPECT_EQ(now[999].substr(now[999].rfind('\t') + 1), "Can`t connect to server 127.0.0.2");
    EXPECT_EQ(port.rows.size(), 3u);  // the view gets the first of each
}

// A repeat joins the previous line only if it comes within 60 s of the last repeat and no more
// than an hour after the run's first event.
TEST_F(EventLogTest, RepeatsCountWithinAMinuteOfTheLastForAtMostAnHour) {
    const double start = EncodeDateTime(2006, 3, 15, 14, 30);
    auto at = [&](double seconds) {
        Clock::SetForTest(start + seconds / 86400);
        log.AddLog(EventKind::ConnectError, "Can`t connect to server h");
    };
    auto texts = [&] {
        Lines out;
        for (const auto& line : ReadLines(File())) out.push_back(line.substr(line.rfind('\t') + 1));
        return out;
    };
    at(0);
    at(50);
    at(100);
    EXPECT_EQ(texts(), Lines{"Can`t connect to server h (3 times)"});
    at(161);  // 61 s after the last
    EXPECT_EQ(texts(), (Lines{"Can`t connect to server h (3 times)", "Can`t connect to server h"}));

    // Every 50 s for more than an hour: a new line once the hour is over.
    std::filesystem::remove(File());
    // Events from 1000 s to 4600 s (i from 0 to 72) span exactly 3600 s and merge into 73. The one
    // at 4650 s is past the hour and starts a new run of 3.
    for (int i = 0; i <= 75; ++i) at(1000 + i * 50.0);
    EXPECT_EQ(texts(), (Lines{"Can`t connect to server h (73 times)",
                              "Can`t connect to server h (3 times)"}));

    // A log cleared meanwhile: the next one is a line of its own again.
    std::filesystem::remove(File());
    // This comes only 50 s after the last event, yet with the file gone there is no line to count
    // onto.
    at(1000 + 76 * 50.0);
    EXPECT_EQ(texts(), Lines{"Can`t connect to server h"});
}

// Only single AddLog calls of connect kinds merge: a repeated System text, and ConnectError events
// sent in batches, each keep their own line.
TEST_F(EventLogTest, OtherEventsAndBatchesAreNeverCounted) {
    log.AddLog(EventKind::System, "Message for blocked user sent");
    log.AddLog(EventKind::System, "Message for blocked user sent");
    const std::vector<std::pair<EventKind, std::string>> batch = {
        {EventKind::ConnectError, "SMTP error"}, {EventKind::ConnectError, "SMTP error"}};
    log.AddLogBatch(batch);
    log.AddLogBatch(batch);
    Lines texts;
    for (const auto& line : ReadLines(File())) texts.push_back(line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(texts, (Lines{"Message for blocked user sent", "Message for blocked user sent",
                            "SMTP error", "SMTP error", "SMTP error", "SMTP error"}));
}

// Before SetEventLog installs a log, the free AddLog writes nothing; after it, the line goes to
// the installed log. Setting nullptr afterwards keeps the pointer from outliving the fixture's
// log.
TEST_F(EventLogTest, FreeFunctionNeedsAnInstalledLog) {
    AddLog(EventKind::Shutdown, "nowhere");
    EXPECT_FALSE(std::filesystem::exists(File()));
    SetEventLog(&log);
    AddLog(EventKind::Shutdown, "Ombrix shutdown");
    SetEventLog(nullptr);
    EXPECT_EQ(ReadLines(File()).size(), 1u);
}

}  // namespace
}  // namespace obx

namespace obx {
namespace {

TEST_F(EventLogTest, TheViewIsToldWithNoLockHeld) {
    // A window that reads the log when a row arrives (another thread, as the UI's would)
    // must not wait for the writer that is telling it.
    std::vector<bool> readInTime;
    // Each posted row starts a LoadLog on another thread and waits up to two seconds for it;
    // readInTime records for each row whether the reader finished in time.
    port.onRow = [&] {
        auto reader = std::async(std::launch::async, [&] { return log.LoadLog().size(); });
        readInTime.push_back(reader.wait_for(std::chrono::seconds(2)) == std::future_status::ready);
    };
    log.AddLogBatch({{EventKind::StopSpam, "Locked 1 messages as spam from h:u"},
                     {EventKind::StopSpamDetail, "From: x, Subject: y"}});
    EXPECT_EQ(readInTime, (std::vector<bool>{true, true}));
    // Cleared before the test returns, because the callback captures locals by reference.
    port.onRow = nullptr;
}

}  // namespace
}  // namespace obx
