/*
 * Tests the answer queue. SendMess writes an answer to a held sender as a .mes file in the tosend
 * folder, named by the clock's date value. SendQueuedAnswers sends each queued answer through an
 * SMTP client, logs an event and removes the file. The fixture pins the clock, fills the settings
 * and records events, and the recording client captures each send instead of connecting. The cases
 * cover the file layout, the signature line, unreadable files set aside, names made in one clock
 * tick, envelopes and options, failures and port defaults.
 */
#include "analysis/answer_queue.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <unistd.h>

#include "analysis/service_fakes.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/text_file.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::RecordingSmtpClient;

// The lines are split by bare CR, yet the written answer ends every line with CRLF, so the body is
// split and joined again. %email% becomes the user's own address, not the sender's.
const char* kDefaultBody =
    "Your message for %email% has been received and\r"
    "is being held by Ombrix. Could you please\r"
    "REPLY this letter so that owner of %email% can\r"
    "read your email?\r"
    "You will only have to do this once.";

class AnswerQueueTest : public ::testing::Test {
protected:
    // The clock is fixed so file names can be predicted: 14:30 is 14.5/24 ≈ 0.6041666667 of a day,
    // the fraction in the expected names.
    void SetUp() override {
        Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30, 0));
        fs::create_directories(env.dataHome() / "OBX");
        sets.AnswerBody = kDefaultBody;
        sets.SecCode = "4711";
        sets.Organization = "Home";
        sets.SMTPServer = "smtp.test";
    }
    // The locale is reset because one test switches the decimal separator to a comma.
    void TearDown() override {
        Clock::Reset();
        SetCurrentLocale(Locale{});
    }
    fs::path Queue() const { return env.dataHome() / "OBX" / "tosend"; }
    std::vector<std::string> QueueNames() const {
        std::vector<std::string> names;
        // Sorted so that comparisons do not depend on directory order.
        for (const auto& e : fs::directory_iterator(Queue())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempEnv env;
    Settings sets;
    std::vector<std::pair<EventKind, std::string>> events;
    std::function<void(EventKind, const std::string&)> log = [this](EventKind k, const std::string& t) {
        events.emplace_back(k, t);
    };
};

TEST_F(AnswerQueueTest, AnswerFileHoldsTheFixedLinesAndTheBody) {
    const auto path = SendMess(env.dataHome(), sets, "spammer@bad.test", "me@home.test");
    ASSERT_TRUE(path);
    // The name is the pinned clock value followed by ".mes".
    EXPECT_EQ(path->filename(), "38791.6041666667.mes");
    // Nine header lines including the blank one, five body lines, the separator and the signature:
    // 16 lines, as the concurrency test counts.
    EXPECT_EQ(test::ReadFile(*path),
              "From: me@home.test\r\n"
              "X-Mailer: Ombrix\r\n"
              "Reply-To: me@home.test\r\n"
              "Organization: Home\r\n"
              "X-Priority: 3 (Normal)\r\n"
              "To: spammer@bad.test\r\n"
              "Subject: OBX - No change subject 4711\r\n"
              "Content-Type: text/plain;\r\n"
              "\r\n"
              "Your message for me@home.test has been received and\r\n"
              "is being held by Ombrix. Could you please\r\n"
              "REPLY this letter so that owner of me@home.test can\r\n"
              "read your email?\r\n"
              "You will only have to do this once.\r\n"
              "----------------------------------\r\n"
              "Ombrix\r\n");
}

// Two body lines give 9 header lines + 2 + separator + signature = 13. An empty sender leaves "To:
// " bare, and each %email% is replaced, including two in a row.
TEST_F(AnswerQueueTest, BodyWithoutPlaceholderAndSenderWithoutAddress) {
    sets.AnswerBody = "Held.\r\nBye %email%%email%";
    sets.SoftPage = "site";
    const auto lines = AnswerLines(sets, "", "me@x.test");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[5], "To: ");
    EXPECT_EQ(lines[9], "Held.");
    EXPECT_EQ(lines[10], "Bye me@x.testme@x.test");
    EXPECT_EQ(lines[12], "Ombrix - site");
}

