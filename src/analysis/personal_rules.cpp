/*
 * Reads, writes and checks the user's personal rules. PersonalRuleLine turns each rule into one
 * tab-separated line that starts with the kind letter, and ReadPersonalRule undoes it.
 * CheckRuleSyntax first refuses tabs and line breaks, then runs a recursive reader over the exact
 * written form and reports only the first error, with its byte offset. CaptionProblem vets a
 * caption against the other rules. ValuesSeen lists the fields an expression reads, together with
 * the values a message gives them.
 */
#include "analysis/personal_rules.h"

#include "platform/cp1251.h"
#include "platform/label_texts.h"
#include "platform/ole_date.h"

namespace obx {
namespace {

// A recursive reader of the written form; every blank is exactly one blank.
class SyntaxReader {
public:
    explicit SyntaxReader(std::string_view text) : t_(text) {}

    // Group reads exactly one outermost group, and any byte left after it is an error at that
    // byte: `([a] eq "b") ` with a trailing blank fails at offset 12.
    RuleSyntax Run() {
        Group();
        if (r_.ok && p_ != t_.size())
            Fail("text after the rule's closing parenthesis");
        return r_;
    }

private:
    bool At(std::string_view word) const { return t_.substr(p_, word.size()) == word; }
    // Once a failure is recorded, Eat matches nothing, so the reader unwinds without moving p_ and
    // the reported position stays at the first error.
    bool Eat(std::string_view word) {
        if (!r_.ok || !At(word))
            return false;
        p_ += word.size();
        return true;
    }
    // Only the first failure is kept, with the position reached when it happened. Later calls,
    // such as those from Expect after a failed Eat, change nothing.
    void Fail(std::string message) {
        if (!r_.ok)
            return;
        r_.ok = false;
        r_.position = p_;
        r_.message = std::move(message);
    }
    void Expect(std::string_view word) {
        if (!Eat(word))
            Fail("\"" + std::string(word) + "\" expected");
    }

    // "(" item ")" or "not(" comparison-or-test ")".
    void Group() {
        // not( takes a single comparison or test, never a nested group, so "not((" is refused at
        // the inner parenthesis.
        if (Eat("not(")) {
            if (At("(") || At("not("))
                return Fail("\"not(\" may hold one comparison or test only");
            Simple();
            Expect(")");
            return;
        }
        Expect("(");
        if (!r_.ok)
            return;
        // A nested group holds exactly two groups joined by one " and " or " or ". A third needs
        // another level, as in "((A) and ((B) or (C)))".
        if (At("(") || At("not(")) {
            Group();
            if (!Eat(" and ") && !Eat(" or "))
                return Fail("\" and \" or \" or \" expected between two groups");
            Group();
        } else {
            Simple();
        }
        Expect(")");
    }

    // A test, or operand operator operand.
    void Simple() {
        // Tests take a plain [field] or literal; lowcase( is accepted only in the operands of a
        // comparison.
        for (std::string_view test : {"isemail(", "ispresent(", "notpresent("}) {
            if (Eat(test)) {
                Value();
                Expect(")");
                return;
            }
        }
        Operand();
        if (!r_.ok)
            return;
        // Operators need exactly one blank on each side, so "[a]eq" or a double blank fails here.
        for (std::string_view op : {" eq ", " ne ", " left ", " right ", " contain "}) {
            if (Eat(op)) {
                Operand();
                return;
            }
        }
        Fail("an operator expected: eq, ne, left, right or contain, one blank on each side");
    }

    void Operand() {
        if (Eat("lowcase(")) {
            Value();
            Expect(")");
            return;
        }
        Value();
    }

    // A field or a literal.
    void Value() {
        if (!r_.ok)
            return;
        // A field name runs to the first "]" and may hold any other byte; only "[]" is refused.
        if (At("[")) {
            const size_t close = t_.find(']', p_);
            if (close == std::string_view::npos)
                return Fail("\"[\" without \"]\"");
            if (close == p_ + 1)
                return Fail("an empty field name");
            p_ = close + 1;
            return;
        }
        if (!At("\""))
            return Fail("a [field] or a \"literal\" expected");
        for (size_t i = p_ + 1; i < t_.size(); ++i) {
            // A backslash before a quote keeps the literal open, so `"a\"b"` is read as one
            // literal that ends at its last quote.
            if (t_[i] == '\\' && i + 1 < t_.size() && t_[i + 1] == '"') {
                ++i;
                continue;
            }
            if (t_[i] == '"') {
                p_ = i + 1;
                return;
            }
        }
        Fail("a literal without its closing double quote");
    }

