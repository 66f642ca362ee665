#include "check/list_match.h"

#include <random>

#include <gtest/gtest.h>

#include "analysis/rule_language.h"
#include "check/block_index.h"
#include "check_fakes.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

NameValueList Msg(const std::string& from, const std::string& returnPath = "") {
    Lines v{"from=" + from, "from-address=" + AnsiLowerCase(from)};
    if (!returnPath.empty()) v.push_back("return-path=" + returnPath);
    return NameValueList(v);
}

TEST(CheckWhite, CaseInsensitiveSubstringOfFromOrReturnPath) {
    ListStore lists;
    lists.Adopt(ListFile::White,
                Lines{"ADDR: friend@example.com", "HOST: corp.test", "ADDR: ", "XXXX: any"});
    const struct {
        Lines msg;
        bool admitted;
    } cases[] = {
        {{"from=Friend <FRIEND@EXAMPLE.COM>"}, true},
        {{"from=x@y.z", "return-path=friend@example.com"}, true},
        {{"from=boss@corp.test"}, true},
        {{"from=boss@corp.testing.org"}, true},  // prefix of the domain is enough
        {{"from=boss@mail.corp.test"}, false},   // subdomains are not
        {{"from=stranger@else.org"}, false},
        {{"from=any"}, false},  // unknown kinds are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg[0]);
        EXPECT_EQ(CheckWhite(NameValueList(c.msg), lists), c.admitted);
    }
}

struct BlackList : ::testing::Test {
    test::TempEnv env;
    ListStore lists;
    MatchLists m{lists, env.root(), {}};
    const fs::path blackListFile = env.root() / "blacklist.dat";
    OleDate now = EncodeDateTime(2024, 3, 20, 15, 30, 0);
    std::string today = FormatGeneral(EncodeDate(2024, 3, 20), '.');
};

TEST_F(BlackList, AddressAndDomainSuffix) {
    lists.Adopt(ListFile::Black, Lines{"ADDR: spam@bad.com\t" + today, "HOST: evil.org\t" + today});
    const struct {
        const char* from;
        bool black;
    } cases[] = {{"spam@bad.com", true},  {"other@bad.com", false}, {"a@evil.org", true},
                 {"a@sub.evil.org", true}, {"a@devil.org", true},   {"a@evil.org.uk", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(CheckBlack(Msg(c.from), m, now), c.black);
    }
    // Comparison is case-sensitive: upper-case entries never match.
    lists.Adopt(ListFile::Black, Lines{"ADDR: Spam@Bad.com\t" + today});
    EXPECT_FALSE(CheckBlack(Msg("spam@bad.com"), m, now));
}

TEST_F(BlackList, AgingRefreshAndRewrite) {
    SetCurrentLocale(Locale{','});
    const std::string old31 = FormatGeneral(now - 31, ',');
    const std::string old29 = FormatGeneral(now - 29, ',');
    lists.Adopt(ListFile::Black, Lines{"ADDR: gone@x.com\t" + old31, "ADDR: kept@x.com\t" + old29,
                                       "HOST: \t" + old29, "ADDR: perm@x.com",
                                       "ADDR: odd@x.com\tsoon", "HOST: \tsoon"});
    // An empty value goes whatever its time says; kept, it would match every sender.
    EXPECT_FALSE(CheckBlack(Msg("nobody@y.com"), m, now));
    const Lines aged{"ADDR: kept@x.com\t" + old29, "ADDR: perm@x.com", "ADDR: odd@x.com\tsoon"};
    EXPECT_EQ(lists.Copy(ListFile::Black), aged);
    EXPECT_EQ(test::ReadFile(blackListFile), JoinLinesCrLf(aged));

    // The first matching line gets today's whole day number and starts to age.
    EXPECT_TRUE(CheckBlack(Msg("perm@x.com"), m, now));
    EXPECT_EQ(lists.Copy(ListFile::Black)[1], "ADDR: perm@x.com\t45371");
    EXPECT_EQ(test::ReadFile(blackListFile), JoinLinesCrLf(lists.Copy(ListFile::Black)));
    SetCurrentLocale(Locale{});
}

TEST_F(BlackList, NothingChangedNothingWritten) {
    lists.Adopt(ListFile::Black, Lines{"ADDR: spam@bad.com\t" + today});
    EXPECT_TRUE(CheckBlack(Msg("spam@bad.com"), m, now));
    EXPECT_FALSE(fs::exists(blackListFile));
}

struct Rules : ::testing::Test {
    ListStore lists;
    MatchLists m{lists, {}, test::SimpleCheckLog};
    NameValueList msg{Lines{"subject=cheapmeds", "new-subject=cheapmeds", "qv-email=|a@b.c|||",
              "received-from-ip=10.0.0.9", "x-mailer:bulk", "x-mailer=bulk", "kind=a"}};
};

TEST_F(Rules, FirstMatchWinsAndMovesUp) {
    lists.Adopt(ListFile::Rules, Lines{"", "R11=kind:z\t2\t0000-00-00", "R22=kind:a\t2\t0000-00-00",
                                       "R33=x-mailer:bulk\t1\t0000-00-00"});
    std::string reason;
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "R2");  // the name without its last character
    EXPECT_EQ(lists.Copy(ListFile::Rules)[1], "R22=kind:a\t2\t0000-00-00");
    EXPECT_EQ(lists.Copy(ListFile::Rules)[2], "R11=kind:z\t2\t0000-00-00");
}

