/*
 * Tests JudgeModel, the token-counting model, and LearnedJudge, which keeps a model on disk and
 * learns in the background. ScoreOf and Teach wrap the header tokenising that every score and
 * lesson goes through. MessageKey identifies a message, so a repeated lesson counts once and a
 * reversed lesson moves the message between classes. The model tests cover separating the classes,
 * the Learned reason text, serialization round trips, pruning, and refusing damaged files. The
 * file tests cover saving with mode 0600, setting unusable files aside under a free .N.bad name,
 * unwritable folders, two writers sharing one file, and background learning behind unchanging
 * snapshots.
 */
#include "check/learned_judge.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "check/header_tokens.h"
#include "mail_corpus.h"
#include "support/temp_env.h"

namespace obx {
namespace {

using test::Corpus;

namespace fs = std::filesystem;

double ScoreOf(const JudgeModel& m, const Lines& header) {
    return m.Score(HeaderTokens(header)).probability;
}

void Teach(JudgeModel& m, const Lines& header, bool spam) {
    m.Learn(MessageKey(header), HeaderTokens(header), spam);
}

TEST(JudgeModel, LearnsToSeparateTheClassesAndExplainsItself) {
    Corpus corpus(7);
    JudgeModel m;
    // A fresh model is not Ready; after 40 lessons of each class it is.
    EXPECT_FALSE(m.Ready());
    for (int i = 0; i < 40; ++i) {
        Teach(m, corpus.Ham(i), false);
        Teach(m, corpus.Spam(i), true);
    }
    EXPECT_TRUE(m.Ready());
    int wrong = 0;
    for (int i = 1000; i < 1200; ++i) {
        const Lines spam = corpus.Spam(i);
        const Lines ham = corpus.Ham(i);
        // Over 200 unseen pairs, spam must reach 0.99 and good mail must stay at or below 0.5;
        // each failed check adds 1 to wrong.
        wrong += ScoreOf(m, spam) < 0.99;
        wrong += ScoreOf(m, ham) > 0.5;
    }
    EXPECT_EQ(wrong, 0);

    const LearnedScore s = m.Score(HeaderTokens(corpus.Spam(5000)));
    ASSERT_FALSE(s.top.empty());
    // Every token listed as evidence for a spam score leans to spam.
    for (const auto& [token, p] : s.top) EXPECT_GT(p, 0.5) << token;
    const std::string reason = LearnedReason(s);
    EXPECT_EQ(reason.rfind("Learned 0.99", 0), 0u) << reason;
    EXPECT_NE(reason.find(s.top[0].first), std::string::npos);
    // A probability of 1.0 prints as 0.999, and with no tokens nothing follows the colon.
    EXPECT_EQ(LearnedReason(LearnedScore{1.0, {}}), "Learned 0.999:");
}

TEST(JudgeModel, SameMessageCountsOnceAndAReversalMovesIt) {
    Corpus corpus(3);
    JudgeModel m;
    const Lines message = corpus.Spam(1);
    const auto tokens = HeaderTokens(message);
    // A first lesson reports Added.
    EXPECT_EQ(m.Learn(MessageKey(message), tokens, true), JudgeModel::Change::Added);
    const std::string one = m.Serialize(1);
    // The same message again, also fetched anew with its Message-ID written otherwise.
    Lines again = message;
    for (auto& l : again) {
        // Renames the header to Message-Id with two spaces after the colon; substr(12) keeps the
        // value after the 12 characters of "Message-ID: ".
        if (l.rfind("Message-ID:", 0) == 0) l = "Message-Id:  " + l.substr(12);
    }
    // MessageKey must see through the changed case and spacing, so the lesson reports None and the
    // serialized form stays the same.
    EXPECT_EQ(m.Learn(MessageKey(again), HeaderTokens(again), true), JudgeModel::Change::None);
    EXPECT_EQ(m.Serialize(1), one);
    EXPECT_EQ(m.Spam(), 1u);

    // The same key taught as good reports Moved: the spam count drops to 0, the good count rises
    // to 1, and LearnedAs gives 1 for good.
    EXPECT_EQ(m.Learn(MessageKey(message), tokens, false), JudgeModel::Change::Moved);
    EXPECT_EQ(m.Spam(), 0u);
    EXPECT_EQ(m.Ham(), 1u);
    EXPECT_EQ(m.LearnedAs(MessageKey(message)), 1);
    // As if it had been learned as good mail from the start.
    JudgeModel direct;
    direct.Learn(MessageKey(message), tokens, false);
    EXPECT_EQ(m.Serialize(1), direct.Serialize(1));
}

TEST(JudgeModel, OneCorrectionTurnsAMessageAround) {
    Corpus corpus(11);
    JudgeModel m;
    for (int i = 0; i < 30; ++i) {
        Teach(m, corpus.Ham(i), false);
        Teach(m, corpus.Spam(i), true);
    }
    // A newsletter the user wants, sent the way bulk mail is sent.
    Lines newsletter = corpus.Spam(999);
    // With its From and Subject replaced, the header still scores as spam on its other tokens.
    newsletter[1] = "From: \"Shop\" <news@shop.example>";
    newsletter[4] = "Subject: Your weekly deals";
    Lines nextIssue = newsletter;
    // The next issue differs only in its Message-ID, so it has another message key but shares most
    // of its tokens.
    nextIssue[6] = "Message-ID: <next.issue@shop.example>";
    ASSERT_GE(m.ScoreHeader(newsletter).probability, 0.99);
    const double nextBefore = m.ScoreHeader(nextIssue).probability;
    Teach(m, newsletter, false);  // "Accept"
    const LearnedScore after = m.ScoreHeader(newsletter);
    // After one good lesson, the message's own score is exactly 0.0 and its top token is
    // learned:ham, so its own lesson decides rather than token weights.
    EXPECT_EQ(after.probability, 0.0);
    ASSERT_FALSE(after.top.empty());
    EXPECT_EQ(after.top[0].first, "learned:ham");
    // Its next issue leans less to spam as well.
    EXPECT_LT(m.ScoreHeader(nextIssue).probability, nextBefore);
    // And a spam learned as such stays spam.
    Teach(m, corpus.Spam(31), true);
    // The same holds the other way: a message learned as spam scores exactly 1.0.
    EXPECT_EQ(m.ScoreHeader(corpus.Spam(31)).probability, 1.0);
}

TEST(JudgeModel, FileRoundTripAndPruning) {
    Corpus corpus(5);
    JudgeModel m;
    for (int i = 0; i < 30; ++i) {
        Teach(m, corpus.Ham(i), false);
        Teach(m, corpus.Spam(i), true);
    }
    // 42 is the generation written into the file and handed back by Parse.
    const std::string bytes = m.Serialize(42);
    uint64_t generation = 0;
    const JudgeModel back = JudgeModel::Parse(bytes, &generation);
    EXPECT_EQ(generation, 42u);
    // Serializing the parsed model with the same generation gives back identical bytes.
    EXPECT_EQ(back.Serialize(42), bytes);
    EXPECT_EQ(back.Ham(), 30u);

    JudgeModel pruned = m;
    // Limits the model to at most 100 tokens and 20 remembered messages.
    pruned.Prune(100, 20);
    EXPECT_LE(pruned.Tokens(), 100u);
    EXPECT_LE(pruned.Messages(), 20u);
    // The oldest go, the last learned stay; the commonest tokens stay.
    EXPECT_EQ(pruned.LearnedAs(MessageKey(corpus.Spam(0))), 0);
    // LearnedAs gives 0 for a message no longer remembered, 2 for one learned as spam, and 1 for
    // good, as earlier.
    EXPECT_EQ(pruned.LearnedAs(MessageKey(corpus.Spam(29))), 2);
    EXPECT_GT(pruned.Score(HeaderTokens(corpus.Spam(500))).probability, 0.9);
}

TEST(JudgeModel, DamagedFilesAreRefused) {
    JudgeModel m;
    // Learn also takes a raw key and token list; the text "a:b" is then found in the output so one
    // byte can be damaged.
    m.Learn(1, {"a:b", "c:d"}, true);
    const std::string good = m.Serialize(9);
    std::string changed = good;
    changed[changed.find("a:b")] = 'x';
    // The cases are: cut in half, one byte altered, an unknown format version, foreign data, empty
    // input, and two bytes short. Parse must throw ModelFileError for each.
    const std::string cases[] = {
        good.substr(0, good.size() / 2),
        changed,
        "OBX learned judge 2\r\nsomething new\r\n",
        "GIF89a....",
        "",
        good.substr(0, good.size() - 2),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.substr(0, 30));
        EXPECT_THROW(JudgeModel::Parse(c), ModelFileError);
    }
}

struct LearnedJudgeFile : ::testing::Test {
    test::TempEnv env;
    fs::path file = env.root() / "OBX" / kLearnedModelFile;
    std::vector<std::string> events;
    LearnedJudge::EventSink sink = [this](const std::string& e) { events.push_back(e); };
    Corpus corpus{17};

