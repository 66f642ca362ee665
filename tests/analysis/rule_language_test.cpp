#include "analysis/rule_language.h"

#include <gtest/gtest.h>

#include "analysis/message.h"

namespace obx {
namespace {

struct RuleCase {
    const char* name;
    std::string expression;
    Lines values;  // Values lines of the message
    bool expected;
};

const char* kDefaultRule =
    "(([x-mailer] contain \"Outlook Express\") and (notpresent([x-mimeole])))";

void CheckAll(const RuleCase* begin, const RuleCase* end) {
    for (const RuleCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        SCOPED_TRACE(c->expression);
        const NameValueList values(c->values);
        EXPECT_EQ(CheckLog(c->expression, values), c->expected);
        // The compiled evaluation and the plain rewriting must agree everywhere.
        EXPECT_EQ(CheckLogPlain(c->expression, values), c->expected);
    }
}

TEST(CheckLogTest, Language) {
    const RuleCase cases[] = {
        {"worked example", kDefaultRule, {"x-mailer=Outlook Express"}, true},
        {"worked example, x-mimeole present", kDefaultRule,
         {"x-mailer=Outlook Express", "x-mimeole=Produced By X"}, false},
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
        {"lowcase", "(lowcase([x-mailer]) contain \"outlook\")", {"x-mailer=Microsoft OUTLOOK"},
         true},
        {"without lowcase", "([x-mailer] contain \"outlook\")", {"x-mailer=Microsoft OUTLOOK"},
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
        {"redundant pair around not", "((not([a] eq \"1\")) and ([b] eq \"2\"))",
         {"a=0", "b=2"}, false},
        {"nested", "((([a] eq \"1\") or ([b] eq \"1\")) and (not([c] eq \"1\") or ([d] eq \"1\")))",
         {"a=0", "b=1", "c=0", "d=0"}, true},
        {"nested, right side false",
         "((([a] eq \"1\") or ([b] eq \"1\")) and (not([c] eq \"1\") or ([d] eq \"1\")))",
         {"a=0", "b=1", "c=1", "d=0"}, false},
        {"same comparison twice", "(([a] eq \"1\") and ([a] eq \"1\"))", {"a=1"}, true},
        {"value with a quote", "([a] eq \"x\\\"y\")", {"a=x\"y"}, true},
        {"value with and/or words", "([s] contain \"brand\")", {"s=brand or not"}, true},
        // Malformed forms end and do not match.
        {"missing outer group", "[a] eq \"1\"", {"a=1"}, false},
        {"blanks inside parentheses", "( [a] eq \"1\" )", {"a=1"}, false},
        {"redundant pair", "((([a] eq \"1\")))", {"a=1"}, false},
        {"not around a combination", "not(([a] eq \"1\") and ([b] eq \"2\"))", {"a=1", "b=3"},
         false},
        {"unclosed field", "([a eq \"1\")", {"a=1"}, false},
        {"function without literal", "(isemail(x))", {}, false},
        {"operator without literals", "(x eq y)", {}, false},
        {"dangling and", "([a] eq \"1\") and", {"a=1"}, false},
        {"empty", "", {}, false},
        // A value ending in a backslash keeps its closing quote from counting: the field
        // after it is not substituted and the rule cannot reduce.
        {"value ends with backslash", "(([a] eq \"x\\\\\") and ([b] eq \"2\"))",
         {"a=x\\", "b=2"}, false},
        // The backslash keeps the value's opening quote from counting, so the field inside
        // the value is found again and again: the evaluation gives up instead of growing.
        {"field found again in its own value", "(\\[s] eq \"x\")", {"s=[s][s]"}, false},
        {"subject naming a function", "([s] contain \"a\")", {"s=a lowcase(b"}, false},
    };
    CheckAll(std::begin(cases), std::end(cases));
}

TEST(CheckLogTest, AgainstParsedMessages) {
    TQvMessage withName, bare, none;
    withName.LoadFromValue({"From: \"Ann\" <ann@example.com>", "Subject: ABC  def"});
    bare.LoadFromValue({"From: ann@example.com"});
    none.LoadFromValue({"Subject: x"});
    EXPECT_TRUE(CheckLog("([from-name] eq \"\")", bare.Values()));
    EXPECT_FALSE(CheckLog("([from-name] eq \"\")", none.Values()));
    EXPECT_TRUE(CheckLog("(ispresent([from-name]))", withName.Values()));
    EXPECT_FALSE(CheckLog("(notpresent([from-name]))", withName.Values()));
    EXPECT_TRUE(CheckLog("([subject] eq \"abcdef\")", withName.Values()));
    EXPECT_TRUE(CheckLog("([original-subject] eq \"ABC  def\")", withName.Values()));
    EXPECT_TRUE(CheckLog("([qv-email] contain \"|ann@example.com|\")", bare.Values()));
}

TEST(CheckLogTest, CompiledRuleTakesTheDirectRoadOnlyForRegularRules) {
    EXPECT_TRUE(CompiledRule(kDefaultRule).HasFastPath());
    EXPECT_TRUE(CompiledRule("not([a] left \"x\")").HasFastPath());
    EXPECT_FALSE(CompiledRule("((([a] eq \"1\")))").HasFastPath());
    // A literal holding a field of the same rule is substituted by the rewriting too.
    const CompiledRule tricky("(([a] eq \"[a]\") and ([b] eq \"2\"))");
    EXPECT_FALSE(tricky.HasFastPath());
    const NameValueList values(Lines{"a=1", "b=2"});
    EXPECT_EQ(tricky.Check(values), CheckLogPlain(tricky.Expression(), values));
}

TEST(MyIFTest, FindsOperandsOutsideLiterals) {
    const MyIFResult r = MyIF("(\"a eq b\" eq \"c\")", " eq ");
    ASSERT_EQ(r.found, Found::Ok);
    EXPECT_EQ(r.left, "a eq b");
    EXPECT_EQ(r.right, "c");
    EXPECT_EQ(MyIF("(\"a\" ne \"b\")", " eq ").found, Found::None);
    EXPECT_EQ(MyIF("(x eq \"b\")", " eq ").found, Found::Malformed);
    EXPECT_EQ(MyIF("(\"x\" eq b)", " eq ").found, Found::Malformed);
}

TEST(MyLogTest, FindsTruthValuePairs) {
    MyLogResult r = MyLog("(( true ) and ( false ))", "and");
    ASSERT_EQ(r.found, Found::Ok);
    EXPECT_EQ(r.left, "true");
    EXPECT_EQ(r.right, "false");
    EXPECT_EQ(MyLog("(( true ) and ( false ))", "or").found, Found::None);
    r = MyLog("(( x ) or ( y ))", "or");
    EXPECT_EQ(r.left, "");
    EXPECT_EQ(r.right, "y");
}

}  // namespace
}  // namespace obx
