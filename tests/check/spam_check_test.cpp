#include "check/spam_check.h"

#include "check/account_state.h"
#include "check/mailbox.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "check_fakes.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

Lines Header(const std::string& from, const std::string& subject, const std::string& kind = "ham") {
    return {"From: " + from, "Subject: " + subject, "Kind: " + kind};
}

struct SpamCheck : ::testing::Test {
    test::TempEnv env;
    fs::path data = env.root() / "OBX" / "DATA";
    AccountFiles files{data, "pop.test", "alice"};
    ListStore lists;
    test::RecordingUpstream up;
    Settings stats;
    std::vector<std::pair<EventKind, std::string>> log;
    std::vector<std::pair<std::string, std::string>> answers;
    OleDate now = EncodeDateTime(2024, 3, 20, 12, 0, 0);
    CheckEnv cenv{MatchLists{lists, env.root() / "OBX", test::SimpleCheckLog}};

    Lines server;  // the upstream listing, "n id"
    Mailbox mbox;

    SpamCheck() {
        fs::create_directories(data);
        Clock::SetForTest(now);
        SetCurrentLocale(Locale{','});
        lists.Adopt(ListFile::Black, Lines{"ADDR: spam@bad.test\t" + FormatGeneral(now - 1, ',')});
        lists.Adopt(ListFile::Rules, Lines{"R77=kind:spam\t2\t0000-00-00"});
        up.headers = {{1, Header("a@ok.test", "one")},
                      {2, Header("spam@bad.test", "two")},
                      {3, Header("b@ok.test", "three")},
                      {4, Header("c@other.test", "four", "spam")},
                      {5, Header("d@ok.test", "five")}};
        cenv.parse = test::SimpleValues;
        up.listing = &server;
        cenv.changeSets = [this](const std::function<void(Settings&)>& f) { f(stats); };
        cenv.addLog = [this](EventKind k, const std::string& t) { log.emplace_back(k, t); };
        cenv.sendMess = [this](const std::string& a, const std::string& b) { answers.emplace_back(a, b); };
        Listing();
    }
    ~SpamCheck() override {
        Clock::Reset();
        SetCurrentLocale(Locale{});
    }
    void SetListing(const Lines& uidl, const Lines& size) {
        server = uidl;
        mbox = Mailbox::FromListings(size, uidl);
    }
    void Listing() {
        SetListing({"1 U1", "2 U2", "3 U3", "4 U4", "5 U5"},
                   {"1 100", "2 200", "3 300", "4 400", "5 500"});
    }
    // The client's view, the passed messages and a message's header record.
    Lines Uidl() const { return test::ClientUidl(mbox); }
    Lines Sizes() const { return test::ClientSizes(mbox); }
    Lines Passed() const { return test::PassedNumbers(mbox); }
    HeaderRecord& Rec(int number) { return mbox.ByNumber(number)->header; }
    bool RunCheck(int& n) { return RunLoginCheck(mbox, up, files, cenv, n); }
    // The connection came back after another client deleted U1: every other message
    // moved up by one, the mailbox renumbered as the session does it.
    void U1DeletedElsewhere() {
        server = {"1 U2", "2 U3", "3 U4", "4 U5"};
        mbox.Renumber({{"U2", 1}, {"U3", 2}, {"U4", 3}, {"U5", 4}});
        up.headers = {{1, Header("spam@bad.test", "two")},
                      {2, Header("b@ok.test", "three")},
                      {3, Header("c@other.test", "four", "spam")},
                      {4, Header("d@ok.test", "five")}};
    }
    // The connection comes back once (the second EnsureConnected) after U1 was deleted.
    void U1DeletedAtTheReconnection() {
        up.onEnsure = [this, ensured = 0]() mutable {
            if (++ensured == 2) U1DeletedElsewhere();
        };
    }
    bool Login(int& n) {
        Listing();
        return RunCheck(n);
    }
};

// The user's own rule, tried after the service's, stops a message and is named in the log.
TEST_F(SpamCheck, PersonalRuleStopsAndIsNamed) {
    lists.Adopt(ListFile::MyRules, Lines{"Ufive please;=([subject] contain \"fiv\")\t2\t0000-00-00",
                                         "Uhigh;=([subject] contain \"one\")\t3\t0000-00-00"});
    cenv.FilterLevel = 2;
    int n = -1;
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(Passed(), (Lines{"1", "3"}));
    bool named = false;
    for (const auto& [kind, text] : log)
        named = named || text == "From: d@ok.test, Subject: five , rules \xB9Ufive please";
    EXPECT_TRUE(named);
}

