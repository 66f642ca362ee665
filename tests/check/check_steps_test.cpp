// The check's three steps one by one (fetch, judge, record), then one whole login.
#include <map>

#include <gtest/gtest.h>

#include "check/account_state.h"
#include "check/fetch_headers.h"
#include "check/judge_thread.h"
#include "check/mailbox.h"
#include "check/record_verdicts.h"
#include "check/spam_check.h"
#include "check_fakes.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The Kind line is what the rule "kind:spam" reads, so Header(addr, "spam") is stopped unless the
// white list admits the sender first.
Lines Header(const std::string& from, const std::string& kind = "ham") {
    return {"From: " + from, "Subject: s " + from, "Kind: " + kind};
}

// Takes each header as it comes, judging nothing.
struct CollectingSink : HeaderSink {
    // Each header is stored with the index of the record it belongs to, so a test can check the
    // pairing after FetchHeaders returns.
    std::vector<std::pair<size_t, Lines>> got;
    void Add(size_t record, Lines header) override { got.emplace_back(record, std::move(header)); }
    // Reporting nothing waiting and returning true at once means FetchHeaders never blocks on this
    // sink.
    size_t Waiting() const override { return 0; }
    bool WaitForAtMost(size_t, std::chrono::steady_clock::duration) override { return true; }
};

// Five messages numbered 1 to 5 with ids U1 to U5 and sizes 100 to 500. Record index i holds
// message i+1, so records {1, 3, 4} are messages 2, 4 and 5.
struct CheckSteps : ::testing::Test {
    test::TempEnv env;
    fs::path data = env.root() / "OBX" / "DATA";
    AccountFiles files{data, "pop.test", "alice"};
    ListStore lists;
    test::RecordingUpstream up;
    OleDate now = EncodeDateTime(2024, 3, 20, 12, 0, 0);
    CheckEnv cenv{MatchLists{lists, env.root() / "OBX", test::SimpleCheckLog}};
    Lines server{"1 U1", "2 U2", "3 U3", "4 U4", "5 U5"};
    Mailbox box = Mailbox::FromListings({"1 100", "2 200", "3 300", "4 400", "5 500"}, server);

    CheckSteps() {
        fs::create_directories(data);
        // The clock is pinned so that verdict times and ".del" lines equal now, which is 45371.5.
        Clock::SetForTest(now);
        // With ',' as the decimal separator, now is written as "45371,5" in ".del" lines. The
        // destructor restores the clock and the locale so later tests do not inherit them.
        SetCurrentLocale(Locale{','});
        lists.Adopt(ListFile::White, Lines{"ADDR: w@ok.test"});
        lists.Adopt(ListFile::Rules, Lines{"R11=kind:spam\t2\t0000-00-00"});
        cenv.parse = test::SimpleValues;
        // The upstream answers UIDL from this vector through a pointer, so reassigning server
        // later changes what the server reports.
        up.listing = &server;
        up.headers = {{1, Header("a@ok.test")},
                      {2, Header("b@bad.test", "spam")},
                      {3, Header("w@ok.test")},
                      {4, Header("d@ok.test")},
                      {5, Header("e@bad.test", "spam")}};
    }
    ~CheckSteps() override {
        Clock::Reset();
        SetCurrentLocale(Locale{});
    }
};

