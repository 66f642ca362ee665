/*
 * Tests the rule updater. It posts a request to the service and reads a "+OK" answer whose fourth
 * line is a stamp and whose later "letter:name=value" lines, up to an end marker, are merged into
 * the lists and written to disk. It then updates the settings and reports to a view. The fixture
 * gives the updater a ServiceEnv whose callbacks read and change one Settings value under a mutex,
 * count saves, and record log events and hints, while RecordingHttpClient answers from a queued
 * script. The cases cover merging, the request's form, retrying and giving up, scheduling by login
 * or timer, and logins that arrive together.
 */
#include "analysis/rule_update.h"

#include <gtest/gtest.h>

#include <thread>

#include "analysis/service_fakes.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::RecordingHttpClient;

// Keeps whatever the updater shows so the tests can compare it. Kinds lists each row's etype in
// arrival order, so a whole run can be checked as one sequence such as {1, 3, 4, 2, 7}.
class RecordingView : public RuleUpdateView {
public:
    bool IsVisible() const override { return visible; }
    void ClearRows() override { rows.clear(); }
    void AddRow(const RuleUpdateRow& row) override { rows.push_back(row); }
    void SetStatus(const std::string& text) override { status = text; }
    std::vector<int> Kinds() const {
        std::vector<int> k;
        for (const auto& r : rows) k.push_back(r.etype);
        return k;
    }
    // Starts hidden, so in tests that leave it false the updater also reports through the hint
    // callback (see the hints expected after a successful run).
    bool visible = false;
    std::vector<RuleUpdateRow> rows;
    std::string status;
};

// Builds a complete answer: "+OK", two filler lines, the stamp, each entry ended by CRLF, then the
// end marker. Answer({"R:a=1"}) gives
// "+OK\r\nline2\r\nline3\r\n777\r\nR:a=1\r\n<<<ENDOFRULES>>>\r\n".
std::string Answer(const std::vector<std::string>& entries, const std::string& stamp = "777") {
    std::string s = "+OK\r\nline2\r\nline3\r\n" + stamp + "\r\n";
    for (const auto& e : entries) s += e + "\r\n";
    return s + "<<<ENDOFRULES>>>\r\n";
}

class RuleUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed clock lets the tests compare LocalLastUpdate with Clock::Now() exactly.
        Clock::SetForTest(EncodeDateTime(2024, 5, 10, 12, 0, 0));
        fs::create_directories(Obx());
        // The email has capitals so the request test can see it lowered. The counters 4 and 2 are
        // nonzero so a success visibly resets them.
        sets.Email = "User@Example.COM";
        sets.ServerLastUpdate = "123";
        sets.TGets = 4;
        sets.TDels = 2;
        sets.UpdatePeriod = 1;
        sets.HTTPTimeOut = 5000;
        // An existing, empty rules.dat makes the request send the stored stamp; without the file
        // it asks with last=0.
        test::WriteFile(Obx() / "rules.dat", "");
    }
    // Restores the real clock so later tests are not pinned to the fixed time.
    void TearDown() override { Clock::Reset(); }

    fs::path Obx() const { return env.dataHome() / "OBX"; }

    // sets returns a copy and changeSets edits in place, both under setsMutex. The updater may run
    // on several threads at once, as in the concurrent-login test.
    ServiceEnv Env() {
        ServiceEnv e;
        e.lists = &lists;
        e.dataRoot = [this] { return env.dataHome(); };
        e.sets = [this] {
            std::lock_guard l(setsMutex);
            return sets;
        };
        e.changeSets = [this](const std::function<void(Settings&)>& f) {
            std::lock_guard l(setsMutex);
            f(sets);
        };
        // Saving only counts calls, so a test can check how many times settings were saved.
        e.saveSets = [this] { ++saves; };
        e.addLog = [this](EventKind kind, const std::string& text) { events.emplace_back(kind, text); };
        e.hint = [this](const std::string& text) { hints.push_back(text); };
        // Read on every call, so a test can flip shuttingDown before URule.
        e.shuttingDown = [this] { return shuttingDown; };
        e.serviceUrl = "http://svc.test";
        e.build = "1.3.0";
        return e;
    }

    test::TempEnv env;
    ListStore lists;
    std::mutex setsMutex;
    Settings sets;
    int saves = 0;
    bool shuttingDown = false;
    std::vector<std::pair<EventKind, std::string>> events;
    std::vector<std::string> hints;
    RecordingHttpClient http;
};