TEST_F(SpamCheck, SecondAndFourthStopped) {
    cenv.AnswerToSender = true;
    // Judging takes more than 1 ms here, so a NOOP keeps the upstream session alive.
    cenv.parse = [](const Lines& header) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return test::SimpleValues(header);
    };
    int n = -1;
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Uidl(), (Lines{"1 U1", "3 U3", "5 U5"}));
    EXPECT_EQ(Sizes(), (Lines{"1 100", "3 300", "5 500"}));
    EXPECT_EQ(mbox.Octets(), 900);
    EXPECT_EQ(Passed(), (Lines{"1", "3", "5"}));
    const std::string t = FormatGeneral(now, ',');
    EXPECT_EQ(t, "45371,5");
    EXPECT_EQ(ReadFile(files.Del()), "U2=" + t + "\t200\r\nU4=" + t + "\t400\r\n");
    EXPECT_EQ(ReadFile(files.Uidl()), "U1\r\nU3\r\nU5\r\n");
    EXPECT_EQ(ReadFile(files.Gry()), "");
    EXPECT_EQ(ReadFile(files.Hdr("U2")), "From: spam@bad.test\r\nSubject: two\r\nKind: ham\r\n");
    EXPECT_TRUE(fs::exists(files.Hdr("U4")));
    EXPECT_EQ(Rec(1).Subject, "!!!");

    const std::vector<std::pair<EventKind, std::string>> want{
        {EventKind::GetMail, "Get 3 messages from pop.test:alice"},
        {EventKind::GetMailDetail, "From: a@ok.test, Subject: one "},
        {EventKind::GetMailDetail, "From: b@ok.test, Subject: three "},
        {EventKind::GetMailDetail, "From: d@ok.test, Subject: five "},
        {EventKind::StopSpam, "Locked 2 messages as spam from pop.test:alice"},
        {EventKind::StopSpamDetail, "From: spam@bad.test, Subject: two , personal blacklist"},
        {EventKind::StopSpamDetail, "From: c@other.test, Subject: four , rules \xB9R7"}};
    EXPECT_EQ(log, want);
    EXPECT_EQ(stats.Get, 3);
    EXPECT_EQ(stats.TGets, 3);
    EXPECT_EQ(stats.Del, 2);
    EXPECT_EQ(stats.TDels, 2);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(up.Count("TOP"), 5);
    EXPECT_GE(up.Count("NOOP"), 1);

    // A second login with nothing new: no header, no log, files rewritten unchanged.
    const std::string del = ReadFile(files.Del()), uid = ReadFile(files.Uidl());
    up.sent.clear();
    log.clear();
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(up.Count("TOP"), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadFile(files.Del()), del);
    EXPECT_EQ(ReadFile(files.Uidl()), uid);
    EXPECT_EQ(Uidl(), (Lines{"1 U1", "3 U3", "5 U5"}));
    EXPECT_EQ(mbox.Octets(), 900);
}

TEST_F(SpamCheck, SummaryIsLoggedAsOneBatch) {
    std::vector<std::vector<std::pair<EventKind, std::string>>> batches;
    cenv.addLogBatch = [&](const std::vector<std::pair<EventKind, std::string>>& e) {
        batches.push_back(e);
    };
    int n = -1;
    ASSERT_TRUE(Login(n));
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 7u);
    EXPECT_EQ(batches[0][0],
              (std::pair<EventKind, std::string>{EventKind::GetMail, "Get 3 messages from pop.test:alice"}));
    EXPECT_EQ(batches[0][4].first, EventKind::StopSpam);
    EXPECT_EQ(batches[0][6].first, EventKind::StopSpamDetail);

    // Nothing new: no batch at all.
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(batches.size(), 1u);
}
TEST_F(SpamCheck, TrustAndLevels) {
    lists.Adopt(ListFile::White, Lines{"ADDR: a@ok.test"});
    cenv.SecCode = "XYZZY";
    up.headers[3] = Header("b@ok.test", "re: XYZZY hello");
    const struct {
        int level;
        Lines visible;
        int n;
    } cases[] = {
        {0, {"1 U1", "2 U2", "3 U3", "4 U4", "5 U5"}, 4},
        {1, {"1 U1", "3 U3", "4 U4", "5 U5"}, 3},
        {2, {"1 U1", "3 U3", "5 U5"}, 2},
        {4, {"1 U1", "3 U3"}, 1},  // only the white list and the code pass
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        fs::remove_all(data);
        fs::create_directories(data);
        cenv.FilterLevel = c.level;
        int n = -1;
        ASSERT_TRUE(Login(n));
        EXPECT_EQ(Uidl(), c.visible);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(Rec(1).Subject, "");     // white: no mark
        EXPECT_EQ(Rec(3).Subject, "!!!");  // code: trusted but marked
    }
}

