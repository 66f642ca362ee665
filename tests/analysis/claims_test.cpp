/*
 * Tests the claim sender from end to end. ClaimBody turns a claim's name=value lines into a POST
 * body, and Rfc822DateToLocal reads mail dates. ClaimsMonitor::Run scans the claims folder, posts
 * each claim through a recording HTTP client, deletes the accepted ones and then sends queued
 * answers through a recording SMTP client. The ClaimsTest fixture fixes the clock and points
 * SpamFolder at a temporary folder. It also routes every ServiceEnv and ClaimHooks callback into
 * fields, so each test queues HTTP answers, runs a freshly made monitor and reads back what it
 * did. The later tests cover blacklist writing, claim naming, the message check and the default
 * hooks that read real files.
 */
#include "analysis/claims.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

#include "analysis/service_fakes.h"
#include "platform/local_time.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::RecordingHttpClient;
using test::RecordingSmtpClient;

// Percent-encoding of everything but ASCII letters and digits, as the service expects.
std::string Tran(const std::string& s) {
    // Each byte that is not kept becomes '%' plus two upper-case hex digits, high nibble first:
    // '-' (0x2D) gives "%2D" and ' ' gives "%20".
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // The c < 0x80 test keeps every high byte encoded, whatever the current locale's isalnum
        // says about it.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST(ClaimBodyTest, EveryValueLineBecomesAParamField) {
    // The third line repeats its own name inside the value, and the last line has an empty value;
    // both show how odd lines reach the body.
    const Lines values = {"date=Tue, 14 May 2024 09:30:00 +0200", "from-address=a-b@x.test",
                          "subject=subject=odd value", "x-empty="};
    // The rand field is the OLE date written with the given separator: 14:30 is 14.5/24 =
    // 0.6041666667 of a day, which the expected text prints as ",6041666667".
    const std::string body =
        ClaimBody(values, "Me@Home.TEST", EncodeDateTime(2006, 3, 15, 14, 30), ',', Tran);
    // Each line becomes "PARAM" plus its name, '=' and the encoded value, joined by '&'. For the
    // third line only "odd value" reaches the body. The email is appended as given, without
    // encoding or lower-casing.
    EXPECT_EQ(body,
              "PARAMdate=Tue%2C%2014%20May%202024%2009%3A30%3A00%20%2B0200&"
              "PARAMfrom-address=a%2Db%40x%2Etest&"
              "PARAMsubject=odd%20value&"
              "PARAMx-empty=&"
              "email=Me@Home.TEST&rand=38791,6041666667");
}

TEST(ClaimBodyTest, UnreadableClaimSendsOnlyEmailAndRand) {
    // With no value lines the body starts directly at "email=", and a '.' separator prints 2.5
    // unchanged.
    EXPECT_EQ(ClaimBody({}, "e", 2.5, '.', Tran), "email=e&rand=2.5");
}