// Entry names compare without regard to letter case. "rKEEP1" replaces "Rkeep1" at its place, an
// empty value removes "RDROP1", and new names are appended. Comments, blank lines, unknown letters
// and lines without "=" are skipped. Six entries count here: Rnew1, rKEEP1, Rdrop1, i1, s1 and e1.
TEST_F(RuleUpdateTest, AppliesEntriesToTheirListsAndWritesTheFourFiles) {
    lists.Adopt(ListFile::Rules, Lines{"Rkeep1=old\t2\t0000-00-00", "RDROP1=x\t1\t0000-00-00"});
    lists.Adopt(ListFile::EmlBlock, Lines{"Espam=a@b.c\t2030-01-01"});
    http.Answer(Answer({
        "R:Rnew1=from-address=\"x\"\t2\t0000-00-00",
        "R:rKEEP1=changed\t3\t0000-00-00",  // same name, other letter case: replaced
        "R:Rdrop1=",                        // empty value: removed
        "I:i1=10.0.0.1\t2000-01-01",        // stored even though long expired
        "S:s1=buyviagra\t0000-00-00",
        "E:e1=x@y.z\t0000-00-00",
        "# a comment",
        "",
        "X:ignored=1",
        "R:noequals",
    }));
    RecordingView view;
    RuleUpdater updater(Env(), http);
    updater.SetView(&view);

    // The generation must change so anything that caches indexed block lists knows to rebuild.
    const uint64_t generation = lists.BlockGeneration();
    EXPECT_EQ(updater.URule(), URuleOutcome::Applied);
    // The sessions' indexed block lists must see the change.
    EXPECT_NE(lists.BlockGeneration(), generation);

    EXPECT_EQ(lists.Copy(ListFile::Rules),
              (Lines{"rKEEP1=changed\t3\t0000-00-00", "Rnew1=from-address=\"x\"\t2\t0000-00-00"}));
    EXPECT_EQ(lists.Copy(ListFile::IpBlock), Lines{"i1=10.0.0.1\t2000-01-01"});
    EXPECT_EQ(lists.Copy(ListFile::SubjBlock), Lines{"s1=buyviagra\t0000-00-00"});
    EXPECT_EQ(lists.Copy(ListFile::EmlBlock),
              (Lines{"Espam=a@b.c\t2030-01-01", "e1=x@y.z\t0000-00-00"}));
    // Each stored line is written with a CRLF ending, the last one included.
    EXPECT_EQ(test::ReadFile(Obx() / "rules.dat"),
              "rKEEP1=changed\t3\t0000-00-00\r\nRnew1=from-address=\"x\"\t2\t0000-00-00\r\n");
    EXPECT_EQ(test::ReadFile(Obx() / "ipblock.dat"), "i1=10.0.0.1\t2000-01-01\r\n");
    EXPECT_EQ(test::ReadFile(Obx() / "subjblock.dat"), "s1=buyviagra\t0000-00-00\r\n");
    EXPECT_EQ(test::ReadFile(Obx() / "emlblock.dat"),
              "Espam=a@b.c\t2030-01-01\r\ne1=x@y.z\t0000-00-00\r\n");

    // On success the server's stamp is kept and both counters return to zero.
    EXPECT_EQ(sets.ServerLastUpdate, "777");
    EXPECT_EQ(sets.TGets, 0);
    EXPECT_EQ(sets.TDels, 0);
    EXPECT_EQ(saves, 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(EventKind::RulesUpdate, std::string("Received 6 new rule(s)")));
    // A successful run shows kinds 1, 3, 4, 2, 7. Row 3 carries the count text and row 4 the save
    // result.
    EXPECT_EQ(view.Kinds(), (std::vector<int>{1, 3, 4, 2, 7}));
    EXPECT_EQ(view.rows[3].capt, "Received 6 new rule(s)");
    EXPECT_EQ(view.rows[4].capt, "Save rules to disk - OK");
    EXPECT_EQ(view.rows[4].n, "5");
    EXPECT_EQ(view.status, "Received 6 new rule(s)");
    // Hints appear because the view is hidden: one when the check starts and one with the result.
    EXPECT_EQ(hints,
              (std::vector<std::string>{"Check server for new rules", "Received 6 new rule(s)"}));
}