TEST_F(SpamCheck, FailureJudgingOneMessageLetsItPass) {
    cenv.parse = [](const Lines& h) {
        if (h[0] == "From: c@other.test") throw std::runtime_error("bad header");
        return test::SimpleValues(h);
    };
    int n = 0;
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(Uidl(), (Lines{"1 U1", "3 U3", "4 U4", "5 U5"}));
    EXPECT_EQ(ReadFile(files.Uidl()), "U1\r\nU3\r\nU4\r\nU5\r\n");
    EXPECT_EQ(n, 3);
}

TEST_F(SpamCheck, HeaderThatCannotBeKeptDoesNotStop) {
    fs::create_directories(files.Hdr("U2"));  // a folder where the file should go
    int n = 0;
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(Uidl(), (Lines{"1 U1", "2 U2", "3 U3", "5 U5"}));
    EXPECT_EQ(ReadFile(files.Del()).find("U2="), std::string::npos);
}

TEST_F(SpamCheck, HeaderThatCannotBeReadPassesUncheckedOnce) {
    up.refuseTop = {2};  // the spam's header
    int n = 0;
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(Uidl(), (Lines{"1 U1", "2 U2", "3 U3", "5 U5"}));
    EXPECT_EQ(n, 3);  // not counted as passed: it was not judged
    EXPECT_EQ(Passed(), (Lines{"1", "3", "5"}));
    EXPECT_EQ(ReadFile(files.Uidl()), "U1\r\nU2\r\nU3\r\nU5\r\n");
    EXPECT_EQ(ReadFile(files.Del()).find("U2="), std::string::npos);
    EXPECT_EQ(log.front(),
              (std::pair<EventKind, std::string>{
                  EventKind::System,
                  "Message U2 from pop.test:alice passed unchecked: -ERR no such message"}));
    // Settled: the next login does not ask for it again.
    up.sent.clear();
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(up.Count("TOP"), 0);
}

TEST_F(SpamCheck, ServerGoneAfterAFailedHeaderSavesNothing) {
    up.refuseTop = {5};
    int ensured = 0;
    up.onEnsure = [&] {
        if (++ensured > 5) throw std::runtime_error("Connection refused");
    };
    int n = 0;
    EXPECT_THROW(Login(n), std::runtime_error);
    EXPECT_FALSE(fs::exists(files.Uidl()));
    EXPECT_TRUE(log.empty());
}

TEST_F(SpamCheck, FailedNoopCostsNoMessageItsCheck) {
    up.failNoop = true;
    cenv.parse = [](const Lines& header) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return test::SimpleValues(header);
    };
    int n = 0;
    ASSERT_TRUE(Login(n));
    EXPECT_GE(up.Count("NOOP"), 1);
    EXPECT_EQ(Uidl(), (Lines{"1 U1", "3 U3", "5 U5"}));
    EXPECT_NE(ReadFile(files.Del()).find("U4="), std::string::npos);
}

TEST_F(SpamCheck, IdsAreComparedExactly) {
    // Checked "u1" and stopped "u2" say nothing about "U1" and "U2".
    test::WriteFile(files.Uidl(), "u1\r\n");
    test::WriteFile(files.Del(), "u2=45000\t200\r\n");
    int n = 0;
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(up.Count("TOP"), 5);
    EXPECT_EQ(Uidl(), (Lines{"1 U1", "3 U3", "5 U5"}));
    EXPECT_EQ(ReadFile(files.Del()).substr(0, 17), "u2=45000\t200\r\nU2=");
}