TEST(Rfc822DateTest, ReadsZonesAndForms) {
    // 2024-05-14 07:30:00 UTC
    const int64_t kUtc = 1715671800;
    struct Case {
        const char* text;
        std::optional<int64_t> utc;
    } cases[] = {
        {"Tue, 14 May 2024 09:30:00 +0200", kUtc},
        {"14 May 2024 07:30:00 GMT", kUtc},
        {"Tue, 14 May 2024 03:30:00 EDT", kUtc},
        {"Tue, 14 May 24 02:30 -0500", kUtc},
        {"Tue,  14 May 2024 07:30:00 +0000 (UTC)", kUtc},
        {"Tue, 14 Foo 2024 07:30:00 +0000", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Tue, 14 May 2024 7h30 +0000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = Rfc822DateToLocal(c.text);
        ASSERT_EQ(got.has_value(), c.utc.has_value());
        if (got) {
            // The result is a local OLE date, so the UTC seconds are run through UnixToLocal
            // before the comparison, within 1e-7 of a day.
            EXPECT_NEAR(*got, UnixToLocal(*c.utc), 1e-7);
        }
    }
}

class ClaimsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The frozen clock makes DateDaysAgo and the freshness check give the same answers on
        // every run.
        Clock::SetForTest(EncodeDateTime(2024, 5, 14, 12, 0, 0));
        // Without a trailing separator, the monitor has to join the folder and each file name
        // itself.
        sets.SpamFolder = (env.root() / "claims").string();  // no trailing separator
        sets.Email = "Me@Home.test";
        sets.ClaimToBlackList = true;
        fs::create_directories(env.root() / "claims");
        fs::create_directories(env.dataHome() / "OBX");
    }
    void TearDown() override { Clock::Reset(); }

    fs::path Claim(const std::string& name, Lines values) {
        const fs::path p = env.root() / "claims" / name;
        test::WriteFile(p, "header of " + name + "\r\n");
        parsed[p.filename().string()] = std::move(values);
        return p;
    }

    // Each call builds a new monitor over the same fixture fields, so counters, queued answers and
    // the parsed map carry over between calls in one test.
    ClaimsMonitor Make() {
        ServiceEnv e;
        e.lists = &lists;
        e.dataRoot = [this] { return env.dataHome(); };
        e.sets = [this] { return sets; };
        e.changeSets = [this](const std::function<void(Settings&)>& f) { f(sets); };
        // Saving only counts calls, and sleep only adds up milliseconds, so a run never waits.
        e.saveSets = [this] { ++saves; };
        e.addLog = [this](EventKind k, const std::string& t) { events.emplace_back(k, t); };
        e.hint = [this](const std::string& t) { hints.push_back(t); };
        e.shuttingDown = [] { return false; };
        e.serviceUrl = "http://svc.test";
        ClaimHooks h;
        h.loadValues = [this](const fs::path& p) { return parsed[p.filename().string()]; };
        h.httpTran = Tran;
        h.addToBlackList = [this](const std::string& a) { blacklisted.push_back(a); };
        h.sleep = [this](int ms) { slept += ms; };
        h.learnSpam = [this](const fs::path& p) { learned.push_back(p.filename().string()); };
        return ClaimsMonitor(std::move(e), std::move(h), http, smtp);
    }

    std::string DateDaysAgo(double days) const {
        // DecodeDateTime splits the OLE date; subtracting whole days moves back by that many days
        // at the frozen noon.
        const auto p = DecodeDateTime(Clock::Now() - days);
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char buf[64];
        // Local time: no zone offset applies on this side.
        std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d", p.day, months[p.month - 1],
                      p.year, p.hour, p.minute, p.second);
        return buf;
    }

    test::TempEnv env;
    ListStore lists;
    Settings sets;
    int saves = 0;
    int slept = 0;
    std::map<std::string, Lines> parsed;
    std::vector<std::pair<EventKind, std::string>> events;
    std::vector<std::string> hints;
    std::vector<std::string> blacklisted;
    std::vector<std::string> learned;
    RecordingHttpClient http;
    RecordingSmtpClient smtp;
};

TEST_F(ClaimsTest, AcceptedClaimIsDeletedAndCounted) {
    const auto a = Claim("a.eml", {"from-address=spam@bad.test"});
    // The upper-case ".EML" extension still counts as a claim, while "note.txt" is ignored and
    // left in place.
    const auto b = Claim("b.EML", {"subject=x"});
    test::WriteFile(env.root() / "claims" / "note.txt", "not a claim");
    // Answers are consumed in order, one per post; the first shows that only the leading "+OK"
    // line matters.
    http.Answer("+OK\r\nthanks\r\n");
    http.Answer("+OK");

    const auto run = Make().Run();

    EXPECT_EQ(run.total, 2);
    EXPECT_EQ(run.accepted, 2);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(env.root() / "claims" / "note.txt"));
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(http.requests[0].url, "http://svc.test/cgi-bin/spamer.cgi");
    EXPECT_EQ(http.requests[0].options.userAgent, "Veltmark");
    // The body must begin with the encoded from-address, then the email and "rand=", whose value
    // depends on the clock.
    EXPECT_EQ(http.requests[0].body.rfind(
                  "PARAMfrom-address=spam%40bad%2Etest&email=Me@Home.test&rand=", 0),
              0u);
    // A hint is given before each post, counting from 1 up to the total.
    EXPECT_EQ(hints, (std::vector<std::string>{"Sending 1 claim from 2 to server",
                                               "Sending 2 claim from 2 to server"}));
    // The claim without a from-address still reaches the blacklist hook, with an empty string.
    EXPECT_EQ(blacklisted, (std::vector<std::string>{"spam@bad.test", ""}));
    EXPECT_EQ(learned, (std::vector<std::string>{"a.eml", "b.EML"}));  // each claim is spam
    EXPECT_EQ(events,
              (std::vector<std::pair<EventKind, std::string>>{{EventKind::SendReport, "Sended 2 message(s) as claim(s)"}}));
    // 200 ms in total over two posts; the monitor pauses through the sleep hook, never for real.
    EXPECT_EQ(slept, 200);
    // Two saves across the run; an empty run makes none (see EmptyFolderAndQueueChangeNothing).
    EXPECT_EQ(saves, 2);
}

