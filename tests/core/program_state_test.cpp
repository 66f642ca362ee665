/*
 * Runs ProgramState through set-up and shutdown in a temporary environment, with a fixed clock and
 * BoxRecorder as the window port. FormCreate reads the settings hive and list files, makes the
 * data folders and binds the POP3 server. FormCloseQuery logs, saves and stops. Other tests cover
 * a failed bind, folder modes and leftover temp files, the trace file, concurrent ChangeSets calls
 * and unreadable settings.
 */
#include "core/program_state.h"

#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "eventlog/event_log.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/net/pop3_server.h"
#include "platform/ole_date.h"
#include "platform/registry.h"
#include "review/preview_board.h"
#include "support/temp_env.h"

namespace obx {
namespace {

// Stands in for the window. It keeps every hint, server error line and box text, remembers the
// last box's kind and buttons, and answers each box with answer. AppendBox returns false, so
// nothing waits for a preview.
struct BoxRecorder : WindowPort {
    std::vector<std::string> boxes;
    std::vector<std::string> hints;
    std::vector<std::string> serverErrors;
    MsgKind kind = MsgKind::Information;
    MsgButtons buttons = MsgButtons::Ok;
    MsgAnswer answer = MsgAnswer::No;
    void ShowHint(const std::string& text) override { hints.push_back(text); }
    void AddServerError(const std::string& line) override { serverErrors.push_back(line); }
    bool AppendBox(const PreviewBatch&) override { return false; }
    void AddLogRow(const LogRow&) override {}
    MsgAnswer MessageBox(const std::string& text, MsgKind k, MsgButtons b) override {
        boxes.push_back(text);
        kind = k;
        buttons = b;
        return answer;
    }
};

class TMFTest : public ::testing::Test {
protected:
    // The clock and the port are set before any ProgramState exists, so every hint and box of
    // set-up lands in port. TearDown also clears the event log, because each test's log lives on
    // its stack and must not outlive it.
    void SetUp() override {
        Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30));
        SetWindowPort(&port);
    }
    void TearDown() override {
        SetWindowPort(nullptr);
        SetEventLog(nullptr);
        Clock::Reset();
    }
    // Writes the hive that FormCreate reads: the binding text, the data folder with no trailing
    // slash, and Get set to 41. DataRoot later adds the slash, and the shutdown test expects Get
    // to be 42 once saved.
    void WriteSettings(const std::string& binding) {
        FileRegistry reg(UserHiveFile());
        reg.WriteString(kSettingsKey, "Binding", binding);
        reg.WriteString(kSettingsKey, "AppDataFolder", env.dataHome().string());  // no trailing '/'
        reg.WriteInteger(kSettingsKey, "Get", 41);
        reg.Flush();
    }
    std::filesystem::path Obx() const { return env.dataHome() / "OBX"; }

    test::TempEnv env;
    BoxRecorder port;
    Pop3ServerEvents events;
};

TEST_F(TMFTest, SetUpAndShutdown) {
    WriteSettings("127.0.0.1:0\r\nnot-a-port");
    test::WriteFile(Obx() / "whitelist.dat", "friend@example.com\n");
    // At load, the rule dated the clock's own day is dropped. The one dated the next day and the
    // one with the zero date are kept.
    test::WriteFile(Obx() / "rules.dat",
                    "R:keep\tx\t0000-00-00\r\nR:old\tx\t2006-03-15\r\nR:new\tx\t2006-03-16\r\n");
    // This block entry's date lies before the clock's day, so it is dropped and the list loads
    // empty.
    test::WriteFile(Obx() / "ipblock.dat", "I:1.2.3.4\t2005-01-01\r\n");

    ProgramState program(events);
    // A preview opened before set-up stays pending until FormCreate clears it.
    program.Preview().Open();
    ASSERT_TRUE(program.Preview().Pending());
    program.FormCreate();
    EXPECT_FALSE(program.Preview().Pending());
    EXPECT_EQ(program.DataRoot(), env.dataHome().string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(Obx() / "DATA"));
    EXPECT_TRUE(std::filesystem::is_directory(env.dataHome() / "OBX" / "claims"));
    EXPECT_TRUE(port.boxes.empty());
    ASSERT_TRUE(program.Server().Active());
    EXPECT_EQ(program.Server().BoundPorts().size(), 1u);
    {
        const ListStore::Snapshot lists = program.Lists().Read();
        EXPECT_EQ(lists.Of(ListFile::White), Lines{"friend@example.com"});
        EXPECT_EQ(lists.Of(ListFile::Rules),
                  (Lines{"R:keep\tx\t0000-00-00", "R:new\tx\t2006-03-16"}));
        EXPECT_TRUE(lists.Of(ListFile::IpBlock).empty());
    }

    // Shutdown reaches evnlog.dat only through an event log installed here, made from the data
    // root and the LOGVIEW setting.
    EventLog log(program.DataRoot(), program.Sets().LOGVIEW);
    SetEventLog(&log);
    // Raises Get to 42 in memory only; the saved hive shows 42 after FormCloseQuery.
    program.ChangeSets([](Settings& s) { s.Get += 1; });
    program.FormCloseQuery();
    // The second call must change nothing, so the log holds exactly one shutdown line.
    program.FormCloseQuery();  // a second call does nothing

    EXPECT_TRUE(program.ShuttingDown());
    EXPECT_FALSE(program.Server().Active());
    // Both time fields are the fixed clock as an OLE date: 38791 days plus 14.5 / 24 =
    // 0.6041666667 for 14:30.
    EXPECT_EQ(test::ReadFile(Obx() / "evnlog.dat"),
              "38791.6041666667\t38791.6041666667\t1\tOmbrix shutdown\r\n");
    Settings saved;
    LoadSets(saved);
    EXPECT_EQ(saved.Get, 42);
    // Only rules.dat and ipblock.dat are rewritten, with CRLF endings and without the dropped
    // entries. The two other block files are created, and whitelist.dat keeps its LF ending
    // untouched.
    EXPECT_EQ(test::ReadFile(Obx() / "rules.dat"),
              "R:keep\tx\t0000-00-00\r\nR:new\tx\t2006-03-16\r\n");
    EXPECT_EQ(test::ReadFile(Obx() / "ipblock.dat"), "");
    EXPECT_TRUE(std::filesystem::exists(Obx() / "subjblock.dat"));
    EXPECT_TRUE(std::filesystem::exists(Obx() / "emlblock.dat"));
    EXPECT_EQ(test::ReadFile(Obx() / "whitelist.dat"), "friend@example.com\n");  // not rewritten
}