TEST_F(SpamCheck, UnusableIdsPassUncheckedAndAreNeverWritten) {
    up.headers[2] = up.headers[3] = Header("spam@bad.test", "x");
    int n = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SetListing({"1 U1", "2 x=y", "3 c\rr", "4 U4", "5 t\tab"},
                   {"1 100", "2 200", "3 300", "4 400", "5 500"});
        log.clear();
        up.sent.clear();
        ASSERT_TRUE(RunCheck(n));
        EXPECT_EQ(Uidl(), (Lines{"1 U1", "2 x=y", "3 c\rr", "5 t\tab"}));
        EXPECT_EQ(up.Count("TOP"), round == 0 ? 2 : 0);
        EXPECT_EQ(ReadFile(files.Uidl()), "U1\r\n");
        EXPECT_EQ(ReadFile(files.Del()).find("\r\n"), ReadFile(files.Del()).size() - 2);
        EXPECT_EQ(log.front(), (std::pair<EventKind, std::string>{
                                   EventKind::System,
                                   "3 messages from pop.test:alice passed unchecked: unusable "
                                   "unique ids"}));
    }
}

TEST_F(SpamCheck, AReconnectionBetweenHeadersRenumbers) {
    // After the first header the connection comes back; another client has deleted U1
    // meanwhile, so every other message moved up by one.
    U1DeletedAtTheReconnection();
    int n = 0;
    ASSERT_TRUE(Login(n));
    EXPECT_EQ(up.Sent("TOP").front(), "TOP 1 0");
    EXPECT_EQ(up.Count("TOP 1 0"), 2);
    EXPECT_EQ(Uidl(), (Lines{"0 U1", "2 U3", "4 U5"}));
    EXPECT_EQ(ReadFile(files.Hdr("U2")), "From: spam@bad.test\r\nSubject: two\r\nKind: ham\r\n");
    EXPECT_NE(ReadFile(files.Del()).find("U4="), std::string::npos);
    EXPECT_EQ(Passed(), (Lines{"2", "4"}));
}

TEST_F(SpamCheck, APipelinedRunRenumbersAfterALostConnection) {
    // Headers 1 and 2 are in when the connection drops at the third; on the new one,
    // another client has deleted U1, so every other message moved up by one.
    up.pipelining = true;
    up.dropAtTop = {3};
    U1DeletedAtTheReconnection();
    int n = 0;
    ASSERT_TRUE(Login(n));
    // Keep-alives while the last headers are judged depend on the machine's speed.
    std::erase(up.sent, "NOOP");
    EXPECT_EQ(up.sent, (std::vector<std::string>{"UIDL 1", "TOP 1 0", "UIDL 2", "TOP 2 0",
                                                  "UIDL 3", "TOP 3 0", "UIDL 4", "TOP 4 0",
                                                  "UIDL 5", "TOP 5 0", "reconnect", "UIDL 3",
                                                  "TOP 3 0", "UIDL 4", "TOP 4 0"}));
    EXPECT_EQ(ReadFile(files.Hdr("U2")), "From: spam@bad.test\r\nSubject: two\r\nKind: ham\r\n");
    EXPECT_EQ(ReadFile(files.Hdr("U4")),
              "From: c@other.test\r\nSubject: four\r\nKind: spam\r\n");
    EXPECT_EQ(Uidl(), (Lines{"0 U1", "2 U3", "4 U5"}));
    EXPECT_EQ(Passed(), (Lines{"4"}));  // U1 has gone, U3 passed unchecked
}