TEST_F(ClaimsTest, PostsAreBoundedEvenWithoutTimeOut) {
    struct Case {
        int httpTimeOut;
        int readMs;
        bool bounded;
    } cases[] = {{0, 0, true}, {4000, 4000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.httpTimeOut);
        http.requests.clear();
        // The claim is written again on each pass, because the accepted one from the previous pass
        // was deleted.
        Claim("a.eml", {"subject=x"});
        sets.HTTPTimeOut = c.httpTimeOut;
        http.Answer("+OK");
        Make().Run();
        ASSERT_EQ(http.requests.size(), 1u);
        const HttpOptions& o = http.requests[0].options;
        EXPECT_EQ(o.readTimeoutMs, c.readMs);
        // Without a time-out a silent service would hold the main thread for good.
        EXPECT_EQ(o.totalTimeoutMs > 0, c.bounded);
    }
}

TEST_F(ClaimsTest, ClaimStaysAfterThreeRefusals) {
    // Written once: the first two cases leave it in place, and only the last case, which is
    // accepted, deletes it.
    const auto a = Claim("a.eml", {"from-address=x@y.test"});
    struct Case {
        const char* name;
        std::vector<int>
            script;  // 0 = transfer fails, 1 = "-ERR", 2 = HTTP 500 with "+OK", 3 = "+OK"
        size_t posts;
        bool accepted;
    } cases[] = {
        {"three refusals", {1, 1, 1, 3}, 3, false},
        {"errors of every kind", {0, 2, 1, 3}, 3, false},
        {"third attempt succeeds", {0, 1, 3}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.requests.clear();
        http.script.clear();
        events.clear();
        for (int s : c.script) {
            if (s == 0)
                http.Fail();
            if (s == 1)
                http.Answer("-ERR busy\r\n");
            if (s == 2)
                http.Answer("+OK\r\n", 500);
            if (s == 3)
                http.Answer("+OK\r\n");
        }
        const auto run = Make().Run();
        EXPECT_EQ(http.requests.size(), c.posts);
        EXPECT_EQ(run.accepted, c.accepted ? 1 : 0);
        EXPECT_EQ(fs::exists(a), !c.accepted);
        // The send report is logged only when a claim was accepted.
        EXPECT_EQ(events.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(ClaimsTest, ClaimsCounterCountsOnlyFreshSamples) {
    struct Case {
        const char* name;
        std::string date;
        int added;
    } cases[] = {
        {"one day old", DateDaysAgo(1), 1},
        {"three days old", DateDaysAgo(3), 0},
        {"no date", "", 0},
        {"unreadable date", "soon", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on each pass, because the fixture's settings carry over between runs.
        sets.Claims = 10;
        Claim("c.eml", {"date=" + c.date});
        http.Answer("+OK");
        Make().Run();
        EXPECT_EQ(sets.Claims, 10 + c.added);
    }
}

TEST_F(ClaimsTest, BlackListOnlyWhenAsked) {
    // With ClaimToBlackList off, the blacklist hook is never called, even for a claim that has a
    // sender.
    sets.ClaimToBlackList = false;
    Claim("a.eml", {"from-address=x@y.test"});
    http.Answer("+OK");
    Make().Run();
    EXPECT_TRUE(blacklisted.empty());
}

TEST_F(ClaimsTest, EmptyFolderAndQueueChangeNothing) {
    const auto run = Make().Run();
    EXPECT_EQ(run.total, 0);
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(smtp.mails.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(saves, 0);
}

TEST_F(ClaimsTest, UnsetClaimsFolderIsNeverTheRoot) {
    // An empty SpamFolder must give an empty folder path, so Run finds nothing rather than
    // scanning the root or the working folder.
    sets.SpamFolder.clear();
    EXPECT_TRUE(ClaimsFolder(sets).empty());
    EXPECT_EQ(Make().Run().total, 0);
}

TEST_F(ClaimsTest, QueuedAnswersFollowTheClaims) {
    Claim("a.eml", {});
    http.Answer("+OK");
    // A queued answer is a .mes file under OBX/tosend in the data home; Run sends it after the
    // claims are done.
    test::WriteFile(env.dataHome() / "OBX" / "tosend" / "1.mes",
                    "From: me@x.test\r\nTo: s@y.test\r\n\r\nbody\r\n");
    const auto run = Make().Run();
    EXPECT_EQ(run.answers.sent, 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, EventKind::SendReport);
    // The claim report is logged first, then one System event for the queued answer.
    EXPECT_EQ(events[1], std::make_pair(EventKind::System, std::string("Message for blocked user sent")));
}

}  // namespace
}  // namespace obx

namespace obx {
namespace {

TEST(ClaimBlackListTest, OneEntryPerSenderWrittenAsTheEditorWritesAndCopiedToMemory) {
    test::TempEnv env;
    // At 15:45 on this day the OLE date is 45426.65625, and new rows store only the whole-day
    // part, 45426.
    Clock::SetForTest(EncodeDateTime(2024, 5, 14, 15, 45, 0));
    const auto file = env.dataHome() / "OBX" / "blacklist.dat";
    // A list whose rows are out of order and whose first row has a fractional stamp, to show how
    // loaded rows are rewritten.
    test::WriteFile(file, "HOST: zeta.test\t45000,75\r\nADDR: b@x.test\t45001\r\n");
    ListStore lists;
    // The in-memory copy starts stale, so the final check proves it is replaced with what was
    // written to the file.
    lists.Adopt(ListFile::Black, Lines{"stale copy"});

    EXPECT_TRUE(AddClaimToBlackList(lists, env.dataHome(), "a@x.test"));
    EXPECT_FALSE(AddClaimToBlackList(lists, env.dataHome(), "a@x.test"));   // second claim
    // The match ignores the row's kind: an address equal to a HOST entry is a duplicate too.
    EXPECT_FALSE(AddClaimToBlackList(lists, env.dataHome(), "zeta.test"));  // any kind counts
    // A claim without From adds nothing, nor does a value that would break the line.
    EXPECT_FALSE(AddClaimToBlackList(lists, env.dataHome(), ""));
    EXPECT_FALSE(AddClaimToBlackList(lists, env.dataHome(), "c@x.test\t1\r\nHOST: ."));
    // The clock is reset before the reads, so the checks below cannot depend on it.
    Clock::Reset();

    // Loaded rows sorted, each new row after them, stamps back as whole days.
    const Lines expected = {"ADDR: b@x.test\t45001", "HOST: zeta.test\t45000",
                            "ADDR: a@x.test\t45426"};
    // Loaded rows come back sorted, with their stamps cut to whole days (45000,75 becomes 45000);
    // the only new row is appended after them.
    EXPECT_EQ(ReadLines(file), expected);
    EXPECT_EQ(lists.Copy(ListFile::Black), expected);
}

TEST(ClaimBlackListTest, AListThatCannotBeReadIsNotWrittenOver) {
    test::TempEnv env;
    const auto file = env.dataHome() / "OBX" / "blacklist.dat";
    // There, but not readable as a file (mode bits do not stop root).
    fs::create_directories(env.root() / "elsewhere");
    fs::create_directories(file.parent_path());
    // The list path is a symlink to a folder, so reading it fails even for root, for whom mode
    // bits alone would not.
    fs::create_directory_symlink(env.root() / "elsewhere", file);
    ListStore lists;
    lists.Adopt(ListFile::Black, Lines{"ADDR: kept@x.test\t45000"});
    // The add must fail without replacing the symlink and without touching the in-memory list.
    EXPECT_FALSE(AddClaimToBlackList(lists, env.dataHome(), "a@x.test"));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(lists.Copy(ListFile::Black), Lines{"ADDR: kept@x.test\t45000"});
}

// Every writer of claims names them here: the drop target by its two forms, the
// preview's Apply by the number as it stands; a taken name moves on to "-1", "-2", ...
TEST(ClaimNameTest, TheMomentInEachFormAndTheNextFreeNames) {
    // 45371.5625 is written three ways: Digits drops the separator, KeepDot keeps '.' only when
    // that is the separator and otherwise drops it, and AsNumber prints the given separator.
    const OleDate now = 45371.5625;
    struct Case {
        ClaimStamp stamp;
        char separator;
        const char* name;
    };
    const Case cases[] = {
        {ClaimStamp::Digits, ',', "453715625.eml"},
        {ClaimStamp::Digits, '.', "453715625.eml"},
        {ClaimStamp::KeepDot, ',', "453715625.eml"},
        {ClaimStamp::KeepDot, '.', "45371.5625.eml"},
        {ClaimStamp::AsNumber, ',', "45371,5625.eml"},
        {ClaimStamp::AsNumber, '.', "45371.5625.eml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaimName(now, c.separator, c.stamp), c.name);
    }
    // The counter goes before the extension, after a '-'.
    EXPECT_EQ(NthClaimName("45371.5625.eml", 2), "45371.5625-2.eml");

    test::TempEnv env;
    test::WriteFile(env.root() / "45371.5625.eml", "someone else's");
    // The plain name is already taken by a file this code did not write, so the next free name,
    // "-1", is used.
    const auto claim = WriteNewClaim(env.root(), "Subject: a\r\n", now, '.', ClaimStamp::KeepDot);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->filename(), "45371.5625-1.eml");
    // The other file's content must be unchanged: a new claim never writes over an existing file.
    EXPECT_EQ(test::ReadFile(env.root() / "45371.5625.eml"), "someone else's");
}

TEST(ClaimFileTest, WhatLooksLikeAMailMessage) {
    const struct {
        const char* name;
        std::string text;
        bool message;
    } cases[] = {
        {"From", "From: a@b.test\r\n\r\nbody", true},
        {"Received, LF only", "Received: from x by y\n", true},
        {"Message-ID, any case, blank before the colon", "message-id : <1@x>\r\n", true},
        {"Subject after other fields", "X-A: 1\r\nX-B: 2\r\nSubject: hi\r\n", true},
        {"blank lines before the header", "\r\n\r\nSubject: hi\r\n", true},
        {"a folded field's continuation is no field", "X-A: 1\r\n From: a@b.test\r\n", false},
        {"the field only in the body", "X-A: 1\r\n\r\nFrom: a@b.test\r\n", false},
        {"a name that only starts like one", "Subjects: hi\r\nFromage: x\r\n", false},
        {"key=value lines", "password=1\r\ntoken=2\r\n", false},
        {"nothing", "", false},
        {"zero bytes", std::string(4096, '\0'), false},
        {"the field past the first MiB",
         std::string(kClaimHeaderLimit, 'x') + "\r\nFrom: a@b.test\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksLikeMessage(c.text), c.message);
    }
}

TEST_F(ClaimsTest, OnlyRegularFilesOfTheFolderAreSent) {
    const fs::path secret = env.root() / "credentials";
    test::WriteFile(secret, "Subject: x\r\npassword=hunter2\r\n");
    // A symlink to a file outside the folder, a FIFO and a folder, all ending in .eml, sit next to
    // one real claim.
    fs::create_symlink(secret, env.root() / "claims" / "link.eml");
    ASSERT_EQ(::mkfifo((env.root() / "claims" / "pipe.eml").c_str(), 0600), 0);
    fs::create_directories(env.root() / "claims" / "folder.eml");
    Claim("real.eml", {"subject=x"});
    http.Answer("+OK");
    const auto run = Make().Run();
    // Only the regular file is counted and posted; the linked file's content must not appear in
    // any request.
    EXPECT_EQ(run.total, 1);
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].body.find("hunter2"), std::string::npos);
    // The symlink is neither followed nor removed.
    EXPECT_TRUE(fs::is_symlink(env.root() / "claims" / "link.eml"));
}

TEST(ClaimHooksTest, AHeaderWithNoLineEndIsReadNoFurtherThanItsFirstMiB) {
    test::TempEnv env;
    // 2 GiB made sparse: a Subject that never ends.
    const auto file = env.root() / "huge.eml";
    test::WriteFile(file, "Subject: x");
    // 2ull << 30 is 2 GiB. The file is extended by resize_file, so it is sparse, and its Subject
    // line never ends.
    fs::resize_file(file, 2ull << 30);
    ListStore lists;
    const ClaimHooks hooks = DefaultClaimHooks(lists, [&] { return env.dataHome(); });
    const Lines values = hooks.loadValues(file);
    size_t total = 0;
    for (const auto& v : values) total += v.size();
    // However long the file, the values read from it stay within eight times the header limit.
    EXPECT_LE(total, 8 * kClaimHeaderLimit);
}

TEST(ClaimHooksTest, ClaimFileIsReadThroughTheMessageModel) {
    test::TempEnv env;
    const auto file = env.root() / "c.eml";
    test::WriteFile(file, "From: Spam Er <Spammer@Bad.TEST>\r\nSubject: Hello\r\n\r\nbody\r\n");
    ListStore lists;
    const ClaimHooks hooks = DefaultClaimHooks(lists, [&] { return env.dataHome(); });
    const Lines values = hooks.loadValues(file);
    // The default hooks read the file through the message parser, so the from-address comes back
    // lower-cased and without the display name.
    EXPECT_NE(std::find(values.begin(), values.end(), "from-address=spammer@bad.test"),
              values.end());
    // A missing file gives no values instead of an error.
    EXPECT_TRUE(hooks.loadValues(env.root() / "missing.eml").empty());
    // The default transform encodes blanks, '-' and high bytes just as Tran above does.
    EXPECT_EQ(hooks.httpTran("a b-\xE0"), "a%20b%2D%E0");
}

}  // namespace
}  // namespace obx