    LearnedJudgeFile() { fs::create_directories(file.parent_path()); }

    void TeachCorpus(LearnedJudge& judge, int from, int count) {
        for (int i = from; i < from + count; ++i) {
            // LearnNow learns at once, unlike Learn, which the background test uses.
            judge.LearnNow(corpus.Ham(i), false);
            judge.LearnNow(corpus.Spam(i), true);
        }
    }
};

TEST_F(LearnedJudgeFile, SavesPrivatelyAndLoadsAgain) {
    {
        LearnedJudge judge(file, sink);
        TeachCorpus(judge, 0, 25);
        EXPECT_TRUE(judge.Save());
    }
    EXPECT_EQ(test::ModeOf(file), 0600u);
    LearnedJudge again(file, sink);
    EXPECT_EQ(again.Snapshot()->Ham(), 25u);
    EXPECT_EQ(again.Snapshot()->Spam(), 25u);
    EXPECT_TRUE(again.Snapshot()->Ready());
}

TEST_F(LearnedJudgeFile, UnusableFilesAreSetAsideAndTheJudgeStartsEmpty) {
    std::string good;
    {
        LearnedJudge judge(file, sink);
        TeachCorpus(judge, 0, 3);
        judge.Save();
        good = test::ReadFile(file);
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut in half", good.substr(0, good.size() / 2)},
        {"a newer format", "OBX learned judge 7\r\nwhatever comes\r\n"},
        {"someone else's", "\x89PNG\r\n\x1a\n"},
    };
    // An existing .bad file must be left alone, so the unusable file goes to .1.bad instead.
    test::WriteFile(file.string() + ".bad", "taken");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the .1.bad file left by the previous case, so each case finds the same free
        // name.
        fs::remove(file.string() + ".1.bad");
        events.clear();
        test::WriteFile(file, c.bytes);
        LearnedJudge judge(file, sink);
        EXPECT_EQ(judge.Snapshot()->Ham() + judge.Snapshot()->Spam(), 0u);
        // The unusable file is moved away rather than kept under the model's name.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(test::ReadFile(file.string() + ".bad"), "taken");  // never replaced
        EXPECT_EQ(test::ReadFile(file.string() + ".1.bad"), c.bytes);
        // One event per file set aside, naming the file it was moved to.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find("learned.dat.1.bad"), std::string::npos) << events[0];
        // And it learns and saves from scratch.
        judge.LearnNow(corpus.Spam(1), true);
        EXPECT_TRUE(judge.Save());
        // The file saved anew holds only this one lesson.
        EXPECT_EQ(JudgeModel::Parse(test::ReadFile(file)).Spam(), 1u);
    }
}