// Another server already holds the port the settings name, next to a line that does not parse. The
// failure must be shown as a hint, a server error row and an event log entry, never as a box, and
// a later FormCreate retries the bind.
TEST_F(TMFTest, BindFailureIsToldAndLoggedWithoutABox) {
    Pop3Server taken(events);
    taken.SetBindings({{"127.0.0.1", 0}});
    ASSERT_TRUE(taken.Activate());
    // at(0) has an entry because taken's activation was asserted just above.
    const std::string where = "127.0.0.1:" + std::to_string(taken.BoundPorts().at(0));
    WriteSettings(where + "\r\n:notaport");

    ProgramState program(events);
    // A LOGVIEW string of 35 '1' characters, under which this bind failure entry is recorded.
    EventLog log(env.dataHome().string() + "/", std::string(35, '1'));
    SetEventLog(&log);
    program.FormCreate();
    EXPECT_FALSE(program.Listening());
    EXPECT_TRUE(port.boxes.empty());
    EXPECT_EQ(port.hints, Lines{"Ombrix could not bind a designated port."});
    // The row holds the clock time, the address that failed, an empty field, the message, and
    // "Code:" with nothing after it.
    EXPECT_EQ(port.serverErrors,
              Lines{"14:30:00\t" + where + "\t\tOmbrix could not bind a designated port.\tCode:"});
    // BindFailure is the message followed by the address; it is emptied by the next bind that
    // succeeds.
    EXPECT_EQ(program.BindFailure(), "Ombrix could not bind a designated port. " + where);
    EXPECT_EQ(test::ReadFile(Obx() / "evnlog.dat"),
              "38791.6041666667\t38791.6041666667\t8\tOmbrix could not bind a designated port. " +
                  where + "\r\n");

    // Set-up runs again once the port is free, and binds.
    taken.Deactivate();
    // After the port is freed, set-up runs again and binds. The error count stays at one, so a
    // success adds no row.
    program.FormCreate();
    EXPECT_TRUE(program.Listening());
    EXPECT_EQ(program.BindFailure(), "");
    EXPECT_EQ(port.serverErrors.size(), 1u);
}