TEST_F(Rules, MinimumLevel) {
    lists.Adopt(ListFile::Rules,
                Lines{"N5=kind:a\t3\t0000-00-00", "bad=kind:a\tx\t0000-00-00", "short=kind:a\t2"});
    const struct {
        int level;
        const char* reason;
    } cases[] = {{3, "N"}, {2, ""}, {1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::string reason = "old";
        CheckRules(NameValueList(Lines{"kind=a"}), c.level, reason, m);
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(Rules, BlockListsInOrderAboveLevelOne) {
    lists.Adopt(ListFile::SubjBlock,
                Lines{"S1=other\tx\t0000-00-00", "S2=cheapmeds\tx\t0000-00-00"});
    lists.Adopt(ListFile::EmlBlock, Lines{"E1=a@b.c\tx\t0000-00-00"});
    lists.Adopt(ListFile::IpBlock, Lines{"I1=10.0.0.9\tx\t0000-00-00"});
    std::string reason;
    CheckRules(msg, 1, reason, m);
    EXPECT_EQ(reason, "");
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "SUBJECT:S2");
    EXPECT_EQ(lists.Copy(ListFile::SubjBlock)[0], "S2=cheapmeds\tx\t0000-00-00");

    lists.Adopt(ListFile::SubjBlock, {});
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "EMAIL:E1");
    lists.Adopt(ListFile::EmlBlock,
                Lines{"E2=\tx\t0000-00-00"});  // empty address: matches any "||"
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "EMAIL:E2");
    lists.Adopt(ListFile::EmlBlock, {});
    CheckRules(msg, 3, reason, m);
    EXPECT_EQ(reason, "IPR:I1");
}

}  // namespace
}  // namespace obx

namespace obx {
namespace {

// The indexed search must give what reading every line in order gives.
TEST_F(Rules, IndexedBlockListsFollowListOrderAndChanges) {
    std::string many;
    for (int i = 0; i < 20; ++i) many += "=k" + std::to_string(i) + "\t";
    lists.Adopt(ListFile::SubjBlock,
                Lines{"", "A=zzz\tcheapmeds\t0000-00-00", "B=x=cheapmeds\t0000-00-00",
                      "C" + many + "=cheapmeds\t", "D=cheapmeds\tx\t0000-00-00"});
    std::string reason;
    // "=cheapmeds" + TAB inside B's value counts; A's does not (no "=" before it).
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "SUBJECT:B");
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "SUBJECT:B");  // now first of the matching ones, at position 1
    EXPECT_EQ(lists.Copy(ListFile::SubjBlock)[0], "B=x=cheapmeds\t0000-00-00");