// Every header must reach the sink paired with the record it was fetched for, with or without
// pipelining. Each TOP is preceded by a UIDL for the same number.
TEST_F(CheckSteps, FetchTiesEachHeaderToItsRecord) {
    const struct {
        const char* name;
        bool pipelining;
        std::set<int> refuse;
        std::vector<std::string> sent;
        std::vector<size_t> got, unread;
    } cases[] = {
        {"one at a time", false, {}, {"UIDL 2", "TOP 2 0", "UIDL 4", "TOP 4 0", "UIDL 5", "TOP 5 0"},
         {1, 3, 4}, {}},
        {"pipelined", true, {}, {"UIDL 2", "TOP 2 0", "UIDL 4", "TOP 4 0", "UIDL 5", "TOP 5 0"},
         {1, 3, 4}, {}},
        {"a refused header", true, {4}, {"UIDL 2", "TOP 2 0", "UIDL 4", "TOP 4 0", "UIDL 5", "TOP 5 0"},
         {1, 4}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy per case, so the headers stored by one case do not carry into the next.
        Mailbox b = box;
        up.sent.clear();
        up.pipelining = c.pipelining;
        // Refusing TOP 4 hits record 3: it is reported in out.unread with one failure, and no
        // header is added for it.
        up.refuseTop = c.refuse;
        CollectingSink sink;
        KeepAlive alive(up);
        FetchOutcome out;
        ASSERT_TRUE(FetchHeaders(b, {1, 3, 4}, up, cenv, sink, alive, out));
        // NOOPs come from the keep-alive and their number depends on timing, so they are dropped
        // before comparing the command log.
        std::erase(up.sent, "NOOP");
        EXPECT_EQ(up.sent, c.sent);
        std::vector<size_t> got;
        for (const auto& [r, header] : sink.got) {
            got.push_back(r);
            // The header must equal the server's header for that record's upstream number and must
            // also be stored on the record itself.
            EXPECT_EQ(header, up.headers.at(b.Records()[r].number));
            EXPECT_EQ(b.Records()[r].header.HeaderLines(), header);
        }
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(std::vector<size_t>(out.unread.begin(), out.unread.end()), c.unread);
        EXPECT_EQ(out.failures.size(), c.unread.size());
    }
}

TEST_F(CheckSteps, FetchAsksByTheNumbersOfTheConnectionItRunsOn) {
    // The connection drops at the first of two TOPs sent ahead; on the new one U1 has
    // gone elsewhere. The header cut off passes unchecked, the one behind it is asked for
    // again by its new number.
    up.pipelining = true;
    up.dropAtTop = {2};
    // The counter sees each EnsureConnected call. On the second, the reconnect after the drop, the
    // server loses U1 and the others shift down one number, so U4 is now message 3.
    up.onEnsure = [this, ensured = 0]() mutable {
        if (++ensured == 2) {
            server = {"1 U2", "2 U3", "3 U4", "4 U5"};
            box.Renumber({{"U2", 1}, {"U3", 2}, {"U4", 3}, {"U5", 4}});
            up.headers = {{1, Header("b@bad.test", "spam")}, {3, Header("d@ok.test")}};
        }
    };
    CollectingSink sink;
    KeepAlive alive(up);
    FetchOutcome out;
    // Records 1 (U2, message 2) and 3 (U4, message 4) are asked for; TOP 2 and TOP 4 are in flight
    // together when the drop hits.
    ASSERT_TRUE(FetchHeaders(box, {1, 3}, up, cenv, sink, alive, out));
    std::erase(up.sent, "NOOP");
    EXPECT_EQ(up.sent, (std::vector<std::string>{"UIDL 2", "TOP 2 0", "UIDL 4", "TOP 4 0",
                                                  "reconnect", "UIDL 3", "TOP 3 0"}));
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].first, 3u);
    EXPECT_EQ(sink.got[0].second, Header("d@ok.test"));
    // Record 1's answer was cut off, so it is left unread rather than asked for again; only record
    // 3 is fetched again, as "TOP 3 0".
    EXPECT_EQ(out.unread, std::unordered_set<size_t>{1});
}

// Headers are judged by their own record index, apart from the order they were added. Take hands a
// result out once, and a parse that throws becomes an error text instead of a verdict.
TEST_F(CheckSteps, TheJudgeGivesOneVerdictPerRecord) {
    cenv.parse = [](const Lines& h) {
        if (h[0] == "From: broken") throw std::runtime_error("bad header");
        return test::SimpleValues(h);
    };
    JudgeThread judge(cenv);
    judge.Add(7, Header("a@ok.test"));
    judge.Add(2, Header("x@ok.test", "spam"));
    judge.Add(9, {"From: broken"});
    // A spam kind from a white-listed sender: the white list beats the rule, so the message is
    // marked white and not stopped.
    judge.Add(4, Header("w@ok.test", "spam"));
    // Waits up to ten seconds for the queue to drain to zero; true means every added header has
    // been judged.
    ASSERT_TRUE(judge.WaitForAtMost(0, std::chrono::seconds(10)));
    EXPECT_EQ(judge.Waiting(), 0u);
    const auto a = judge.Take(7), spam = judge.Take(2), broken = judge.Take(9), white = judge.Take(4);
    ASSERT_TRUE(a && spam && broken && white);
    EXPECT_FALSE(a->verdict.Stopped());
    EXPECT_EQ(a->fromAddress, "a@ok.test");
    EXPECT_EQ(spam->verdict.reason, "R1");
    EXPECT_EQ(broken->error, "bad header");
    EXPECT_TRUE(white->verdict.white);
    EXPECT_FALSE(white->verdict.Stopped());
    EXPECT_EQ(white->now, now);
    EXPECT_FALSE(judge.Take(7));  // once
    EXPECT_FALSE(judge.Take(1));  // never judged
}