// A "+OK" with no entries rewrites no file: rules.dat stays empty even though memory holds Rmem1,
// and ipblock.dat is never made. The stamp 900 is still taken and the counters are still reset.
TEST_F(RuleUpdateTest, OkWithoutEntriesLeavesFilesButTakesStampAndCounters) {
    lists.Adopt(ListFile::Rules, Lines{"Rmem1=x\t1\t0000-00-00"});
    http.Answer(Answer({"# nothing new"}, "900"));
    RecordingView view;
    view.visible = true;
    RuleUpdater updater(Env(), http);
    updater.SetView(&view);

    EXPECT_EQ(updater.URule(), URuleOutcome::NoNewRules);
    EXPECT_EQ(test::ReadFile(Obx() / "rules.dat"), "");
    EXPECT_FALSE(fs::exists(Obx() / "ipblock.dat"));
    EXPECT_EQ(sets.ServerLastUpdate, "900");
    EXPECT_EQ(sets.TGets, 0);
    EXPECT_EQ(sets.TDels, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(view.status, "No new rules");
    EXPECT_TRUE(hints.empty());  // the window is shown: no hint
}

TEST_F(RuleUpdateTest, RequestFollowsTheServiceConventions) {
    Locale comma;
    comma.decimalSeparator = ',';
    // A comma decimal separator shows that the random value follows the current locale. The test
    // asserts there is no '.' and parses with either separator.
    SetCurrentLocale(comma);
    sets.PROXYUse = true;
    sets.PROXYServer = "proxy.test";
    sets.PROXYPort = 3128;
    sets.PROXYAuth = true;
    sets.PROXYUser = "pu";
    sets.PROXYPass = "pp";
    http.Answer(Answer({}));
    RuleUpdater(Env(), http).URule();
    // Restored before the assertions, because a failing ASSERT returns early and would leave the
    // comma locale set for later tests.
    SetCurrentLocale(Locale{});

    ASSERT_EQ(http.requests.size(), 1u);
    const auto& r = http.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://svc.test/cgi-bin/updaterules2.cgi");
    // The email is lowered, last carries the stored stamp, and build and both counters are sent as
    // plain fields before a random value in [0, 1).
    const std::string prefix =
        "email=user@example.com&last=123&build=1.3.0&tgets=4&tdels=2&random=";
    ASSERT_EQ(r.body.substr(0, prefix.size()), prefix);
    const std::string random = r.body.substr(prefix.size());
    EXPECT_EQ(random.find('.'), std::string::npos);
    const double value = *ParseFloatEither(random);
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);

    EXPECT_EQ(r.options.userAgent, "Ombrix");
    EXPECT_TRUE(r.options.http10);
    using H = std::pair<std::string, std::string>;
    EXPECT_EQ(r.options.headers, (std::vector<H>{{"Content-Type", "text/html"},
                                                 {"Accept", "text/html, */*"},
                                                 {"Cache-Control", "no-cache"},
                                                 {"Connection", "Closed"}}));
    EXPECT_EQ(r.options.proxyHost, "proxy.test");
    EXPECT_EQ(r.options.proxyPort, 3128);
    EXPECT_TRUE(r.options.proxyBasicAuth);
    EXPECT_EQ(r.options.proxyUser, "pu");
    EXPECT_EQ(r.options.proxyPass, "pp");
    EXPECT_EQ(r.options.readTimeoutMs, 5000);
    // The total timeout is positive and no larger than HTTPTimeOut (5000 ms).
    EXPECT_GT(r.options.totalTimeoutMs, 0);
    EXPECT_LE(r.options.totalTimeoutMs, 5000);
    // Each attempt records the local time of the update, which drives TIMEX scheduling.
    EXPECT_EQ(sets.LocalLastUpdate, Clock::Now());
}