// What reaches the stranger names a page only when the user set one.
TEST_F(AnswerQueueTest, SignatureNamesThePageOnlyWhenOneIsSet) {
    // With no page set, the signature is the bare name, and no line may end in a dangling " - ".
    const struct {
        const char* page;
        const char* ending;
    } cases[] = {
        {"", "\r\n----------------------------------\r\nOmbrix\r\n"},
        {"https://example.org/obx",
         "\r\n----------------------------------\r\nOmbrix - https://example.org/obx\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        sets.SoftPage = c.page;
        ASSERT_TRUE(SendMess(env.dataHome(), sets, "spammer@bad.test", "me@home.test"));
        RecordingSmtpClient smtp;
        ASSERT_EQ(SendQueuedAnswers(env.dataHome(), sets, smtp, log).sent, 1);
        const std::string& sent = smtp.mails.at(0).message;
        EXPECT_TRUE(sent.ends_with(c.ending)) << sent;
        EXPECT_EQ(sent.find(".invalid"), std::string::npos);
        for (const auto& line : SplitLines(sent)) {
            EXPECT_NE(line, "Ombrix - ");
        }
    }
}

// An answer that cannot be read is not retried every minute for ever, nor lost without
// a word: it is renamed aside, never over an existing file.
TEST_F(AnswerQueueTest, UnreadableAnswerIsSetAsideWithAnEvent) {
    // The existing "38791.5.mes.bad" makes the set-aside pick the numbered "38791.5.mes.1.bad"
    // instead of overwriting it.
    const fs::path bad = Queue() / "38791.5.mes";
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        // Reading fails even for root.
        {"a folder", [&] { fs::create_directories(bad / "inside"); }},
        {"a dangling link", [&] { fs::create_symlink(Queue() / "gone", bad); }},
        {"a file without read permission",
         [&] {
             test::WriteFile(bad, "From: me@x.test\r\nTo: s@y.test\r\n\r\nbody\r\n");
             fs::permissions(bad, fs::perms::none);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A process running as root can read the file anyway, so that case is skipped.
        if (std::string(c.name) == "a file without read permission" && ::geteuid() == 0) {
            continue;  // root reads it anyway
        }
        // The queue is rebuilt for each case, so files left by the previous case do not count.
        fs::remove_all(Queue());
        fs::create_directories(Queue());
        events.clear();
        c.make();
        test::WriteFile(Queue() / "38791.5.mes.bad", "set aside before");
        test::WriteFile(Queue() / "38791.6.mes", "From: me@x.test\r\nTo: s@y.test\r\n\r\nbody\r\n");

        RecordingSmtpClient smtp;
        const AnswerRun run = SendQueuedAnswers(env.dataHome(), sets, smtp, log);
        EXPECT_EQ(run.setAside, 1);
        EXPECT_EQ(run.sent, 1);  // the readable one still goes
        // The failed read is logged as a connect error and ahead of the sent event.
        EXPECT_EQ(events,
                  (std::vector<std::pair<EventKind, std::string>>{
                      {EventKind::ConnectError, "Answer not sent: cannot read 38791.5.mes, kept as 38791.5.mes.1.bad"},
                      {EventKind::System, "Message for blocked user sent"}}));
        EXPECT_EQ(QueueNames(), (std::vector<std::string>{"38791.5.mes.1.bad", "38791.5.mes.bad"}));
        EXPECT_EQ(test::ReadFile(Queue() / "38791.5.mes.bad"), "set aside before");

        // The next run has nothing to retry.
        events.clear();
        // Files not ending in .mes, such as the .bad ones here and half.tmp below, are left alone.
        const AnswerRun again = SendQueuedAnswers(env.dataHome(), sets, smtp, log);
        EXPECT_EQ(again.setAside + again.sent + again.failed, 0);
        EXPECT_TRUE(events.empty());
    }
}

// With a comma locale, the names use "," as the decimal separator. Eight threads in the same clock
// tick must still produce eight distinct files with eight distinct To lines.
TEST_F(AnswerQueueTest, AnswersInOneClockTickNeverOverwriteEachOther) {
    Locale comma;
    comma.decimalSeparator = ',';
    SetCurrentLocale(comma);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this, i] {
            SendMess(env.dataHome(), sets, "s" + std::to_string(i) + "@x.test", "me@x.test");
        });
    }
    for (auto& t : threads) t.join();
    const auto names = QueueNames();
    ASSERT_EQ(names.size(), size_t(kThreads));  // no temporary file is left either
    std::set<std::string> senders;
    for (const auto& n : names) {
        EXPECT_EQ(n.rfind("38791,6041666667", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 4), ".mes");
        const Lines lines = SplitLines(test::ReadFile(Queue() / n));
        ASSERT_EQ(lines.size(), 16u);
        senders.insert(lines[5]);
    }
    EXPECT_EQ(senders.size(), size_t(kThreads));
}