// RecordVerdicts applies the judged results to the records and the state. A stopped message leaves
// the client's view, is appended to ".del" and gets its header file. An unread or failed record
// stays New but remains visible to the client.
TEST_F(CheckSteps, RecordKeepsEachVerdictOnItsRecord) {
    auto& r = box.Records();
    for (size_t i = 0; i < r.size(); ++i) r[i].header.SetLines(up.headers.at(static_cast<int>(i) + 1));
    std::map<size_t, Judged> verdicts;
    for (const size_t i : {0, 1, 2, 4}) verdicts[i] = JudgeHeader(r[i].header.HeaderLines(), cenv);
    // Record 4 has a verdict but with an error, so it must be handled like the unread record and
    // stay New.
    verdicts[4].error = "bad header";  // its judging failed
    const auto take = [&](size_t i) -> std::optional<Judged> {
        const auto at = verdicts.find(i);
        if (at == verdicts.end()) return std::nullopt;
        return at->second;
    };
    std::vector<std::string> statUpdates;
    Settings stats;
    // Counts calls, to show that the statistics are changed in one batch per check.
    cenv.changeSets = [&](const std::function<void(Settings&)>& f) {
        statUpdates.push_back("update");
        f(stats);
    };
    std::vector<std::pair<EventKind, std::string>> log;
    cenv.addLog = [&](EventKind k, const std::string& t) { log.emplace_back(k, t); };

    AccountState state(files);
    // An older stopped line must stay first, with the new one appended after it.
    state.stopped = {"OLD=45000\t1"};
    KeepAlive alive(up);
    CheckTally tally;
    // Record 3 (U4) was not read.
    ASSERT_TRUE(RecordVerdicts(box, state, {0, 1, 2, 3, 4}, {3}, take, cenv, alive, tally));
    // U2 was stopped and is gone from the client's listing; U4 and U5 stay although neither was
    // judged cleanly.
    EXPECT_EQ(test::ClientUidl(box), (Lines{"1 U1", "3 U3", "4 U4", "5 U5"}));
    EXPECT_EQ(r[1].state, MessageState::Stopped);
    EXPECT_EQ(r[1].reason, ", rules \xB9R1");
    EXPECT_EQ(r[0].state, MessageState::Passed);
    EXPECT_EQ(r[0].header.Subject, "!!!");
    EXPECT_EQ(r[2].header.Subject, "");  // the white list admitted it
    EXPECT_EQ(r[3].state, MessageState::New);
    EXPECT_EQ(r[4].state, MessageState::New);
    EXPECT_EQ(test::PassedNumbers(box), (Lines{"1", "3"}));
    // The new line is id, now written with ',', a TAB and the size: "U2=45371,5\t200".
    EXPECT_EQ(state.stopped, (Lines{"OLD=45000\t1", "U2=45371,5\t200"}));
    EXPECT_EQ(ReadFile(files.Hdr("U2")), "From: b@bad.test\r\nSubject: s b@bad.test\r\nKind: spam\r\n");
    // Two passed (records 0 and 2), one of them through the white list, and one stopped.
    EXPECT_EQ(tally.passed, 2);
    EXPECT_EQ(tally.white, 1);
    EXPECT_EQ(tally.stopped, 1);

    FetchOutcome fetched;
    // The TAB in the failure text becomes a blank in the System log line for U4.
    fetched.failures = {{3, "-ERR\tgone"}};
    RecordSummary(box, state, fetched, 0, tally, cenv);
    EXPECT_EQ(statUpdates.size(), 1u);  // once for the whole check
    // Get counts the passed messages (2) and TDels the stopped ones (1).
    EXPECT_EQ(stats.Get, 2);
    EXPECT_EQ(stats.TDels, 1);
    const std::vector<std::pair<EventKind, std::string>> want{
        {EventKind::System, "Message U4 from pop.test:alice passed unchecked: -ERR gone"},
        {EventKind::GetMail, "Get 2 messages from pop.test:alice"},
        {EventKind::GetMailDetail, "From: a@ok.test, Subject: s a@ok.test "},
        {EventKind::GetMailDetail, "From: w@ok.test, Subject: s w@ok.test "},
        {EventKind::StopSpam, "Locked 1 messages as spam from pop.test:alice"},
        {EventKind::StopSpamDetail, "From: b@bad.test, Subject: s b@bad.test , rules \xB9R1"}};
    EXPECT_EQ(log, want);
    // Everything in the client's view is settled, the message not read included.
    EXPECT_EQ(ReadFile(files.Uidl()), "U1\r\nU3\r\nU4\r\nU5\r\n");
    EXPECT_EQ(ReadFile(files.Del()), "OLD=45000\t1\r\nU2=45371,5\t200\r\n");
    EXPECT_EQ(ReadFile(files.Gry()), "");
}

