/*
 * Tests the rule language. Each case is evaluated both by CheckLog, the compiled evaluation, and
 * by CheckLogPlain, which rewrites the rule text by substituting field values and reducing
 * comparisons and pairs, and the two must give the same answer. The cases cover operators,
 * functions, absent fields, malformed and irregular shapes, and the size and work limits of the
 * rewriting. Further tests cover when CompiledRule has a direct path, how SplitRuleLine splits a
 * stored rule line, and whether CompiledRuleSet finds the same first match as an ordered loop
 * while matched rules move up the list. The last tests cover the helpers MyIF and MyLog.
 */
#include "analysis/rule_language.h"

#include <gtest/gtest.h>

#include "analysis/message_header.h"

namespace obx {
namespace {

struct RuleCase {
    const char* name;
    std::string expression;
    // Each entry is a "name=value" line, as NameValueList expects.
    Lines values;  // Values lines of the message
    bool expected;
};

// True when x-mailer contains "Outlook Express" and there is no x-mimeole field at all.
const char* kDefaultRule =
    "(([x-mailer] contain \"Outlook Express\") and (notpresent([x-mimeole])))";

// Both traces are set so a failure names both the case and the exact expression text.
void CheckAll(const RuleCase* begin, const RuleCase* end) {
    for (const RuleCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        SCOPED_TRACE(c->expression);
        const NameValueList values(c->values);
        // Each case must pass both evaluators, so a difference between the compiled and the
        // rewriting paths fails the test even when one of them gives the expected answer.
        EXPECT_EQ(CheckLog(c->expression, values), c->expected);
        // The compiled evaluation and the plain rewriting must agree everywhere.
        EXPECT_EQ(CheckLogPlain(c->expression, values), c->expected);
    }
}

TEST(CheckLogTest, Language) {
    // Observed rules: comparisons are case-sensitive but key lookup is not. An absent field
    // becomes a marker text holding "NULL", so ne is true and eq "" is false for it. An empty
    // right operand makes contain false but left and right true. ispresent is true for an empty
    // value. Any malformed form evaluates to false instead of failing.
    const RuleCase cases[] = {
        {"worked example", kDefaultRule, {"x-mailer=Outlook Express"}, true},
        {"worked example, x-mimeole present",
         kDefaultRule,
         {"x-mailer=Outlook Express", "x-mimeole=Produced By X"},
         false},
        {"eq", "([a] eq \"1\")", {"a=1"}, true},
        {"eq is case-sensitive", "([a] eq \"X\")", {"a=x"}, false},
        {"ne", "([a] ne \"1\")", {"a=2"}, true},
        {"left", "([a] left \"ab\")", {"a=abc"}, true},
        {"left, operand longer", "([a] left \"abcd\")", {"a=abc"}, false},
        {"right", "([a] right \"bc\")", {"a=abc"}, true},
        {"contain", "([a] contain \"b\")", {"a=abc"}, true},
        {"literal on the left", "(\"abc\" contain [a])", {"a=b"}, true},
        {"empty right: contain false", "([a] contain \"\")", {"a=abc"}, false},
        {"empty right: left true", "([a] left \"\")", {"a=abc"}, true},
        {"empty right: right true", "([a] right \"\")", {"a=abc"}, true},
        {"empty right: eq only for empty", "([a] eq \"\")", {"a=abc"}, false},
        {"absent key is not empty", "([a] eq \"\")", {}, false},
        {"absent key: ne true", "([a] ne \"x\")", {}, true},
        {"absent key: contain false", "([a] contain \"x\")", {}, false},
        // The marker is text like any other: its letters can be found in it.
        {"absent key: the marker's own letters", "([a] contain \"NULL\")", {}, true},
        {"key lookup ignores case", "([X-Mailer] eq \"m\")", {"x-mailer=m"}, true},
        {"lowcase",
         "(lowcase([x-mailer]) contain \"outlook\")",
         {"x-mailer=Microsoft OUTLOOK"},
         true},
        {"without lowcase",
         "([x-mailer] contain \"outlook\")",
         {"x-mailer=Microsoft OUTLOOK"},
         false},
        {"lowcase Cyrillic", "(lowcase([s]) eq \"\xE0\xE1\")", {"s=\xC0\xC1"}, true},
        {"lowcase keeps absent", "(notpresent(lowcase([a])))", {}, false},  // malformed test arg
        {"escaped quote in literal", "([a] eq \"say \\\"hi\\\"\")", {"a=say \"hi\""}, true},
        {"isemail", "(isemail([from-address]))", {"from-address=a@bc.de"}, true},
        {"isemail invalid", "(isemail([from-address]))", {"from-address=a@b.cd"}, false},
        {"ispresent, empty value", "(ispresent([from-name]))", {"from-name="}, true},
        {"notpresent", "(notpresent([from-name]))", {"from-name="}, false},
        {"not group", "not([subject] contain \"x\")", {"subject=abc"}, true},
        {"and", "(([a] eq \"1\") and ([b] eq \"2\"))", {"a=1", "b=2"}, true},
        {"and false", "(([a] eq \"1\") and ([b] eq \"2\"))", {"a=1", "b=3"}, false},
        {"or", "(([a] eq \"1\") or ([b] eq \"2\"))", {"a=0", "b=2"}, true},
        {"not inside and", "(not([a] eq \"1\") and ([b] eq \"2\"))", {"a=0", "b=2"}, true},
        {"redundant pair around not",
         "((not([a] eq \"1\")) and ([b] eq \"2\"))",
         {"a=0", "b=2"},
         false},
        {"nested",
         "((([a] eq \"1\") or ([b] eq \"1\")) and (not([c] eq \"1\") or ([d] eq \"1\")))",
         {"a=0", "b=1", "c=0", "d=0"},
         true},
        {"nested, right side false",
         "((([a] eq \"1\") or ([b] eq \"1\")) and (not([c] eq \"1\") or ([d] eq \"1\")))",
         {"a=0", "b=1", "c=1", "d=0"},
         false},
        {"same comparison twice", "(([a] eq \"1\") and ([a] eq \"1\"))", {"a=1"}, true},
        {"value with a quote", "([a] eq \"x\\\"y\")", {"a=x\"y"}, true},
        {"value with and/or words", "([s] contain \"brand\")", {"s=brand or not"}, true},
        // Malformed forms end and do not match.
        {"missing outer group", "[a] eq \"1\"", {"a=1"}, false},
        {"blanks inside parentheses", "( [a] eq \"1\" )", {"a=1"}, false},
        {"redundant pair", "((([a] eq \"1\")))", {"a=1"}, false},
        {"not around a combination",
         "not(([a] eq \"1\") and ([b] eq \"2\"))",
         {"a=1", "b=3"},
         false},
        {"unclosed field", "([a eq \"1\")", {"a=1"}, false},
        {"function without literal", "(isemail(x))", {}, false},
        {"operator without literals", "(x eq y)", {}, false},
        {"dangling and", "([a] eq \"1\") and", {"a=1"}, false},
        {"empty", "", {}, false},
        // A value ending in a backslash keeps its closing quote from counting: the field
        // after it is not substituted and the rule cannot reduce.
        {"value ends with backslash",
         "(([a] eq \"x\\\\\") and ([b] eq \"2\"))",
         {"a=x\\", "b=2"},
         false},
        // The backslash keeps the value's opening quote from counting, so the field inside
        // the value is found again and again: the evaluation gives up instead of growing.
        {"field found again in its own value", "(\\[s] eq \"x\")", {"s=[s][s]"}, false},
        {"subject naming a function", "([s] contain \"a\")", {"s=a lowcase(b"}, false},
    };
    // Runs each case above through both evaluators.
    CheckAll(std::begin(cases), std::end(cases));
}

TEST(CheckLogTest, AgainstParsedMessages) {
    MessageHeader withName, bare, none;
    // From holds a display name and an address, and Subject has a doubled blank.
    withName.LoadFromValue({"From: \"Ann\" <ann@example.com>", "Subject: ABC  def"});
    bare.LoadFromValue({"From: ann@example.com"});
    none.LoadFromValue({"Subject: x"});
    // With a bare address the from-name field exists but is empty, so eq "" matches. Without a
    // From line (next check) the field is absent and eq "" does not match.
    EXPECT_TRUE(CheckLog("([from-name] eq \"\")", bare.Values()));
    EXPECT_FALSE(CheckLog("([from-name] eq \"\")", none.Values()));
    EXPECT_TRUE(CheckLog("(ispresent([from-name]))", withName.Values()));
    EXPECT_FALSE(CheckLog("(notpresent([from-name]))", withName.Values()));
    // The subject value is lowered and its blanks removed, so "ABC  def" compares equal to
    // "abcdef". original-subject keeps the raw text, doubled blank included.
    EXPECT_TRUE(CheckLog("([subject] eq \"abcdef\")", withName.Values()));
    EXPECT_TRUE(CheckLog("([original-subject] eq \"ABC  def\")", withName.Values()));
    // qv-email holds each address between '|' characters, so a contain test with bars matches only
    // whole addresses.
    EXPECT_TRUE(CheckLog("([qv-email] contain \"|ann@example.com|\")", bare.Values()));
}

// Shapes beyond the regular written form: the rewriting reduces them too, mostly to
// false. The compiled rule evaluates them directly and must give the rewriting's answer.
TEST(CheckLogTest, IrregularShapes) {
    // Most of these reduce to false because their outer shape is not a single regular group.
    // Several still reduce to true when a stray character stands on each side in place of the
    // group's parentheses.
    const RuleCase cases[] = {
        {"no outer group, or",
         "([subject] contain \"x\") or ([from-address] eq \"y\")",
         {"subject=axb", "from-address=y"},
         false},
        {"no outer group, and", "([a] eq \"1\") and ([b] eq \"2\")", {"a=1", "b=2"}, false},
        {"no outer group, not first", "not([a] eq \"1\") or ([b] eq \"2\")", {"a=0", "b=2"}, false},
        {"no outer group, nested",
         "(([a] eq \"1\") or ([b] eq \"2\")) and ([c] eq \"3\")",
         {"a=1", "b=2", "c=3"},
         false},
        {"three in one group",
         "(([a] eq \"1\") or ([b] eq \"2\") or ([c] eq \"3\"))",
         {"a=1", "b=2", "c=3"},
         false},
        {"not around a combination",
         "not(([a] eq \"1\") or ([b] eq \"2\"))",
         {"a=0", "b=0"},
         false},
        {"redundant pair", "((([a] eq \"1\")))", {"a=1"}, false},
        {"blanks inside", "( [a] eq \"1\" )", {"a=1"}, false},
        // The result only looks at what stands between the first two and last two
        // characters, so one character on each side takes the place of the group.
        {"comparison between two marks", "x[a] contain \"b\"y", {"a=abc"}, true},
        {"comparison between two marks, false", "x[a] contain \"b\"y", {"a=xyz"}, false},
        {"pair between two marks", "!([a] eq \"1\") or ([b] eq \"2\")!", {"a=0", "b=2"}, true},
        {"pair between two marks, false",
         "!([a] eq \"1\") or ([b] eq \"2\")!",
         {"a=0", "b=0"},
         false},
        {"combinations between two marks",
         "x(([a] eq \"1\") and ([b] eq \"2\")) or ((ispresent([c])) and not([d] eq \"4\"))y",
         {"a=0", "b=2", "c=", "d=5"},
         true},
        {"combinations between two marks, false",
         "x(([a] eq \"1\") and ([b] eq \"2\")) or ((ispresent([c])) and not([d] eq \"4\"))y",
         {"a=0", "b=2", "c=", "d=4"},
         false},
        {"no leaves", "( true )", {}, true},
        {"no leaves, negated", "not( false )", {}, true},
        {"no leaves, false", "( false )", {}, false},
        {"deep regular nesting",
         "((((([a] eq \"1\") or ([b] right \"1\")) and not([c] ne \"1\")) or ((isemail([d])) "
         "and (lowcase([e]) contain \"q\"))) and (notpresent([f])))",
         {"a=2", "b=x1", "c=1"},
         true},
        // Values the rewriting reads as part of the rule: these take its road.
        {"field of the rule in a value",
         "!([a] eq \"1\") or ([b] eq \"2\")!",
         {"a=[b]", "b=2"},
         false},
        {"pair words in a value",
         "!([a] eq \" ) or ( \") or ([b] eq \"2\")!",
         {"a= ) or ( ", "b=0"},
         true},
    };
    // Both evaluators must agree here too.
    CheckAll(std::begin(cases), std::end(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Even these irregular shapes must keep the direct path; only the rule texts in the later
        // test are meant to lose it.
        EXPECT_TRUE(CompiledRule(c.expression).HasFastPath());
    }
}

// The rewriting gives up (does not match) when its text or its work grows too large; the
// direct evaluation must do the same rather than answer what the rule says.
TEST(CheckLogTest, RewritingLimits) {
    // Builds sixteen nested and-comparisons on [s], each asking for a different token "a0" to
    // "a15"; every level wraps the previous chain in a new pair.
    std::string chain = "([s] contain \"a0\")";
    for (int i = 1; i < 16; ++i) {
        chain = "(([s] contain \"a" + std::to_string(i) + "\") and " + chain + ")";
    }
    std::string manyTokens;
    // "a0 a1 ... a15 " with a trailing blank, so every comparison in the chain is true for the
    // short value.
    for (int i = 0; i < 16; ++i) manyTokens += "a" + std::to_string(i) + " ";
    const RuleCase cases[] = {
        {"short value", chain, {"s=" + manyTokens}, true},
        // 16 comparisons on a value of 20000 characters: the work passes the budget.
        {"long value, much work", chain, {"s=" + manyTokens + std::string(20000, 'x')}, false},
        // Two copies of a value of 300000 characters pass the text size limit.
        {"text too long",
         "(([s] contain \"a\") or ([s] contain \"b\"))",
         {"s=" + std::string(300000, 'a')},
         false},
        {"one copy is fine", "([s] contain \"a\")", {"s=" + std::string(300000, 'a')}, true},
    };
    // Both evaluators must give up in the same places, so the over-limit cases expect false even
    // though the rule would hold.
    CheckAll(std::begin(cases), std::end(cases));
}

// A compiled rule keeps the direct path only when its own text cannot be misread by the rewriting.
// In each listed expression a literal, an operator or a field sits where the rewriting would read
// it differently from the written structure.
TEST(CheckLogTest, DirectRoadOnlyWhereTheRuleTextCannotMisleadTheRewriting) {
    EXPECT_TRUE(CompiledRule(kDefaultRule).HasFastPath());
    // A not group around a single comparison is regular and keeps the direct path.
    EXPECT_TRUE(CompiledRule("not([a] left \"x\")").HasFastPath());
    const struct {
        const char* name;
        const char* expression;
    } rewritingOnly[] = {
        // A literal holding a field of the same rule is substituted by the rewriting too.
        {"field in a literal", "(([a] eq \"[a]\") and ([b] eq \"2\"))"},
        {"function name in a literal", "([a] eq \"isemail(\")"},
        {"operator as a literal", "(([a] eq \" ne \") and ([b] eq \"2\"))"},
        {"operator outside a comparison", "([a] eq \"1\" eq \"2\")"},
        {"operator between groups", "(([a] eq \"1\") eq ([b] eq \"2\"))"},
        {"function without literal", "(isemail(x))"},
        {"backslash before a field", "(\\[s] eq \"x\")"},
        {"unclosed field", "([a eq \"1\")"},
    };
    // One fixed value set: a=1, b=2, s=x.
    const NameValueList values(Lines{"a=1", "b=2", "s=x"});
    for (const auto& c : rewritingOnly) {
        SCOPED_TRACE(c.name);
        const CompiledRule rule(c.expression);
        // Without the direct path, Check must still give exactly what the rewriting gives for the
        // same values.
        EXPECT_FALSE(rule.HasFastPath());
        EXPECT_EQ(rule.Check(values), CheckLogPlain(c.expression, values));
    }
}

// The first rule line of level <= level that the plain rewriting matches, in list order.
size_t PlainFirstMatch(const Lines& rules, const NameValueList& values, int level) {
    // Stops at the first rule in list order; a higher index is never reached once an earlier rule
    // matches.
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto rule = SplitRuleLine(rules[i]);
        // Lines that SplitRuleLine refuses (comments, blanks, a level that is not a number) are
        // skipped, as are rules whose minimum level exceeds the given level.
        if (rule && rule->minLevel <= level && CheckLogPlain(rule->expression, values))
            return i;
    }
    // npos signals that no rule matched, the same value CompiledRuleSet returns.
    return CompiledRuleSet::npos;
}

TEST(SplitRuleLineTest, NameExpressionLevel) {
    // The name ends at the first '=', so the '=' inside the literal stays in the expression. The
    // level is read from the field after the first tab, and the date field is not part of the
    // result.
    const auto r = SplitRuleLine("R12=([a] eq \"x=y\")\t3\t2030-01-01");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "R12");
    EXPECT_EQ(r->expression, "([a] eq \"x=y\")");
    EXPECT_EQ(r->minLevel, 3);
    // Refused: an empty line, an empty name, no '=', a missing third field, a non-numeric level,
    // and a tab before the '='.
    for (const char* notRule :
         {"", "=x\t2\t0", "R1\t2\t0", "R1=x\t2", "R1=x\tx\t0", "R1\t=x\t2\t0"}) {
        SCOPED_TRACE(notRule);
        EXPECT_FALSE(SplitRuleLine(notRule));
    }
}

// The prepared set tries only some rules per message; it must find what trying each rule
// with the rewriting in list order finds, also as matches move rules up the list.
TEST(CompiledRuleSetTest, SameFirstMatchAsTheOrderedLoop) {
    // A mix of regular rules, rules without an outer group, a comment, a blank line, a rule only
    // the rewriting reads, an irregular rule with many leaves and a rule whose level is not a
    // number. The messages below are chosen so that different rules come first at levels 2 and 3.
    Lines rules = {
        "A1x=(notpresent([x-mimeole]))\t3\t2030-01-01",
        "A2x=(([subject] contain \"cheap\") or ([from-address] eq \"spam@bad.example\"))\t2\t0",
        "A3x=([subject] contain \"meds\") or ([from-address] eq \"x@y.example\")\t2\t0",
        "A4x=(([original-subject] contain \"[SPAM]\") and (ispresent([x-mimeole])))\t3\t0",
        "A5x=not([x-mailer] contain \"Outlook\")\t2\t0",
        "# a comment",
        "",
        "A6x=(lowcase([original-subject]) left \"win \")\t2\t0",
        "A7x=([qv-email] contain \"|boss@corp.example|\")\t2\t0",
        "A8x=!([subject] eq \"hello\") or ([subject] eq \"hi\")!\t2\t0",
        "A9x=([to-address] contain \"NULL\")\t2\t0",
        // Irregular with too many leaves for a table: reduced per message.
        "A10x=x((([subject] eq \"w1\") or ([subject] eq \"w2\")) or (([subject] eq \"w3\") or "
        "([subject] eq \"w4\"))) or ((([subject] eq \"w5\") or ([subject] eq \"w6\")) or "
        "(([subject] eq \"w7\") or (([subject] eq \"w8\") or ([subject] eq \"w9\")))))y\t2\t0",
        "B1x=([a] eq \"1\" eq \"2\")\t2\t0",  // only the rewriting reads it
        "B2x=(([subject] right \"x\") and ([x-mailer] ne \"Bat\"))\t2\t0",
        "B3x=([received-from-ip] eq \"10.0.0.9\")\tlow\t0",  // level is no number
        "B4x=([subject] ne \"zzz\")\t3\t0",
    };
    const Lines messages[] = {
        {"subject=cheapmeds", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=meds", "from-address=x@y.example", "x-mimeole=V6", "x-mailer=Outlook",
         "to-address=a@b.c"},
        {"subject=hello", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=hi", "x-mimeole=V6", "x-mailer=Outlook"},
        {"subject=nothing", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=nothing", "x-mimeole=V6", "x-mailer=Outlook"},  // "NULL" in the marker
        {"subject=w7", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"original-subject=WIN a prize", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"original-subject=[SPAM] offer", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"qv-email=|boss@corp.example|||", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=boxx", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=boxx", "x-mimeole=V6", "x-mailer=Bat", "to-address=a@b.c"},
        {"subject=cheap", "from-address=spam@bad.example", "x-mailer=Mutt", "to-address=a@b.c"},
        {"x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        // Values the rewriting reads as part of the rule: the rules reading them are tried.
        {"subject=cheap lowcase(x", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=[subject]", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=x\\", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject= eq ", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
        {"subject=hi", "from-address=a\"b", "x-mimeole=V6", "x-mailer=Outlook", "to-address=a@b.c"},
    };
    CompiledRuleSet set;
    // The second argument is also what Stale compares, so building with 7 and asking about 8
    // reports the set stale.
    set.Build(rules, 7);
    EXPECT_FALSE(set.Stale(rules, 7));
    // size counts every line, including the comment and the blank line.
    EXPECT_EQ(set.size(), rules.size());
    // The five rules named here are tried on every message, while other rules are tried only for
    // some messages.
    EXPECT_EQ(set.AlwaysTried(), 5u);  // A1, A5, A10, B1, B4
    int matched = 0, moved = 0;
    // Three rounds over all messages at levels 2 and 3. Each match swaps the found rule with its
    // predecessor in both the plain list and the set, so later rounds run against a changed order.
    for (int round = 0; round < 3; ++round) {
        for (const auto& lines : messages) {
            for (int level : {2, 3}) {
                SCOPED_TRACE(testing::Message()
                             << "round " << round << ", level " << level << ", " << lines[0]);
                const NameValueList values(lines);
                const size_t want = PlainFirstMatch(rules, values, level);
                ASSERT_EQ(set.FirstMatch(values, level), want);
                // The ordered search must give the same index as the selective search.
                ASSERT_EQ(set.FirstMatchInOrder(values, level), want);
                if (want == CompiledRuleSet::npos)
                    continue;
                ++matched;
                if (want > 0) {
                    std::swap(rules[want], rules[want - 1]);
                    // The set must follow the same swap, and the check below confirms every line
                    // position still matches the plain list.
                    set.MoveUp(want);
                    ++moved;
                }
                for (size_t p = 0; p < rules.size(); ++p) ASSERT_EQ(set.LineAt(p), rules[p]);
            }
        }
    }
    // Guards that the case mix really exercises matching and reordering rather than passing with
    // no matches.
    EXPECT_GT(matched, 20);
    EXPECT_GT(moved, 10);
    // Stale is true when either the level argument or the rule lines differ from those the set was
    // built from.
    EXPECT_TRUE(set.Stale(rules, 8));
    EXPECT_TRUE(set.Stale(Lines{}, 7));
}

TEST(MyIFTest, FindsOperandsOutsideLiterals) {
    // The operator inside the first literal is not taken; the match is the " eq " between the two
    // literals, and each operand comes back without its quotes.
    const ComparisonMatch r = MyIF("(\"a eq b\" eq \"c\")", " eq ");
    ASSERT_EQ(r.found, Found::Ok);
    EXPECT_EQ(r.left, "a eq b");
    EXPECT_EQ(r.right, "c");
    // None when the operator does not occur, Malformed when either operand is not a quoted
    // literal.
    EXPECT_EQ(MyIF("(\"a\" ne \"b\")", " eq ").found, Found::None);
    EXPECT_EQ(MyIF("(x eq \"b\")", " eq ").found, Found::Malformed);
    EXPECT_EQ(MyIF("(\"x\" eq b)", " eq ").found, Found::Malformed);
}

TEST(MyLogTest, FindsTruthValuePairs) {
    // MyLog looks for "( left ) op ( right )" and returns the inner words.
    TruthPair r = MyLog("(( true ) and ( false ))", "and");
    ASSERT_EQ(r.found, Found::Ok);
    EXPECT_EQ(r.left, "true");
    EXPECT_EQ(r.right, "false");
    EXPECT_EQ(MyLog("(( true ) and ( false ))", "or").found, Found::None);
    r = MyLog("(( x ) or ( y ))", "or");
    // With words other than true or false, the left side comes back empty while the right side
    // still holds "y".
    EXPECT_EQ(r.left, "");
    EXPECT_EQ(r.right, "y");
}

}  // namespace
}  // namespace obx