TEST_F(TMFTest, SetUpMakesFoldersPrivateAndRemovesStaleTempFiles) {
    // With umask 022 new folders would get 0755, so any 0700 seen below comes from set-up itself.
    test::Umask umask(022);
    WriteSettings("127.0.0.1:0");
    // Folders an older version left open to others, and what a crash left behind.
    std::filesystem::create_directories(Obx() / "DATA");
    ::chmod(Obx().c_str(), 0755);
    ::chmod((Obx() / "DATA").c_str(), 0755);
    // Forks a child that exits at once and reaps it, so its pid belongs to no running process.
    // Temp files named "<name>.tmp.<pid>.<n>" with that pid count as left behind by a crash.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::vector<std::filesystem::path> stale = {
        Obx() / ("evnlog.dat.tmp." + dead + ".0"),
        Obx() / "DATA" / ("pop.example.com.bob.uidl.tmp." + dead + ".3"),
        Obx() / "tosend" / ("answer-0.tmp.tmp." + dead + ".1"),
        env.configHome() / "OBX" / ("registry.reg.tmp." + dead + ".2"),
    };
    for (const auto& p : stale) test::WriteFile(p, "half");
    // A temp file tagged with this process's own pid may still be being written, so set-up must
    // keep it.
    const auto mine =
        Obx() / "DATA" / ("pop.example.com.bob.del.tmp." + std::to_string(::getpid()) + ".0");
    test::WriteFile(mine, "being written");

    ::chmod((env.configHome() / "OBX").c_str(), 0755);

    ProgramState program(events);
    program.FormCreate();
    for (const auto& folder : {Obx(), Obx() / "DATA", Obx() / "claims", env.configHome() / "OBX"}) {
        EXPECT_EQ(test::ModeOf(folder), 0700u) << folder;
    }
    for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    EXPECT_TRUE(std::filesystem::exists(mine));

    // A fresh account: the data root too is made for the user alone.
    std::filesystem::remove_all(env.dataHome());
    program.FormCreate();
    for (const auto& folder : {env.dataHome(), Obx(), Obx() / "DATA", Obx() / "claims"}) {
        EXPECT_EQ(test::ModeOf(folder), 0700u) << folder;
    }
}

// AddTrace writes only into an existing trace.txt and never creates it.
TEST_F(TMFTest, TraceOnlyIntoAnExistingFile) {
    WriteSettings("127.0.0.1:0");
    ProgramState program(events);
    program.FormCreate();
    program.AddTrace("STAT command from client");
    EXPECT_FALSE(std::filesystem::exists(Obx() / "trace.txt"));

    // The file is looked for once a second: a trace file made now counts from the next.
    test::WriteFile(Obx() / "trace.txt", "");
    // The file appeared within the second of the last look, so "not yet" is not written. After the
    // clock moves one second, the next call finds the file and writes.
    program.AddTrace("not yet");
    Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30, 1));
    program.AddTrace("STAT command from client");
    EXPECT_EQ(test::ReadFile(Obx() / "trace.txt"),
              "15.03.2006 14:30:01\tSTAT command from client\r\n");

    // Eight threads each write 50 lines, so 400 lines follow the first for 401 in all. Each line
    // must come out whole, never mixed with another.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&program] {
            for (int i = 0; i < 50; ++i) program.AddTrace(std::string(200, 'x'));
        });
    }
    for (auto& th : threads) th.join();
    const Lines lines = ReadLines(Obx() / "trace.txt");
    ASSERT_EQ(lines.size(), 401u);
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], "15.03.2006 14:30:01\t" + std::string(200, 'x'));
    }

    // Removed, it stays away from the next look on, though it was held open.
    std::filesystem::remove(Obx() / "trace.txt");
    Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30, 2));
    program.AddTrace("after removal");
    EXPECT_FALSE(std::filesystem::exists(Obx() / "trace.txt"));
}

// CR, LF and ESC in a client's text each become a space; a tab is kept. So "a\r\n15" becomes "a
// 15", and the text cannot start a new dated line or send a terminal control sequence.
TEST_F(TMFTest, TraceTextsFromClientsStayOnTheirLine) {
    WriteSettings("127.0.0.1:0");
    ProgramState program(events);
    program.FormCreate();
    test::WriteFile(Obx() / "trace.txt", "");
    program.AddTrace("Try connect to h login a\r\n15.03.2006 14:30:00\tforged\x1b[2J");
    EXPECT_EQ(test::ReadFile(Obx() / "trace.txt"),
              "15.03.2006 14:30:00\tTry connect to h login a  15.03.2006 14:30:00\tforged [2J\r\n");
}

// Four threads make 1000 increments each through ChangeSets. Any lost update would leave less than
// 4000. No set-up is needed for this.
TEST_F(TMFTest, CounterIncrementsFromSessionsAreNotLost) {
    ProgramState program(events);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&program] {
            for (int i = 0; i < 1000; ++i) program.ChangeSets([](Settings& s) { ++s.Get; });
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(program.Sets().Get, 4000);
}

// FilterLevel holds text where a number is read, so FormCreate throws RegistryError before the
// server is started.
TEST_F(TMFTest, UnreadableSettingsStopTheSetUp) {
    {
        FileRegistry reg(UserHiveFile());
        reg.WriteString(kSettingsKey, "FilterLevel", "high");
        reg.Flush();
    }
    ProgramState program(events);
    EXPECT_THROW(program.FormCreate(), RegistryError);
    EXPECT_FALSE(program.Server().Active());
}

}  // namespace
}  // namespace obx