// Proxy host and port are set only when PROXYUse is on, and user, password and basic auth only
// when PROXYAuth is on as well. A stale proxyUser is cleared. Calling twice still leaves one
// "Connection" header, three headers in all. HTTPTimeOut 0 passes through as readTimeoutMs 0.
TEST(ConfigureHTTPTest, ProxyOnlyWhenUsedAndCredentialsOnlyWithAuth) {
    struct Case {
        const char* name;
        bool use, auth;
        std::string host, user;
        bool basic;
    } cases[] = {
        {"no proxy clears everything", false, true, "", "", false},
        {"proxy without auth", true, false, "p.test", "", false},
        {"proxy with auth", true, true, "p.test", "u", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.PROXYUse = c.use;
        s.PROXYAuth = c.auth;
        s.PROXYServer = "p.test";
        s.PROXYPort = 8080;
        s.PROXYUser = "u";
        s.PROXYPass = "pw";
        s.HTTPTimeOut = 0;
        HttpOptions http = ServiceHttpOptions(kAgentClaims);
        http.proxyUser = "stale";
        ConfigureHTTP(http, s);
        ConfigureHTTP(http, s);  // twice: still one "Connection" header
        EXPECT_EQ(http.proxyHost, c.host);
        EXPECT_EQ(http.proxyUser, c.user);
        EXPECT_EQ(http.proxyPass, c.auth && c.use ? "pw" : "");
        EXPECT_EQ(http.proxyBasicAuth, c.basic);
        EXPECT_EQ(http.readTimeoutMs, 0);
        EXPECT_EQ(http.userAgent, "Veltmark");
        EXPECT_EQ(http.headers.back(),
                  std::make_pair(std::string("Connection"), std::string("Closed")));
        EXPECT_EQ(http.headers.size(), 3u);
    }
}

// Transfer errors and HTTP 500 count as failures and are retried until three posts have failed.
// Busy answers are counted apart, and the second one ends the run with a kind-6 row. So Fail,
// Busy, Fail, Busy makes four posts. An answer with no end marker is retried up to three posts and
// then gives Incomplete. Any other status stops after the first post.
TEST_F(RuleUpdateTest, RetriesAndGivesUpAsTheAnswersSay) {
    enum Step { Fail, Busy, Short, Ok, Other, Http500 };
    struct Case {
        const char* name;
        std::vector<Step> script;
        URuleOutcome outcome;
        size_t posts;
        bool busyRow;
    } cases[] = {
        {"three failures end silently", {Fail, Fail, Fail, Ok}, URuleOutcome::Failed, 3, false},
        {"an HTTP error is a failure", {Http500, Http500, Http500}, URuleOutcome::Failed, 3, false},
        {"two failures then success", {Fail, Http500, Ok}, URuleOutcome::Applied, 3, false},
        {"busy twice ends with a row", {Busy, Busy, Ok}, URuleOutcome::Busy, 2, true},
        {"busy once then success", {Busy, Ok}, URuleOutcome::Applied, 2, false},
        {"incomplete answers are retried", {Short, Short, Ok}, URuleOutcome::Applied, 3, false},
        {"incomplete answers in the end give up",
         {Short, Short, Short, Ok},
         URuleOutcome::Incomplete,
         3,
         false},
        {"mixed failures and busy", {Fail, Busy, Fail, Busy}, URuleOutcome::Busy, 4, true},
        {"another status ends at once", {Other, Ok}, URuleOutcome::Rejected, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.requests.clear();
        http.script.clear();
        for (Step s : c.script) {
            switch (s) {
                case Fail:
                    http.Fail();
                    break;
                case Busy:
                    http.Answer("-BUSY\r\n<<<ENDOFRULES>>>\r\n");
                    break;
                case Short:
                    http.Answer("+OK\r\nx\r\ny\r\n5\r\nR:Rcut1=a\t1\t0000-00-00\r\n");
                    break;
                case Ok:
                    http.Answer(Answer({"R:Rok1=a\t1\t0000-00-00"}));
                    break;
                case Other:
                    http.Answer("-ERR no\r\n<<<ENDOFRULES>>>\r\n");
                    break;
                case Http500:
                    http.Answer(Answer({"R:Rbad1=a\t1\t0000-00-00"}), 500);
                    break;
            }
        }
        // The rules list is emptied for each case so the final size check sees only this case's
        // merge.
        lists.Adopt(ListFile::Rules, {});
        RecordingView view;
        RuleUpdater updater(Env(), http);
        updater.SetView(&view);
        EXPECT_EQ(updater.URule(), c.outcome);
        EXPECT_EQ(http.requests.size(), c.posts);
        const auto kinds = view.Kinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 6), c.busyRow ? 1 : 0);
        // Only Applied merges the one entry. An Incomplete run does not apply the partial "Rcut1".
        EXPECT_EQ(lists.Copy(ListFile::Rules).size(), c.outcome == URuleOutcome::Applied ? 1u : 0u);
    }
}

// Without rules.dat the request asks from stamp 0, even though settings hold "123".
TEST_F(RuleUpdateTest, MissingRulesFileAsksForEverything) {
    fs::remove(Obx() / "rules.dat");
    http.Answer(Answer({}));
    RuleUpdater(Env(), http).URule();
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_NE(http.requests[0].body.find("&last=0&"), std::string::npos);
}

// A "+OK" answer too short to hold a stamp keeps "123" but still resets TGets.
TEST_F(RuleUpdateTest, ShortOkAnswerKeepsTheStamp) {
    http.Answer("+OK\r\n<<<ENDOFRULES>>>\r\n");
    EXPECT_EQ(RuleUpdater(Env(), http).URule(), URuleOutcome::NoNewRules);
    EXPECT_EQ(sets.ServerLastUpdate, "123");
    EXPECT_EQ(sets.TGets, 0);
}

