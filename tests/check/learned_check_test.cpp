/*
 * Checks how the learned judge fits into JudgeMessage alongside the white list, rules and secret
 * code. The fixture fixes the clock and adopts one white list entry and one rule into a ListStore.
 * It fills a CheckEnv with the fake parser, a model trained on 20 good and 20 spam headers, and a
 * learn callback that records every header handed back for learning. Judge runs JudgeMessage on
 * one header at the fixed time. The last test runs a whole login check against a recording
 * upstream and inspects the event logged for the stopped message.
 */
#include <gtest/gtest.h>

#include "check_fakes.h"
#include "check/header_tokens.h"
#include "check/spam_check.h"
#include "mail_corpus.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

// The learned judge in its place in the check: after the lists and rules, from level 2.
struct LearnedCheck : ::testing::Test {
    test::TempEnv env;
    ListStore lists;
    // The constructor sets the clock to this time and the destructor resets it, so no test leaves
    // the clock changed.
    OleDate now = EncodeDateTime(2024, 5, 14, 12, 0, 0);
    CheckEnv cenv{MatchLists{lists, env.root() / "OBX", test::SimpleCheckLog}};
    test::Corpus corpus{23};
    std::vector<std::pair<Lines, bool>> lessons;

    LearnedCheck() {
        Clock::SetForTest(now);
        lists.Adopt(ListFile::White, Lines{"ADDR: anna@friend.test"});
        // ListsAndRulesComeFirst relies on this rule firing for the subject "rule hit" at level 2.
        lists.Adopt(ListFile::Rules, Lines{"R55=subject:rule hit\t2\t0000-00-00"});
        cenv.parse = test::SimpleValues;
        cenv.LearnJudge = true;
        cenv.learned = Trained(20, 20);
        // Records each header that JudgeMessage hands back for learning, with whether it was taken
        // as spam.
        cenv.learn = [this](const Lines& h, bool spam) { lessons.emplace_back(h, spam); };
    }
    ~LearnedCheck() override { Clock::Reset(); }

    std::shared_ptr<const JudgeModel> Trained(int ham, int spam) {
        auto m = std::make_shared<JudgeModel>();
        for (int i = 0; i < ham; ++i) {
            const Lines h = corpus.Ham(i);
            m->Learn(MessageKey(h), HeaderTokens(h), false);
        }
        for (int i = 0; i < spam; ++i) {
            const Lines h = corpus.Spam(i);
            m->Learn(MessageKey(h), HeaderTokens(h), true);
        }
        return m;
    }

    // The fake parser turns the header into the values JudgeMessage reads; the raw header is
    // passed in by pointer as well.
    Verdict Judge(const Lines& header) { return JudgeMessage(test::SimpleValues(header), cenv, now, &header); }
};

TEST_F(LearnedCheck, StopsFromLevelTwoOnceItHasLearnedEnough) {
    const Lines spam = corpus.Spam(500);
    // The judge stops only when the level is at least 2, the switch is on, and at least 20 of each
    // class have been learned; with 19 of either class it abstains.
    const struct {
        const char* name;
        int level;
        bool judgeOn;
        int ham, spam;
        bool stopped;
    } cases[] = {
        {"level 2, trained", 2, true, 20, 20, true},
        {"level 3, trained", 3, true, 20, 20, true},
        {"level 1: lists only", 1, true, 20, 20, false},
        {"switched off", 2, false, 20, 20, false},
        {"19 good messages: it abstains", 2, true, 19, 40, false},
        {"19 spam messages: it abstains", 2, true, 40, 19, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cenv.FilterLevel = c.level;
        cenv.LearnJudge = c.judgeOn;
        cenv.learned = Trained(c.ham, c.spam);
        const Verdict v = Judge(spam);
        EXPECT_EQ(v.Stopped(), c.stopped);
        // A stop by the judge shows in v.learned as text starting with "Learned 0.9"; without a
        // stop, the text must not start that way.
        EXPECT_EQ(v.learned.rfind("Learned 0.9", 0) == 0, c.stopped) << v.learned;
        // A fresh good header passes in every case.
        EXPECT_FALSE(Judge(corpus.Ham(501)).Stopped());
    }
}

TEST_F(LearnedCheck, ListsAndRulesComeFirst) {
    cenv.FilterLevel = 2;
    // White-listed: passes, and is learned as good mail.
    Lines friendly = corpus.Spam(600);
    // These replacements assume index 1 of a corpus header is its From line and index 4 its
    // Subject line.
    friendly[1] = "From: anna@friend.test";
    Verdict v = Judge(friendly);
    EXPECT_FALSE(v.Stopped());
    ASSERT_EQ(lessons.size(), 1u);
    EXPECT_EQ(lessons[0].first, friendly);
    EXPECT_FALSE(lessons[0].second);
    // A rule names itself, not the judge.
    Lines ruled = corpus.Spam(601);
    ruled[4] = "Subject: rule hit";
    v = Judge(ruled);
    // The reason is the rule's and learned stays empty, so the judge added no cause of its own.
    EXPECT_EQ(v.reason, "R5");
    EXPECT_TRUE(v.learned.empty());
    EXPECT_EQ(StopCause(v, cenv.texts), ", rules \xB9R5");
    // The secret code trusts it.
    cenv.SecCode = "C0DE";
    Lines coded = corpus.Spam(602);
    coded[4] = "Subject: re C0DE";
    // A subject carrying the secret code passes even a spam header, and the header is not handed
    // to learn.
    EXPECT_FALSE(Judge(coded).Stopped());
    EXPECT_EQ(lessons.size(), 1u);  // only the white list teaches
}

TEST_F(LearnedCheck, TheStoppedLineShowsTheProbabilityAndTokens) {
    const fs::path data = env.root() / "OBX" / "DATA";
    fs::create_directories(data);
    // The account files for this host and user live under OBX/DATA.
    AccountFiles files{data, "pop.test", "alice"};
    test::RecordingUpstream up;
    // Upstream serves a good header as message 1 and a spam header as message 2.
    up.headers = {{1, corpus.Ham(700)}, {2, corpus.Spam(701)}};
    std::vector<std::pair<EventKind, std::string>> log;
    cenv.addLog = [&log](EventKind k, const std::string& t) { log.emplace_back(k, t); };
    // Builds the mailbox from POP3 LIST-style lines (number and size) and UIDL-style lines (number
    // and unique id).
    Mailbox box = Mailbox::FromListings({"1 10", "2 20"}, {"1 U1", "2 U2"});
    int n = 0;
    ASSERT_TRUE(RunLoginCheck(box, up, files, cenv, n));
    // Only message 1 stays in the client's UIDL list; the stopped message 2 is hidden from it.
    EXPECT_EQ(test::ClientUidl(box), (Lines{"1 U1"}));
    // Four events are logged, and the fourth is the stop detail line.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].first, EventKind::StopSpamDetail);
    const std::string& line = log[3].second;
    EXPECT_NE(line.find(", Learned 0.9"), std::string::npos) << line;
    const LearnedScore score = cenv.learned->ScoreHeader(corpus.Spam(701));
    // The detail line names the strongest token for that header, taken from the first entry of
    // ScoreHeader's top list.
    EXPECT_NE(line.find(score.top.at(0).first), std::string::npos) << line;
}

}  // namespace
}  // namespace obx