TEST_F(LearnedJudgeFile, AnUnwritableFolderLeavesAWorkingJudge) {
    // A file where the folder should be: no one, not even root, writes below it.
    test::WriteFile(env.root() / "blocked", "x");
    file = env.root() / "blocked" / kLearnedModelFile;
    {
        LearnedJudge judge(file, sink);
        TeachCorpus(judge, 0, 25);
        // Both saves fail, yet the sink is told only once.
        EXPECT_FALSE(judge.Save());
        EXPECT_FALSE(judge.Save());
        EXPECT_TRUE(judge.Snapshot()->Ready());  // judging goes on from memory
        // Told once.
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const auto& e) { return e.find("cannot be saved") != std::string::npos; }),
                  1);
    }
}

TEST_F(LearnedJudgeFile, AFileThatCannotBeReadIsNeverReplaced) {
    // Something stands at the file's name that cannot be read as a file.
    fs::create_directories(file / "inside");
    // A directory stands at the model's name, so loading reads nothing and saving must not remove
    // it.
    LearnedJudge judge(file, sink);
    judge.LearnNow(corpus.Spam(1), true);
    EXPECT_FALSE(judge.Save());
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(judge.Snapshot()->Spam(), 1u);
    // Exactly one event reports the problem, and the lesson stays in memory.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(LearnedJudgeFile, TwoProcessesLoseNoLessons) {
    // The proxy and the command line, each with its own copy of the same file.
    LearnedJudge proxy(file, sink);
    LearnedJudge tool(file, sink);
    proxy.LearnNow(corpus.Ham(1), false);
    tool.LearnNow(corpus.Spam(2), true);
    tool.LearnNow(corpus.Spam(3), true);
    ASSERT_TRUE(proxy.Save());
    ASSERT_TRUE(tool.Save());
    // The proxy reverses a message the tool learned, after the tool saved.
    proxy.LearnNow(corpus.Spam(3), false);
    proxy.LearnNow(corpus.Ham(4), false);
    ASSERT_TRUE(proxy.Save());
    const JudgeModel saved = JudgeModel::Parse(test::ReadFile(file));
    // There are 3 good messages: the proxy's Ham(1), the reversed Spam(3), and Ham(4). The 1 spam
    // is the tool's Spam(2). So the proxy took in the tool's saved lessons before writing.
    EXPECT_EQ(saved.Ham(), 3u);
    EXPECT_EQ(saved.Spam(), 1u);
    EXPECT_EQ(saved.LearnedAs(MessageKey(corpus.Spam(3))), 1);
    // The tool picks the proxy's lessons up at its next save.
    ASSERT_TRUE(tool.Save());
    // Saving also takes in the file, so the tool's snapshot now shows the file's 3 good messages.
    EXPECT_EQ(tool.Snapshot()->Ham(), 3u);
}