// With shutdown under way, URule returns at once and posts nothing.
TEST_F(RuleUpdateTest, ShuttingDownSendsNothing) {
    shuttingDown = true;
    http.Answer(Answer({}));
    EXPECT_EQ(RuleUpdater(Env(), http).URule(), URuleOutcome::ShuttingDown);
    EXPECT_TRUE(http.requests.empty());
}

// HTTPTimeOut 0 leaves reads unbounded, but the whole update is still bounded by a positive total
// no larger than kDefaultBoundMs.
TEST_F(RuleUpdateTest, UnboundedTimeOutStillBoundsTheUpdate) {
    sets.HTTPTimeOut = 0;
    http.Answer(Answer({}));
    RuleUpdater(Env(), http).URule();
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].options.readTimeoutMs, 0);
    EXPECT_GT(http.requests[0].options.totalTimeoutMs, 0);
    EXPECT_LE(http.requests[0].options.totalTimeoutMs, RuleUpdater::kDefaultBoundMs);
}

// TIMEX adds a period to LocalLastUpdate in days. Periods 0 to 8 map to 5, 10, 30, 60, 120, 180,
// 360, 720 and 1440 minutes, and any other period adds nothing. With period 3, the next update
// falls 60/1440 ≈ 0.0417 days after the last one.
TEST(TimexTest, PeriodFollowsUpdatePeriod) {
    const OleDate last = EncodeDateTime(2024, 1, 1, 0, 0, 0);
    struct Case {
        int period;
        double minutes;
    } cases[] = {{0, 5},   {1, 10},  {2, 30},   {3, 60}, {4, 120}, {5, 180},
                 {6, 360}, {7, 720}, {8, 1440}, {9, 0},  {20, 0},  {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        Settings s;
        s.LocalLastUpdate = last;
        s.UpdatePeriod = c.period;
        EXPECT_NEAR(TIMEX(s), last + c.minutes / 1440.0, 1e-9);
    }
}

// A login updates only outside timer mode, and only once Now has reached TIMEX. With period 1 (10
// minutes), 11 minutes ago is due and 9 minutes ago is not. An unknown period adds no delay, so
// 0.01 minutes is enough.
TEST_F(RuleUpdateTest, LoginRunsOnlyWhenDueAndNotInTimerMode) {
    const OleDate now = Clock::Now();
    struct Case {
        const char* name;
        bool timerMode;
        double lastAgoMinutes;
        int period;
        bool runs;
    } cases[] = {
        {"due", false, 11, 1, true},
        {"not yet due", false, 9, 1, false},
        {"timer mode leaves logins alone", true, 11, 1, false},
        {"one day period, more than a day ago", false, 1441, 8, true},
        {"unknown period: due once time moved on", false, 0.01, 20, true},
        {"never updated", false, -1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.requests.clear();
        http.Answer(Answer({}));
        sets.UpdateBeforeEveryTime = c.timerMode;
        sets.UpdatePeriod = c.period;
        // A negative value marks "never updated" and stores 0.
        sets.LocalLastUpdate = c.lastAgoMinutes < 0 ? 0 : now - c.lastAgoMinutes / 1440.0;
        RuleUpdater updater(Env(), http);
        EXPECT_EQ(updater.UpdateAtLogin(), c.runs);
        EXPECT_EQ(http.requests.size(), c.runs ? 1u : 0u);
        // Drops the answer left unused when no update ran, so each case starts with exactly one.
        http.script.clear();
    }
}

// The settings are read on each call, so changing them after building the updater takes effect.
// The second timer call is false because the first run moved LocalLastUpdate to now.
TEST_F(RuleUpdateTest, TimerRunsOnlyInTimerModeWhenDue) {
    sets.LocalLastUpdate = 0;
    RuleUpdater updater(Env(), http);
    sets.UpdateBeforeEveryTime = false;
    EXPECT_FALSE(updater.UpdateOnTimer());
    sets.UpdateBeforeEveryTime = true;
    http.Answer(Answer({}));
    EXPECT_TRUE(updater.UpdateOnTimer());
    EXPECT_FALSE(updater.UpdateOnTimer());  // LocalLastUpdate moved on
    EXPECT_EQ(http.requests.size(), 1u);
}

// Four answers are queued, so extra posts would have succeeded. A single request therefore shows
// that the logins did not each run an update.
TEST_F(RuleUpdateTest, LoginsArrivingTogetherRunOneUpdate) {
    sets.LocalLastUpdate = 0;
    for (int i = 0; i < 4; ++i) http.Answer(Answer({"R:Rx1=a\t1\t0000-00-00"}));
    RuleUpdater updater(Env(), http);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { updater.UpdateAtLogin(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(http.requests.size(), 1u);
}

}  // namespace
}  // namespace obx