// One login from the state files to the state files: what goes upstream, in order, and
// what the client and the files see after it.
TEST_F(CheckSteps, OneLoginTranscript) {
    // The stopped line for U3 is dated one day before now, so with DeleteAfter 3 it is kept and
    // its header file survives.
    cenv.DeleteAfter = 3;
    const std::string stopped = "U3=" + FormatGeneral(now - 1, ',') + "\t300\r\n";
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining);
        // Each pass starts from an empty data directory, so the first pass's results cannot leak
        // into the second.
        fs::remove_all(data);
        WriteFile(files.Uidl(), "U1\r\n");
        WriteFile(files.Del(), stopped);
        // ".todel" holds U5, so its DELE is sent before any header is fetched.
        WriteFile(files.Todel(), "U5\r\n");
        WriteFile(files.Hdr("U3"), "From: x\r\n");
        up.sent.clear();
        up.pipelining = pipelining;
        Mailbox b = box;
        int n = -1;
        // n receives the count of messages stopped in this login: here U2, so 1.
        ASSERT_TRUE(RunLoginCheck(b, up, files, cenv, n));
        std::erase(up.sent, "NOOP");
        // ".todel" first, then only the new messages: U1 is checked, U3 stopped.
        EXPECT_EQ(up.sent,
                  (std::vector<std::string>{"DELE 5", "UIDL 2", "TOP 2 0", "UIDL 4", "TOP 4 0"}));
        EXPECT_EQ(n, 1);
        EXPECT_EQ(test::ClientUidl(b), (Lines{"1 U1", "4 U4"}));
        // Two messages remain for the client, U1 (100) and U4 (400), so 500 bytes.
        EXPECT_EQ(b.StatLine(), "+OK 2 500");
        // U1 was already in ".uidl" and is not passed again; only U4 passed in this login.
        EXPECT_EQ(test::PassedNumbers(b), (Lines{"4"}));
        EXPECT_EQ(ReadFile(files.Uidl()), "U1\r\nU4\r\n");
        // The U3 line is kept and U2's line is appended, dated now.
        EXPECT_EQ(ReadFile(files.Del()), stopped + "U2=" + FormatGeneral(now, ',') + "\t200\r\n");
        EXPECT_TRUE(fs::exists(files.Hdr("U2")));
        EXPECT_TRUE(fs::exists(files.Hdr("U3")));
        EXPECT_FALSE(fs::exists(files.Todel()));

        // The next login, U5 deleted: nothing new, nothing to delete, nothing asked.
        up.sent.clear();
        // The second login sees U5 gone. U1 and U4 are in ".uidl" and U2 and U3 in ".del", so no
        // message is new and ".todel" no longer exists.
        Mailbox again = Mailbox::FromListings({"1 100", "2 200", "3 300", "4 400"},
                                              {"1 U1", "2 U2", "3 U3", "4 U4"});
        ASSERT_TRUE(RunLoginCheck(again, up, files, cenv, n));
        EXPECT_EQ(up.sent, std::vector<std::string>{});
        EXPECT_EQ(test::ClientUidl(again), (Lines{"1 U1", "4 U4"}));
        // Nothing was stopped this time, so n is reset to 0 rather than left at 1.
        EXPECT_EQ(n, 0);
    }
}

}  // namespace
}  // namespace obx
