/*
 * Tests the personal-rule layer. CheckRuleSyntax must accept the regular written forms and report
 * the offset of the first error, and any text it refuses must also fail CheckLog. A personal rule
 * becomes one stored line of the form "U<caption>;=<expression>\t<level>\t0000-00-00" and is read
 * back from it. CaptionProblem vets a new caption against existing rules, SavePersonalRules writes
 * myrules.dat and the live ListStore copy together, and ValuesSeen lists the fields a rule reads.
 */
#include "analysis/personal_rules.h"

#include <gtest/gtest.h>

#include "analysis/rule_language.h"
#include "support/temp_env.h"

namespace obx {
namespace {

// Each form here must pass the syntax check; these are the shapes the evaluator can reduce to a
// truth value.
TEST(RuleSyntax, WrittenFormsTheEvaluatorReduces) {
    const char* good[] = {
        "(([x-mailer] contain \"Outlook Express\") and (notpresent([x-mimeole])))",
        "not([subject] contain \"x\")",
        "(lowcase([x-mailer]) left \"out\")",
        "((isemail([reply-to])) or (([from-name] eq \"\") and ([to] ne \"a\\\"b\")))",
    };
    for (const char* e : good) {
        SCOPED_TRACE(e);
        const RuleSyntax r = CheckRuleSyntax(e);
        // On failure the message and offset are printed, so a regression shows where the checker
        // stopped.
        EXPECT_TRUE(r.ok) << r.message << " at " << r.position;
    }
}

// Positions are zero-based offsets into the expression. For example, in "([subject]  contain" the
// first '(' is 0, '[' is 1, the seven letters are 2 to 8 and ']' is 9, so the doubled blank is
// reported at 10, where the run of blanks begins.
TEST(RuleSyntax, ErrorsNameTheirPosition) {
    const struct {
        const char* expression;
        size_t position;
    } bad[] = {
        {"[subject] contain \"x\"", 0},                         // no group
        {"([subject]  contain \"x\")", 10},                     // two blanks
        {"((not([a] eq \"1\")) and ([b] eq \"2\"))", 17},       // "not(" inside a redundant pair
        {"(([a] eq \"1\"))", 13},                               // redundant pair
        {"not(([a] eq \"1\") and ([b] eq \"2\"))", 4},          // not( around a combination
        {"([subject] contain \"x)", 19},                        // open literal
        {"([subject contain \"x\")", 1},                        // "[" never closed
        {"([subject] has \"x\")", 10},                          // unknown operator
        {"([a] eq \"1\") x", 12},                               // text after the rule
        {"([a] eq \"1\"\t)", 11},                               // a tab
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.expression);
        const RuleSyntax r = CheckRuleSyntax(c.expression);
        EXPECT_FALSE(r.ok);
        // The expected offsets point at the offending character. In "(([a] eq \"1\"))" the
        // redundant pair is reported at 13, its outer closing parenthesis. The open literal is
        // reported at 19, its opening quote.
        EXPECT_EQ(r.position, c.position) << r.message;
        EXPECT_FALSE(r.message.empty());
        // What the syntax refuses, the evaluator never matches either.
        EXPECT_FALSE(CheckLog(c.expression, NameValueList(Lines{"a=1", "b=2", "subject=x"})));
    }
}

TEST(PersonalRules, LineRoundTripAndCaptionRules) {
    // A caption, an expression and a level. Its serialised line is checked character for character
    // below.
    const PersonalRule r{"No casino", "([subject] contain \"casino\")", 3};
    const std::string line = PersonalRuleLine(r);
    // The caption is followed by ";=", then the expression, a tab, the level, a tab and a zeroed
    // date.
    EXPECT_EQ(line, "UNo casino;=([subject] contain \"casino\")\t3\t0000-00-00");
    const auto back = ReadPersonalRule(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->caption, r.caption);
    EXPECT_EQ(back->expression, r.expression);
    EXPECT_EQ(back->level, 3);
    // A line in the "R<name>=" shape, as used by the shared rule list, is not read as a personal
    // rule.
    EXPECT_FALSE(ReadPersonalRule("R12=(x)\t2\t0000-00-00"));

    const std::vector<PersonalRule> others{r};
    EXPECT_EQ(CaptionProblem("fine", others), "");
    // Refused captions: an empty one, one holding '=' or a tab, and one that differs from an
    // existing caption only in letter case.
    for (const char* bad : {"", "a=b", "tab\there", "NO CASINO"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(CaptionProblem(bad, others), "");
    }
}

TEST(PersonalRules, SaveWritesTheFileAndTheLiveCopy) {
    test::TempEnv env;
    ListStore lists;
    const std::vector<PersonalRule> rules{{"a", "([subject] eq \"x\")", 2},
                                          {"b", "([to] eq \"y\")", 4}};
    // The rules are written in list order, each line ending in CRLF, and the ListStore copy under
    // ListFile::MyRules is updated in the same call.
    SavePersonalRules(env.root(), lists, rules);
    EXPECT_EQ(test::ReadFile(env.root() / "myrules.dat"),
              "Ua;=([subject] eq \"x\")\t2\t0000-00-00\r\nUb;=([to] eq \"y\")\t4\t0000-00-00\r\n");
    EXPECT_EQ(lists.Copy(ListFile::MyRules).size(), 2u);
    // Reading the file back keeps the order, so the second rule comes back at index 1.
    EXPECT_EQ(ReadPersonalRules(env.root()).at(1).caption, "b");
}

// Field names are matched without regard to case, so [SUBJECT] repeats [subject]. Brackets inside
// a literal such as "[no]" are not a field. from-name is never referenced, so it is not listed.
TEST(ValuesSeen, EachFieldOnceAbsentOnesMarked) {
    const NameValueList values(Lines{"subject=cheap", "from-name="});
    const auto seen = ValuesSeen(
        "(([subject] contain \"[no]\") and (([SUBJECT] ne \"\") or (notpresent([x-mimeole]))))",
        values);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "subject");
    EXPECT_EQ(seen[0].second, "cheap");
    EXPECT_EQ(seen[1].first, "x-mimeole");
    // An absent field is listed with an empty second member rather than an empty string.
    EXPECT_FALSE(seen[1].second);
}

}  // namespace
}  // namespace obx