    // Another writer replaces the list between two messages (every writer bumps the
    // block generation).
    lists.Adopt(ListFile::SubjBlock, Lines{"Q=other\t", "R" + many + "=cheapmeds\t"});
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "SUBJECT:R");
    EXPECT_EQ(lists.Copy(ListFile::SubjBlock)[0].substr(0, 1), "R");
    // ... or edits the matching line in place.
    lists.Adopt(ListFile::SubjBlock, Lines{"Z=none\t", "Y=cheapmeds\t"});
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "SUBJECT:Y");

    // ... or a rule update replaces a line in place, the list keeping its size.
    lists.Adopt(ListFile::SubjBlock, Lines{"Q=other\t", "P=none\t"});
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "");
    lists.Adopt(ListFile::SubjBlock, Lines{"Q=other\t", "P=cheapmeds\t"});
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "SUBJECT:P");
    // ... or drops one line and adds another.
    lists.Adopt(ListFile::SubjBlock, Lines{"Q=other\t", "P=none\t"});
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "");
    lists.Adopt(ListFile::SubjBlock, Lines{"P=none\t", "N=cheapmeds\t"});
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "SUBJECT:N");

    lists.Adopt(ListFile::SubjBlock, {});
    std::string bars = "|a@b.c|";
    for (int i = 0; i < 40; ++i) bars += "x|";
    const NameValueList manyBars(Lines{"qv-email=" + bars});
    lists.Adopt(ListFile::EmlBlock, Lines{"E1=q@q.q\t", "E2=a@b.c\t"});
    CheckRules(manyBars, 2, reason, m);
    EXPECT_EQ(reason, "EMAIL:E2");
    CheckRules(msg, 2, reason, m);
    EXPECT_EQ(reason, "EMAIL:E2");
    EXPECT_EQ(lists.Copy(ListFile::EmlBlock)[0], "E2=a@b.c\t");
}

}  // namespace
}  // namespace obx

namespace obx {
namespace {

// Indexes kept from one login to the next: prepared at start, shared by two checks, they
// follow what each check and each writer changes.
TEST(SharedIndexes, TwoChecksAndAWriterInBetween) {
    ListStore lists;
    lists.Adopt(ListFile::SubjBlock, Lines{"S1=other\t", "S2=cheapmeds\t"});
    lists.Adopt(ListFile::Rules, Lines{"R1x=([x-mailer] eq \"Bat\")\t2\t0",
                                       "R2x=([subject] contain \"pills\")\t2\t0"});
    ListIndexes indexes;
    PrepareIndexes(lists, indexes);
    const auto login = [&](const NameValueList& values) {
        MatchLists m{lists, {}, CheckLog, indexes.blocks, indexes.rules};
        std::string reason;
        CheckRules(values, 2, reason, m);
        return reason;
    };
    const NameValueList meds(Lines{"subject=cheapmeds", "new-subject=cheapmeds"});
    const NameValueList pills(Lines{"subject=pills"});
    EXPECT_EQ(login(meds), "SUBJECT:S2");
    EXPECT_EQ(lists.Copy(ListFile::SubjBlock).front(),
              "S2=cheapmeds\t");  // moved up by the first check
    EXPECT_EQ(login(pills), "R2");
    EXPECT_EQ(lists.Copy(ListFile::Rules).front().substr(0, 4), "R2x=");
    // A rules update between two logins.
    lists.Adopt([](ListStore::Edit& e) {
        e.Set(ListFile::SubjBlock, Lines{"S3=pills\t"});
        e.Set(ListFile::Rules, Lines{"R3x=([subject] eq \"cheapmeds\")\t2\t0"});
    });
    EXPECT_EQ(login(meds), "R3");
    EXPECT_EQ(login(NameValueList(Lines{"subject=other", "new-subject=pills"})), "SUBJECT:S3");
}

// With a prepared rule set the rules give the reasons and the order that trying each rule
// in turn gives, also when a writer changes the list between messages.
TEST(RulesWithPreparedSet, SameReasonsAndOrderAsTheLoop) {
    const Lines initial = {
        "R11=([subject] contain \"meds\") or ([from-address] eq \"a@b.c\")\t2\t0",
        "R22=(([subject] contain \"cheap\") or ([from-address] eq \"x@y.z\"))\t2\t0",
        "R33=not([x-mailer] contain \"Outlook\")\t2\t0",
        "R44=(([subject] contain \"meds\") and (notpresent([x-mimeole])))\t3\t0",
        "R55=([from-address] eq \"a@b.c\")\t2\t0",
    };
    ListStore loopLists, setLists;
    loopLists.Adopt(ListFile::Rules, initial);
    setLists.Adopt(ListFile::Rules, initial);
    MatchLists loop{loopLists, {}, CheckLog};
    MatchLists prepared{setLists, {}, CheckLog};
    prepared.ruleSet = std::make_shared<CompiledRuleSet>();
    const NameValueList messages[] = {
        NameValueList(Lines{"subject=cheapmeds", "x-mailer=Outlook"}),
        NameValueList(Lines{"subject=meds", "x-mailer=Outlook"}),
        NameValueList(Lines{"subject=hello", "from-address=a@b.c", "x-mailer=Outlook"}),
        NameValueList(Lines{"subject=hello", "x-mailer=Bat"}),
    };
    auto check = [&](int level) {
        for (const auto& values : messages) {
            std::string a, b;
            CheckRules(values, level, a, loop);
            CheckRules(values, level, b, prepared);
            ASSERT_EQ(a, b);
            ASSERT_EQ(loopLists.Copy(ListFile::Rules), setLists.Copy(ListFile::Rules));
        }
    };
    for (int round = 0; round < 3; ++round) {
        check(2);
        check(3);
    }
    EXPECT_NE(setLists.Copy(ListFile::Rules), initial);  // matches moved up
    EXPECT_GT(setLists.RulesGeneration(), 0u);

    // A writer replaces the list (and bumps the generation)...
    loopLists.Adopt(ListFile::Rules, Lines{"R66=([x-mailer] eq \"Bat\")\t2\t0", initial[4]});
    setLists.Adopt(ListFile::Rules, loopLists.Copy(ListFile::Rules));
    check(2);
    // ... or changes only the line the prepared set would report.
    for (ListStore* store : {&loopLists, &setLists}) {
        Lines rules = store->Copy(ListFile::Rules);
        rules[1] = "R77=([subject] eq \"nothing\")\t2\t0";
        store->Adopt(ListFile::Rules, rules);
    }
    check(2);
}

}  // namespace
}  // namespace obx