TEST_F(LearnedJudgeFile, LearningInTheBackgroundNeverHoldsUpJudging) {
    LearnedJudge judge(file, sink);
    const auto before = judge.Snapshot();
    for (int i = 0; i < 25; ++i) {
        // Learn returns without waiting; Drain is called afterwards before the results are
        // checked.
        judge.Learn(corpus.Ham(i), false);
        judge.Learn(corpus.Spam(i), true);
    }
    judge.Drain();
    EXPECT_EQ(before->Ham(), 0u);  // a snapshot taken stays as it was
    EXPECT_TRUE(judge.Snapshot()->Ready());
    ASSERT_EQ(events.size(), 1u);
    // The single event reports the model becoming ready.
    EXPECT_NE(events[0].find("ready"), std::string::npos);
    judge.Stop();  // saves
    EXPECT_EQ(JudgeModel::Parse(test::ReadFile(file)).Ham(), 25u);
    judge.Learn(corpus.Ham(99), false);  // after the stop: dropped, no thread started
    judge.Stop();
    // Opened again on its ready file, it has no news to tell: once per becoming ready.
    LearnedJudge again(file, sink);
    again.Learn(corpus.Spam(40), true);
    again.Drain();
    EXPECT_TRUE(again.Snapshot()->Ready());
    // Still one event: the reopened judge was already ready when it loaded.
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace obx