TEST_F(AnswerQueueTest, SenderSendsEachAnswerOnceWithItsEnvelope) {
    SendMess(env.dataHome(), sets, "Spam Er <spammer@bad.test>", "me@home.test");
    // One second is 1/86400 of a day, so the second answer gets a different name.
    Clock::SetForTest(Clock::Now() + 1.0 / 86400);
    const auto second = SendMess(env.dataHome(), sets, "other@bad.test", "me@home.test");
    const std::string secondBytes = test::ReadFile(*second);
    test::WriteFile(Queue() / "half.tmp", "From: a@b\r\n");  // not an answer (yet)
    sets.SMTPAuth = true;
    sets.SMTPUser = "u";
    sets.SMTPPass = "p";

    RecordingSmtpClient smtp;
    const AnswerRun run = SendQueuedAnswers(env.dataHome(), sets, smtp, log);

    EXPECT_EQ(run.sent, 2);
    ASSERT_EQ(smtp.mails.size(), 2u);
    // The envelope carries the bare address, without the display name "Spam Er". The message is
    // the stored bytes unchanged.
    EXPECT_EQ(smtp.mails[0].from, "me@home.test");
    EXPECT_EQ(smtp.mails[0].to, std::vector<std::string>{"spammer@bad.test"});
    EXPECT_EQ(smtp.mails[1].to, std::vector<std::string>{"other@bad.test"});
    EXPECT_EQ(smtp.mails[1].message, secondBytes);
    // With SMTPAuth set, the client gets the server, port 25 by default, auth login, the user and
    // a 10000 ms connect timeout.
    EXPECT_EQ(smtp.mails[0].options.host, "smtp.test");
    EXPECT_EQ(smtp.mails[0].options.port, 25);
    EXPECT_TRUE(smtp.mails[0].options.authLogin);
    EXPECT_EQ(smtp.mails[0].options.user, "u");
    EXPECT_EQ(smtp.mails[0].options.connectTimeoutMs, 10000);
    EXPECT_EQ(events,
              (std::vector<std::pair<EventKind, std::string>>{{EventKind::System, "Message for blocked user sent"},
                                                        {EventKind::System, "Message for blocked user sent"}}));
    EXPECT_EQ(QueueNames(), std::vector<std::string>{"half.tmp"});

    // A second run finds nothing left to send.
    EXPECT_EQ(SendQueuedAnswers(env.dataHome(), sets, smtp, log).sent, 0);
    EXPECT_EQ(smtp.mails.size(), 2u);
}

// In each case the file is removed and "SMTP error" is logged. Only the refused case reaches the
// client; an empty recipient or one holding "> NOTIFY=x" never does.
TEST_F(AnswerQueueTest, FailuresAreLoggedAndTheAnswerIsDropped) {
    struct Case {
        const char* name;
        std::string file;
        bool serverRefuses;
        bool reachesServer;
    } cases[] = {
        {"server refuses", "From: me@x.test\r\nTo: s@y.test\r\n\r\nbody\r\n", true, true},
        {"no recipient", "From: me@x.test\r\nTo: \r\n\r\nbody\r\n", false, false},
        {"address that would change the commands",
         "From: me@x.test\r\nTo: a@b.test> NOTIFY=x\r\n\r\nb\r\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        test::WriteFile(Queue() / "1.mes", c.file);
        RecordingSmtpClient smtp;
        smtp.succeed = !c.serverRefuses;
        const AnswerRun run = SendQueuedAnswers(env.dataHome(), sets, smtp, log);
        EXPECT_EQ(run.failed, 1);
        EXPECT_EQ(smtp.mails.size(), c.reachesServer ? 1u : 0u);
        EXPECT_EQ(events, (std::vector<std::pair<EventKind, std::string>>{{EventKind::ConnectError, "SMTP error"}}));
        EXPECT_FALSE(fs::exists(Queue() / "1.mes"));
    }
}

// A kept port of 0 or below falls back to 25. Without SMTPAuth no login is used and the stored
// password is not passed.
TEST_F(AnswerQueueTest, PortIsTheKeptOneOr25AndNoAuthWithoutSMTPAuth) {
    struct Case {
        int kept, used;
    } cases[] = {{0, 25}, {2525, 2525}, {-3, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        sets.SMTPPort = c.kept;
        sets.SMTPUser = "u";
        sets.SMTPPass = "secret";
        test::WriteFile(Queue() / "1.mes", "From: me@x.test\r\nTo: s@y.test\r\n\r\nbody\r\n");
        RecordingSmtpClient smtp;
        SendQueuedAnswers(env.dataHome(), sets, smtp, log);
        ASSERT_EQ(smtp.mails.size(), 1u);
        EXPECT_EQ(smtp.mails[0].options.port, c.used);
        EXPECT_FALSE(smtp.mails[0].options.authLogin);
        EXPECT_EQ(smtp.mails[0].options.pass, "");
    }
}

// A missing tosend folder is neither an error nor an event.
TEST_F(AnswerQueueTest, NoQueueFolderMeansNothingToDo) {
    RecordingSmtpClient smtp;
    EXPECT_EQ(SendQueuedAnswers(env.dataHome(), sets, smtp, log).sent, 0);
    EXPECT_TRUE(smtp.mails.empty());
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace obx