namespace obx {
namespace {

// The index finds what a scan of the list finds: the first position whose line holds
// "=" text TAB (or, for addresses, whose text between "=" and TAB is the text), with keys
// shared by many lines, lines with many keys, and lines moved up in between.
TEST(BlockIndexFind, SameFirstPositionAsAScan) {
    std::mt19937 rng(5);
    const std::vector<std::string> words{"a", "b", "ab", "a\tb", "x=y", "", "cheap", "CHEAP"};
    auto word = [&] { return words[rng() % words.size()]; };
    for (const auto kind : {BlockIndex::Kind::EqualsTab, BlockIndex::Kind::Address}) {
        for (int round = 0; round < 40; ++round) {
            Lines lines;
            for (int i = 0, n = static_cast<int>(rng() % 60); i < n; ++i) {
                std::string line = "L" + std::to_string(i);
                for (int k = 0, keys = static_cast<int>(rng() % 4); k < keys; ++k) line += "=" + word() + "\t";
                if (rng() % 10 == 0) {
                    for (int k = 0; k < 20; ++k) line += "=" + word() + "\t";  // too many keys to index
                }
                lines.push_back(rng() % 15 == 0 ? std::string() : line);
            }
            BlockIndex index(kind);
            index.Build(lines, 1);
            for (int step = 0; step < 30; ++step) {
                if (!lines.empty() && rng() % 3 == 0) {
                    const size_t p = rng() % lines.size();
                    index.MoveUp(p);
                    if (p > 0) std::swap(lines[p], lines[p - 1]);
                }
                const std::vector<std::string> texts{word(), word()};
                size_t expected = BlockIndex::npos;
                for (size_t p = 0; p < lines.size() && expected == BlockIndex::npos; ++p) {
                    const std::string& l = lines[p];
                    for (const auto& t : texts) {
                        bool hit;
                        if (kind == BlockIndex::Kind::EqualsTab) {
                            hit = !l.empty() && l.find("=" + t + "\t") != std::string::npos;
                        } else {
                            const size_t eq = l.find('=');
                            const size_t tab = eq == std::string::npos ? eq : l.find('\t', eq + 1);
                            hit = eq != std::string::npos &&
                                  l.substr(eq + 1, tab == std::string::npos ? tab : tab - eq - 1) == t;
                        }
                        if (hit) expected = p;
                    }
                }
                SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
                const std::vector<std::string_view> views(texts.begin(), texts.end());
                EXPECT_EQ(index.Find(views), expected);
            }
        }
    }
}

}  // namespace
}  // namespace obx
