/*
 * Checks that verdicts the user gives in the review code teach the process-wide LearnedJudge.
 * Accepting a stopped message teaches good mail, and deleting one teaches spam. In the preview,
 * rows marked for deletion teach spam and unmarked rows teach good mail. With no judge set,
 * nothing is taught. The fixture installs its judge with SetProcessJudge and removes it in the
 * destructor. Tests call Drain before reading a Snapshot so that every lesson is in it.
 */
#include <gtest/gtest.h>

#include "check/header_tokens.h"
#include "check/learned_judge.h"
#include "review/preview_grid.h"
#include "review/stopped_messages.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

// Every header shares the bulk traits but has its own host, address, sender, subject and ID, so
// each lesson is a distinct message.
Lines Spammy(int i) {
    return {"Received: from h" + std::to_string(i) + ".bulk.example (unknown [203.0.113." + std::to_string(i % 200) +
                "]) by mx.home.test; Tue, 14 May 2024 09:30:00 +0200",
            "From: \"Offers\" <o" + std::to_string(i) + "@bulk.example>", "To: undisclosed-recipients:;",
            "Subject: Cheap meds " + std::to_string(10000 + i), "Message-ID: <" + std::to_string(i) + "@bulk.example>",
            "X-Mailer: Bulk Pro"};
}

// The relay, sender and agent stay the same; only the subject and ID change with i.
Lines Friendly(int i) {
    return {"Received: from mx.friend.test (mx.friend.test [198.51.100.7]) by mx.home.test; Tue, 14 May 2024 09:30:00 +0200",
            "From: Anna <anna@friend.test>", "To: me@home.test", "Subject: notes " + std::to_string(i),
            "Message-ID: <n" + std::to_string(i) + "@friend.test>", "User-Agent: Thunderbird"};
}

std::string Crlf(const Lines& lines) {
    return JoinLinesCrLf(lines);
}

// The verdicts the user gives in the windows reach the process's learned judge.
struct LearningSignals : ::testing::Test {
    test::TempEnv env;
    LearnedJudge judge{env.root() / kLearnedModelFile, nullptr};
    AccountFiles files{env.root() / "DATA", "pop.test", "me"};

    LearningSignals() {
        fs::create_directories(env.root() / "DATA");
        SetProcessJudge(&judge);
    }
    // Clearing the pointer keeps later code from reaching this fixture's judge after it is
    // destroyed.
    ~LearningSignals() override { SetProcessJudge(nullptr); }

    // The tests expect 1 for a header taught as good mail and 2 for one taught as spam.
    int LearnedAs(const Lines& header) {
        judge.Drain();
        return judge.Snapshot()->LearnedAs(MessageKey(header));
    }
};

TEST_F(LearningSignals, AcceptIsGoodMailAndThenPassesDeleteIsSpam) {
    // Twenty lessons of each kind are enough for the judge to score the newsletter as spam.
    for (int i = 0; i < 20; ++i) {
        judge.Learn(Spammy(i), true);
        judge.Learn(Friendly(i), false);
    }
    // A newsletter stopped for looking like bulk mail.
    Lines newsletter = Spammy(500);
    // Only the From line changes, so the rest of the header still looks like bulk mail.
    newsletter[1] = "From: Shop <news@shop.example>";
    judge.Drain();
    ASSERT_GE(judge.Snapshot()->ScoreHeader(newsletter).probability, 0.99);
    test::WriteFile(files.Hdr("N1"), Crlf(newsletter));
    // The window tells why it was stopped.
    ListStore lists;
    MatchLists match{lists, {}, [](std::string_view, const NameValueList&) { return false; }};
    const StoppedDetail detail = SelectStopped(files.Hdr("N1"), 2, match, 45000);
    // With 2 as the second argument, the reason starts with the learned score.
    EXPECT_EQ(detail.reason.rfind("Learned 0.99", 0), 0u) << detail.reason;
    // With 1 as the second argument, this message gives "not found".
    EXPECT_EQ(SelectStopped(files.Hdr("N1"), 1, match, 45000).reason, "not found");
    test::WriteFile(files.Hdr("S1"), Crlf(Spammy(501)));
    test::WriteFile(files.Del(), "N1=45000\t10\r\nS1=45000\t10\r\n");
    {
        // Both calls take the same AccountLock, held for the whole block.
        AccountLock lock(files);
        AcceptStopped(files, lock, {"N1"});
        DeleteStopped(files, lock, {"S1"});
    }
    EXPECT_EQ(LearnedAs(newsletter), 1);
    EXPECT_EQ(LearnedAs(Spammy(501)), 2);
    // The single good lesson from Accept pulls the newsletter's score below 0.5.
    EXPECT_LT(judge.Snapshot()->ScoreHeader(newsletter).probability, 0.5);
    // A message whose header is gone teaches nothing.
    {
        AccountLock lock(files);
        AcceptStopped(files, lock, {"gone"});
    }
    judge.Drain();
    // Each count is 20 from the loop plus one: the accepted newsletter for good mail and
    // Spammy(501) for spam; the missing header taught nothing.
    EXPECT_EQ(judge.Snapshot()->Ham(), 21u);
    EXPECT_EQ(judge.Snapshot()->Spam(), 21u);
}

TEST_F(LearningSignals, PreviewApplyLearnsDeletedAsSpamAndKeptAsGood) {
    fs::create_directories(env.root() / "OBX");
    ListStore lists;
    std::vector<PreviewRow> rows(3);
    rows[0].header = Spammy(1);
    // Rows marked for deletion teach spam whether or not they carry the spam mark.
    rows[0].del = rows[0].spam = true;
    rows[1].header = Spammy(2);
    rows[1].del = true;
    rows[2].header = Friendly(3);  // no mark: kept
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].number = static_cast<int>(i + 1);
        rows[i].slot = 1;
    }
    ApplyPreview(rows, lists, env.root() / "OBX", {}, 45000, '.');
    EXPECT_EQ(LearnedAs(Spammy(1)), 2);
    EXPECT_EQ(LearnedAs(Spammy(2)), 2);
    EXPECT_EQ(LearnedAs(Friendly(3)), 1);
}

TEST_F(LearningSignals, NothingIsLearnedWithoutAJudge) {
    // The fixture's judge still exists but is no longer the process judge, so neither path below
    // may reach it.
    SetProcessJudge(nullptr);
    LearnFromUser(Spammy(1), true);
    test::WriteFile(files.Hdr("S1"), Crlf(Spammy(2)));
    {
        AccountLock lock(files);
        DeleteStopped(files, lock, {"S1"});
    }
    judge.Drain();
    EXPECT_EQ(judge.Snapshot()->Spam(), 0u);
}

}  // namespace
}  // namespace obx