TEST_F(SpamCheck, ReadingWaitsWhileTheJudgingIsFarBehind) {
    // The first header is slow to judge. Headers are read ahead of the judging only so far
    // (a large mailbox is never held twice in memory); the server is kept alive meanwhile,
    // and every message is still judged.
    constexpr int kCount = 700;
    up.headers.clear();
    for (int i = 1; i <= kCount; ++i) up.headers[i] = Header("p" + std::to_string(i) + "@ok.test", "h");
    up.pipelining = true;
    std::atomic<int> parsed{0};
    int read = 0, mostAhead = 0;
    up.onReadTop = [&] { mostAhead = std::max(mostAhead, ++read - parsed.load()); };
    cenv.parse = [&](const Lines& header) {
        if (parsed.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++parsed;
        return test::SimpleValues(header);
    };
    Lines fullUidl, fullSize;
    for (int i = 1; i <= kCount; ++i) {
        fullUidl.push_back(std::to_string(i) + " U" + std::to_string(i));
        fullSize.push_back(std::to_string(i) + " 10");
    }
    SetListing(fullUidl, fullSize);
    int n = 0;
    ASSERT_TRUE(RunCheck(n));
    EXPECT_EQ(n, kCount);
    EXPECT_EQ(parsed.load(), kCount);
    // 256 waiting for the judge, plus what was in flight when the asking stopped.
    EXPECT_GT(mostAhead, 64);
    EXPECT_LE(mostAhead, 256 + 64 + 1);
    EXPECT_GE(up.Count("NOOP"), 1);
}

// What a check leaves behind, for comparing two runs.
struct Outcome {
    int n = 0;
    Lines uidl, passed;
    std::string uidlFile, delFile;
    std::vector<std::pair<EventKind, std::string>> log;
    int get = 0, del = 0;
    bool operator==(const Outcome&) const = default;
};

TEST_F(SpamCheck, PipelinedAndOneByOneGiveTheSameResult) {
    // 150 messages: more than two windows of commands in flight; every third one spam.
    std::map<int, Lines> headers;
    for (int i = 1; i <= 150; ++i) {
        headers[i] = i % 3 == 0 ? Header("spam@bad.test", "s" + std::to_string(i))
                                : Header("p" + std::to_string(i) + "@ok.test", "h" + std::to_string(i));
    }
    struct Case {
        const char* name;
        std::set<int> refuse, drop;
    } cases[] = {{"all answered", {}, {}},
                 {"refusals", {2, 64, 65, 150}, {}},
                 {"connection lost twice", {7}, {40, 41}},
                 {"lost at the last header", {}, {150}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<bool, Outcome> outcome;
        for (const bool pipelining : {false, true}) {
            fs::remove_all(data);
            fs::create_directories(data);
            log.clear();
            stats = {};
            up.sent.clear();
            up.mostInFlight = 0;
            up.headers = headers;
            up.pipelining = pipelining;
            up.refuseTop = c.refuse;
            up.dropAtTop = c.drop;
            Lines uidl, size;
            for (int i = 1; i <= 150; ++i) {
                uidl.push_back(std::to_string(i) + " U" + std::to_string(i));
                size.push_back(std::to_string(i) + " 10");
            }
            SetListing(uidl, size);
            Outcome& o = outcome[pipelining];
            ASSERT_TRUE(RunCheck(o.n));
            o.uidl = Uidl();
            o.passed = Passed();
            o.uidlFile = ReadFile(files.Uidl());
            o.delFile = ReadFile(files.Del());
            o.log = log;
            o.get = stats.Get;
            o.del = stats.Del;
            EXPECT_EQ(up.Count("reconnect"), static_cast<int>(c.drop.size()));
            if (pipelining) {
                EXPECT_GT(up.mostInFlight, 1u);
                EXPECT_LE(up.mostInFlight, 64u);
            } else {
                EXPECT_EQ(up.mostInFlight, 1u);
            }
        }
        EXPECT_EQ(outcome[true], outcome[false]);
        // A header not read passes unchecked: neither counted as passed nor stopped.
        int unreadSpam = 0, unreadHam = 0;
        for (const auto& set : {c.refuse, c.drop}) {
            for (const int i : set) (i % 3 == 0 ? unreadSpam : unreadHam) += 1;
        }
        EXPECT_EQ(outcome[true].del, 50 - unreadSpam);
        EXPECT_EQ(outcome[true].get, 100 - unreadHam);
    }
}

TEST_F(SpamCheck, AnswersOutOfStepMoveNoHeader) {
    // A faulty server whose answers lose step with the commands, every time it is asked:
    // each case with commands sent ahead and one at a time. Without a tie between header
    // and message, a shifted header stops a ham in the spam's place (its ".hdr" holding
    // the spam's header) and passes the spam, and the preview shows and deletes by the
    // wrong header. What cannot be told passes unchecked; the rest is still judged.
    const auto top = [this](int n) { return up.Answer("TOP " + std::to_string(n) + " 0"); };
    const auto append = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    using Rewrite = std::function<Lines(const std::string&, Lines)>;
    struct Case {
        const char* name;
        Rewrite rewrite;
        std::set<std::string> unchecked;
    } cases[] = {
        {"extra answer",
         [&](const std::string& c, Lines a) { return c == "TOP 1 0" ? append(a, top(2)) : a; },
         {}},
        {"repeated answer",
         [&](const std::string& c, Lines a) { return c == "TOP 2 0" ? append(a, a) : a; },
         {}},
        {"missing answer",
         [&](const std::string& c, Lines a) { return c == "TOP 3 0" ? Lines{} : a; },
         {"U3"}},
        {"answer for another id",
         [&](const std::string& c, Lines a) {
             return c == "UIDL 3" ? Lines{"+OK 3 U4"} : c == "TOP 3 0" ? top(4) : a;
         },
         {"U3"}},
        {"answer for another number",
         [&](const std::string& c, Lines a) {
             return c == "UIDL 3" ? Lines{"+OK 4 U4"} : c == "TOP 3 0" ? top(4) : a;
         },
         {"U3"}},
    };
    const std::map<std::string, int> numberOf{{"U1", 1}, {"U2", 2}, {"U3", 3}, {"U4", 4}, {"U5", 5}};
    const std::map<int, Lines> headers = up.headers;
    for (const Case& c : cases) {
        for (const bool pipelining : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (pipelining ? ", pipelined" : ", one at a time"));
            fs::remove_all(data);
            fs::create_directories(data);
            log.clear();
            up.sent.clear();
            up.live = true;
            up.pipelining = pipelining;
            up.rewrite = c.rewrite;
            int n = 0;
            ASSERT_TRUE(Login(n));

            std::set<std::string> stopped, unchecked;
            for (const auto& line : SplitLines(ReadFile(files.Del()))) {
                const std::string id = line.substr(0, line.find('='));
                stopped.insert(id);
                // Its own header, no other.
                EXPECT_EQ(SplitLines(ReadFile(files.Hdr(id))), headers.at(numberOf.at(id))) << id;
            }
            for (const auto& [kind, text] : log) {
                if (text.find("passed unchecked") != std::string::npos)
                    unchecked.insert(text.substr(8, text.find(' ', 8) - 8));
            }
            EXPECT_EQ(unchecked, c.unchecked);
            std::set<std::string> wantStopped{"U2", "U4"};
            for (const auto& id : c.unchecked) wantStopped.erase(id);
            EXPECT_EQ(stopped, wantStopped);
            Lines wantPassed;
            for (const int k : {1, 3, 5}) {
                if (!c.unchecked.contains("U" + std::to_string(k))) wantPassed.push_back(std::to_string(k));
            }
            EXPECT_EQ(Passed(), wantPassed);
            // The preview lists the passed messages by these records, and deletes by number.
            for (const auto& p : Passed()) EXPECT_EQ(Rec(std::stoi(p)).HeaderLines(), headers.at(std::stoi(p))) << p;
        }
    }
}

TEST_F(SpamCheck, ShutdownStopsWithoutSaving) {
    cenv.shuttingDown = [] { return true; };
    int n = 0;
    EXPECT_FALSE(Login(n));
    EXPECT_FALSE(fs::exists(files.Uidl()));
    EXPECT_TRUE(log.empty());
}

TEST_F(SpamCheck, HighMessageNumbersHaveRecords) {
    up.headers = {{12345, Header("spam@bad.test", "x")}};
    SetListing({"12345 BIG"}, {"12345 10"});
    int n = 0;
    AccountState state(files);
    ASSERT_TRUE(CheckForSpam(mbox, state, up, cenv, n));
    EXPECT_TRUE(Uidl().empty());
    EXPECT_EQ(ReadFile(files.Hdr("BIG")), "From: spam@bad.test\r\nSubject: x\r\nKind: ham\r\n");
}

// Two sessions of one account at once, the second seeing a message the first does not:
// neither may drop the other's lines.
class SlowUpstream : public test::RecordingUpstream {
public:
    int delayMs = 0;
    Lines ReadTop(int n) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return RecordingUpstream::ReadTop(n);
    }
};