    std::string_view t_;
    // Byte offset of the next unread character; it becomes the reported error position.
    size_t p_ = 0;
    RuleSyntax r_;
};

}  // namespace

// Caption "Spam", expression `([a] eq "b")` and level 2 give `USpam;=([a] eq "b")`, TAB, "2", TAB,
// "0000-00-00".
std::string PersonalRuleLine(const PersonalRule& rule) {
    return std::string(1, kPersonalRuleKind) + rule.caption + ";=" + rule.expression + "\t" +
           std::to_string(rule.level) + "\t0000-00-00";
}

std::optional<PersonalRule> ReadPersonalRule(std::string_view line) {
    const size_t eq = line.find('=');
    // The first "=" ends the caption, which holds none. Requiring eq to be at least 2 leaves room
    // for the kind letter and the separator byte, and keeps eq - 2 from wrapping.
    if (eq == std::string_view::npos || eq < 2 || line[0] != kPersonalRuleKind)
        return std::nullopt;
    const size_t tab1 = line.find('\t', eq);
    if (tab1 == std::string_view::npos)
        return std::nullopt;
    const size_t tab2 = line.find('\t', tab1 + 1);
    // The level is the text between the first tab after "=" and the next tab, or the end of the
    // line; the date field is not read.
    const auto level = ParseInt(line.substr(tab1 + 1, tab2 == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : tab2 - tab1 - 1));
    if (!level)
        return std::nullopt;
    PersonalRule r;
    // The caption drops the kind letter and the one byte before "=", whatever that byte is: in
    // "USpam;=..." eq is 6 and the caption is bytes 1 to 4, "Spam".
    r.caption = std::string(line.substr(1, eq - 2));
    r.expression = std::string(line.substr(eq + 1, tab1 - eq - 1));
    r.level = *level;
    return r;
}

std::vector<PersonalRule> ReadPersonalRules(const std::filesystem::path& obxFolder) {
    std::vector<PersonalRule> out;
    // Lines that do not read as a personal rule are skipped silently.
    for (const std::string& line : ReadLines(PersonalRulesPath(obxFolder))) {
        if (auto r = ReadPersonalRule(line))
            out.push_back(std::move(*r));
    }
    return out;
}

void SavePersonalRules(const std::filesystem::path& obxFolder, ListStore& lists,
                       const std::vector<PersonalRule>& rules) {
    Lines lines;
    for (const PersonalRule& r : rules)
        lines.push_back(PersonalRuleLine(r));
    lists.Replace(obxFolder, ListFile::MyRules, std::move(lines));
}

std::string CaptionProblem(const std::string& caption, const std::vector<PersonalRule>& others) {
    // Checks run in this order and the first that fails is reported: empty, over 100 bytes, an "="
    // or a control byte, then a duplicate.
    if (caption.empty())
        return LabelText("TER", "LNoCaption");
    if (caption.size() > 100)
        return LabelText("TER", "LLongCaption");
    for (char c : caption) {
        if (c == '=' || IsControlByte(c))
            return LabelText("TER", "LBadCaption");
    }
    const std::string lower = AnsiLowerCase(caption);
    // Any rule in others whose caption matches in any letter case counts, including the edited
    // rule itself if it is in the list.
    for (const PersonalRule& r : others) {
        if (AnsiLowerCase(r.caption) == lower)
            return LabelText("TER", "LSameCaption");
    }
    return "";
}

RuleSyntax CheckRuleSyntax(std::string_view expression) {
    // The saved line uses tabs as separators and holds one rule, so these bytes are refused first,
    // at the first one's offset.
    for (size_t i = 0; i < expression.size(); ++i) {
        if (expression[i] == '\t' || expression[i] == '\r' || expression[i] == '\n')
            return RuleSyntax{false, i, "a rule is one line without tabs"};
    }
    return SyntaxReader(expression).Run();
}

std::vector<std::pair<std::string, std::optional<std::string>>> ValuesSeen(
    std::string_view expression, const NameValueList& values) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    bool literal = false;
    for (size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        // An escaped quote is skipped, so it neither opens nor closes a literal, and a "[" inside
        // a literal is not taken for a field.
        if (c == '\\' && i + 1 < expression.size() && expression[i + 1] == '"') {
            ++i;
            continue;
        }
        if (c == '"')
            literal = !literal;
        if (c != '[' || literal)
            continue;
        const size_t close = expression.find(']', i);
        // An unclosed "[" ends the scan; the fields found before it are still returned.
        if (close == std::string_view::npos)
            break;
        const std::string key(expression.substr(i + 1, close - i - 1));
        bool seen = false;
        // "[From]" and "[from]" give one entry, under the first spelling, which is also the one
        // looked up.
        for (const auto& [k, v] : out)
            seen = seen || AnsiLowerCase(k) == AnsiLowerCase(key);
        if (!seen) {
            std::string_view v;
            out.emplace_back(key, values.Find(key, v) ? std::optional<std::string>(std::string(v))
                                                      : std::nullopt);
        }
        // Jumping to "]" skips the key, so a quote inside a field name does not flip the literal
        // state.
        i = close;
    }
    return out;
}

}  // namespace obx