TEST_F(SpamCheck, ConcurrentSessionsLoseNoLine) {
    SlowUpstream upA, upB;
    upA.headers = up.headers;
    upB.headers = up.headers;
    upB.headers[6] = Header("spam@bad.test", "six");
    upA.delayMs = 10;  // the slower session would save last
    auto run = [&](SlowUpstream& u, int count) {
        Lines ul, sl;
        for (int i = 1; i <= count; ++i) {
            ul.push_back(std::to_string(i) + " U" + std::to_string(i));
            sl.push_back(std::to_string(i) + " " + std::to_string(i * 100));
        }
        Mailbox b = Mailbox::FromListings(sl, ul);
        CheckEnv e = cenv;
        int n = 0;
        RunLoginCheck(b, u, files, e, n);
    };
    std::thread b([&] { run(upB, 6); });
    std::thread a([&] { run(upA, 5); });
    a.join();
    b.join();
    const std::string del = ReadFile(files.Del());
    EXPECT_NE(del.find("U2="), std::string::npos);
    EXPECT_NE(del.find("U4="), std::string::npos);
    EXPECT_NE(del.find("U6="), std::string::npos) << del;
    EXPECT_EQ(ReadFile(files.Uidl()), "U1\r\nU3\r\nU5\r\n");
}

}  // namespace
}  // namespace obx
