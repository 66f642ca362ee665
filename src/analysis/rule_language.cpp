#include "analysis/rule_language.h"

#include <algorithm>
#include <vector>

#include "analysis/text_util.h"
#include "lists/list_entries.h"
#include "platform/cp1251.h"

namespace obx {
namespace {

constexpr auto npos = std::string::npos;

enum class Op { Eq, Ne, Left, Right, Contain };
constexpr std::string_view kOps[] = {" eq ", " ne ", " left ", " right ", " contain "};

enum class Fn { IsEmail, NotPresent, IsPresent, LowCase };
constexpr std::string_view kFunctions[] = {"isemail(", "notpresent(", "ispresent(", "lowcase("};

// A malformed expression can make the field substitution find fields again and again (a
// backslash or a stray quote turns literals inside out) and grow the text without end. Each
// rewriting step costs about the length of the text; a rule whose steps together pass a
// budget proportional to its input ends without matching. Real rules stay far below it.
constexpr size_t kMinWorkBudget = 1u << 20;
constexpr size_t kWorkPerInputByte = 32;
constexpr size_t kMaxTextSize = 512u << 10;

struct Budget {
    size_t limit = kMinWorkBudget;
    size_t spent = 0;
    Budget(std::string_view expression, const NameValueList& values) {
        size_t input = expression.size();
        for (const auto& l : values.lines()) input += l.size() + 1;
        limit = std::max(kMinWorkBudget, input * kWorkPerInputByte);
    }
    bool Spend(size_t n) {
        spent += n + 1;
        return spent <= limit;
    }
};

size_t CountOccurrences(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

bool Compare(Op op, std::string_view l, std::string_view r) {
    switch (op) {
        case Op::Eq:
            return l == r;
        case Op::Ne:
            return l != r;
        case Op::Left:
            return l.starts_with(r);
        case Op::Right:
            return l.ends_with(r);
        case Op::Contain:
            return !r.empty() && l.find(r) != npos;  // an empty text is never found
    }
    return false;
}

bool CallResult(Fn fn, std::string_view arg) {
    switch (fn) {
        case Fn::IsEmail:
            return ValidEmail(arg);
        case Fn::NotPresent:
            return arg == kAbsentMarker;
        case Fn::IsPresent:
            return arg != kAbsentMarker;
        case Fn::LowCase:
            break;
    }
    return false;
}

std::string LowCase(std::string_view arg) {
    return arg == kAbsentMarker ? std::string(arg) : AnsiLowerCase(arg);
}

void QuotesToMarker(std::string& s) {
    for (char& c : s) {
        if (c == '"')
            c = kQuoteMarker;
    }
}

std::string EscapeQuotes(std::string_view expression) {
    std::string text(expression);
    ReplaceAll(text, "\\\"", std::string_view(&kQuoteMarker, 1));
    return text;
}

}  // namespace

MyIFResult MyIF(std::string_view text, std::string_view op) {
    MyIFResult r;
    // Jumps from quote to quote; an operator holds no quote, so it lies wholly inside or
    // wholly outside a literal.
    bool inLiteral = false;
    size_t at = npos, i = 0, nextOp = npos;
    bool nextOpKnown = false;
    for (;;) {
        const size_t quote = text.find('"', i);
        if (!inLiteral) {
            if (!nextOpKnown || (nextOp != npos && nextOp < i)) {
                nextOp = text.find(op, i);
                nextOpKnown = true;
            }
            if (nextOp != npos && nextOp < quote) {
                at = nextOp;
                break;
            }
        }
        if (quote == npos)
            break;
        inLiteral = !inLiteral;
        i = quote + 1;
    }
    if (at == npos)
        return r;
    r.found = Found::Malformed;
    r.position = at;
    if (at < 2 || text[at - 1] != '"')
        return r;
    const size_t open = text.rfind('"', at - 2);
    if (open == npos)
        return r;
    const size_t rightOpen = at + op.size();
    if (rightOpen >= text.size() || text[rightOpen] != '"')
        return r;
    const size_t close = text.find('"', rightOpen + 1);
    if (close == npos)
        return r;
    r.left = std::string(text.substr(open + 1, at - 1 - (open + 1)));
    r.right = std::string(text.substr(rightOpen + 1, close - rightOpen - 1));
    r.found = Found::Ok;
    return r;
}

MyLogResult MyLog(std::string_view text, std::string_view word) {
    MyLogResult r;
    const std::string joint = " ) " + std::string(word) + " ( ";
    const size_t p = text.find(joint);
    if (p == npos)
        return r;
    r.found = Found::Ok;
    const std::string_view before = text.substr(0, p);
    if (before.ends_with("true")) {
        r.left = "true";
    } else if (before.ends_with("false")) {
        r.left = "false";
    }
    std::string_view after = text.substr(p + joint.size());
    r.right = std::string(after.substr(0, after.find(' ')));
    return r;
}

bool CheckLogPlain(std::string_view expression, const NameValueList& values) {
    std::string text = EscapeQuotes(expression);
    Budget budget(expression, values);

    // Fields: each "[key]" outside a literal becomes its value in quotes.
    for (;;) {
        if (!budget.Spend(text.size()))
            return false;
        // The first "[" outside a literal; a quote after a backslash does not count.
        bool inLiteral = false;
        size_t open = npos, i = 0, nextBracket = npos;
        bool bracketKnown = false;
        for (;;) {
            const size_t quote = text.find('"', i);
            if (!inLiteral) {
                if (!bracketKnown || (nextBracket != npos && nextBracket < i)) {
                    nextBracket = text.find('[', i);
                    bracketKnown = true;
                }
                if (nextBracket != npos && nextBracket < quote) {
                    open = nextBracket;
                    break;
                }
            }
            if (quote == npos)
                break;
            if (quote == 0 || text[quote - 1] != '\\')
                inLiteral = !inLiteral;
            i = quote + 1;
        }
        if (open == npos)
            break;
        const size_t close = text.find(']', open);
        if (close == npos)
            return false;
        const std::string field = text.substr(open, close - open + 1);
        const std::string_view key = std::string_view(field).substr(1, field.size() - 2);
        std::string replacement = "\"";
        std::string_view value;
        if (values.Find(key, value)) {
            std::string v(value);
            QuotesToMarker(v);
            replacement += v;
        } else {
            replacement += kAbsentMarker;
        }
        replacement += '"';
        const size_t grown = CountOccurrences(text, field) * (replacement.size() - field.size());
        if (replacement.size() > field.size() && text.size() + grown > kMaxTextSize)
            return false;
        ReplaceAll(text, field, replacement);
    }

    // Functions, each as long as its name occurs anywhere.
    for (size_t f = 0; f < std::size(kFunctions); ++f) {
        const std::string_view name = kFunctions[f];
        for (;;) {
            if (!budget.Spend(text.size()))
                return false;
            const size_t p = text.find(name);
            if (p == npos)
                break;
            const size_t argStart = p + name.size() + 1;  // behind the opening quote
            if (argStart > text.size())
                return false;
            const size_t argEnd = text.find('"', argStart);
            if (argEnd == npos)
                return false;
            const std::string arg = text.substr(argStart, argEnd - argStart);
            const std::string call = std::string(name) + '"' + arg + "\")";
            const Fn fn = static_cast<Fn>(f);
            const std::string replacement = fn == Fn::LowCase     ? '"' + LowCase(arg) + '"'
                                            : CallResult(fn, arg) ? " true "
                                                                  : " false ";
            // Every replacement is shorter than the call, so this loop ends.
            if (ReplaceAll(text, call, replacement) == 0)
                return false;
        }
    }

    // Comparisons, operator by operator.
    for (size_t o = 0; o < std::size(kOps); ++o) {
        for (;;) {
            if (!budget.Spend(text.size()))
                return false;
            const MyIFResult r = MyIF(text, kOps[o]);
            if (r.found == Found::None)
                break;
            if (r.found == Found::Malformed)
                return false;
            const std::string pattern =
                '"' + r.left + '"' + std::string(kOps[o]) + '"' + r.right + '"';
            const bool result = Compare(static_cast<Op>(o), r.left, r.right);
            if (ReplaceAll(text, pattern, result ? " true " : " false ") == 0)
                return false;
        }
    }

    ReplaceAll(text, "not( true )", "( false )");
    ReplaceAll(text, "not( false )", "( true )");

    // Pairs of truth values, innermost first, until no "and"/"or" remains.
    while (text.find("and") != npos || text.find("or") != npos) {
        bool progress = false;
        for (const std::string_view word : {std::string_view("and"), std::string_view("or")}) {
            for (;;) {
                if (!budget.Spend(text.size()))
                    return false;
                const MyLogResult r = MyLog(text, word);
                if (r.found == Found::None)
                    break;
                const std::string pattern =
                    "( " + r.left + " ) " + std::string(word) + " ( " + r.right + " )";
                const bool result = word == "and" ? (r.left == "true" && r.right == "true")
                                                  : (r.left == "true" || r.right == "true");
                if (ReplaceAll(text, pattern, result ? " true " : " false ") == 0)
                    return false;
                progress = true;
            }
        }
        if (!progress)
            break;
    }

    return text.size() >= 4 && std::string_view(text).substr(2, text.size() - 4) == "true";
}

// ---------------------------------------------------------------------------------------
// Direct evaluation of rules in the regular written form.

namespace {

struct Operand {
    int field = -1;  // index into Program::fields, or -1 for a literal
    bool lowcase = false;
    std::string literal;
};

enum class Kind { Compare, Call, And, Or, Not };

struct Node {
    Kind kind = Kind::Compare;
    Op op = Op::Eq;
    Fn fn = Fn::IsEmail;
    Operand a, b;
    int left = -1, right = -1;
};

bool ContainsNoCaseAscii(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size())
        return false;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        for (; k < needle.size(); ++k) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            if (c != needle[k])
                break;
        }
        if (k == needle.size())
            return true;
    }
    return false;
}

}  // namespace

struct CompiledRule::Program {
    std::vector<std::string> fields;  // "[key]" as written
    std::vector<Node> nodes;
    int root = -1;

    // Whether a text standing inside a literal could be taken for part of the rule by the
    // rewriting: a field written in it, a function name, an operator as the whole literal,
    // or a trailing backslash that keeps its closing quote from counting.
    bool Disturbs(std::string_view t) const {
        if (!t.empty() && t.back() == '\\')
            return true;
        if (t.find('[') != npos) {
            for (const auto& f : fields) {
                if (t.find(f) != npos)
                    return true;
            }
        }
        if (t.find('(') != npos) {
            for (auto name : kFunctions) {
                if (ContainsNoCaseAscii(t, name))
                    return true;
            }
        }
        if (!t.empty() && t[0] == ' ') {
            for (auto op : kOps) {
                if (t.size() == op.size() && ContainsNoCaseAscii(t, op))
                    return true;
            }
        }
        return false;
    }
};

namespace {

class Parser {
public:
    Parser(std::string_view text, CompiledRule::Program& program) : t_(text), p_(program) {}

    bool Parse() {
        p_.root = Group(0);
        if (p_.root < 0 || pos_ != t_.size())
            return false;
        // Literals that the rewriting would read differently keep the rule on that road.
        for (const auto& n : p_.nodes) {
            for (const Operand* o : {&n.a, &n.b}) {
                if (o->field < 0 && p_.Disturbs(o->literal))
                    return false;
            }
        }
        return true;
    }

private:
    bool Peek(std::string_view s) const { return t_.substr(pos_).starts_with(s); }
    bool Eat(std::string_view s) {
        if (!Peek(s))
            return false;
        pos_ += s.size();
        return true;
    }
    int Add(Node n) {
        p_.nodes.push_back(std::move(n));
        return static_cast<int>(p_.nodes.size()) - 1;
    }

    int Group(int depth) {
        if (depth > 64)
            return -1;
        if (Eat("not(")) {
            Node n;
            n.kind = Kind::Not;
            n.left = Simple();
            if (n.left < 0 || !Eat(")"))
                return -1;
            return Add(std::move(n));
        }
        if (!Eat("("))
            return -1;
        if (Peek("(") || Peek("not(")) {
            Node n;
            n.left = Group(depth + 1);
            if (n.left < 0)
                return -1;
            if (Eat(" and ")) {
                n.kind = Kind::And;
            } else if (Eat(" or ")) {
                n.kind = Kind::Or;
            } else {
                return -1;
            }
            n.right = Group(depth + 1);
            if (n.right < 0 || !Eat(")"))
                return -1;
            return Add(std::move(n));
        }
        const int s = Simple();
        if (s < 0 || !Eat(")"))
            return -1;
        return s;
    }

    int Simple() {
        for (Fn fn : {Fn::IsEmail, Fn::IsPresent, Fn::NotPresent}) {
            if (Eat(kFunctions[static_cast<int>(fn)])) {
                Node n;
                n.kind = Kind::Call;
                n.fn = fn;
                if (!Atom(n.a) || !Eat(")"))
                    return -1;
                return Add(std::move(n));
            }
        }
        Node n;
        n.kind = Kind::Compare;
        if (!OperandOf(n.a))
            return -1;
        bool found = false;
        for (size_t o = 0; o < std::size(kOps) && !found; ++o) {
            if (Eat(kOps[o])) {
                n.op = static_cast<Op>(o);
                found = true;
            }
        }
        if (!found || !OperandOf(n.b))
            return -1;
        return Add(std::move(n));
    }

    bool OperandOf(Operand& o) {
        if (Eat("lowcase(")) {
            o.lowcase = true;
            return Atom(o) && Eat(")");
        }
        return Atom(o);
    }

    bool Atom(Operand& o) {
        if (Peek("[")) {
            const size_t close = t_.find(']', pos_);
            if (close == npos)
                return false;
            const std::string_view field = t_.substr(pos_, close - pos_ + 1);
            if (field.find_first_of("\"[", 1) != npos)
                return false;
            size_t i = 0;
            while (i < p_.fields.size() && p_.fields[i] != field) ++i;
            if (i == p_.fields.size())
                p_.fields.emplace_back(field);
            o.field = static_cast<int>(i);
            pos_ = close + 1;
            return true;
        }
        if (Peek("\"")) {
            const size_t close = t_.find('"', pos_ + 1);
            if (close == npos)
                return false;
            o.literal = std::string(t_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
            return true;
        }
        return false;
    }

    std::string_view t_;
    size_t pos_ = 0;
    CompiledRule::Program& p_;
};

// The text a field stands for in the rewritten rule.
struct FieldText {
    std::string_view view;
    std::string owned;
};

struct Evaluator {
    const CompiledRule::Program& program;
    const FieldText* fields;

    std::string_view Raw(const Operand& o) const {
        return o.field >= 0 ? fields[o.field].view : std::string_view(o.literal);
    }

    bool Eval(int index) const {
        const Node& n = program.nodes[index];
        switch (n.kind) {
            case Kind::And:
                return Eval(n.left) && Eval(n.right);
            case Kind::Or:
                return Eval(n.left) || Eval(n.right);
            case Kind::Not:
                return !Eval(n.left);
            case Kind::Call:
                return CallResult(n.fn, Raw(n.a));
            case Kind::Compare:
                break;
        }
        std::string lowA, lowB;
        std::string_view a = Raw(n.a), b = Raw(n.b);
        if (n.a.lowcase)
            a = lowA = LowCase(a);
        if (n.b.lowcase)
            b = lowB = LowCase(b);
        return Compare(n.op, a, b);
    }

    // Whether any text this message puts into the rule could change how it is rewritten.
    bool Disturbed() const {
        for (size_t i = 0; i < program.fields.size(); ++i) {
            if (program.Disturbs(fields[i].view))
                return true;
        }
        return false;
    }
};

}  // namespace

CompiledRule::CompiledRule(std::string expression) : expression_(std::move(expression)) {
    auto program = std::make_unique<Program>();
    const std::string text = EscapeQuotes(expression_);
    if (Parser(text, *program).Parse())
        program_ = std::move(program);
}

CompiledRule::~CompiledRule() = default;
CompiledRule::CompiledRule(CompiledRule&&) noexcept = default;
CompiledRule& CompiledRule::operator=(CompiledRule&&) noexcept = default;

bool CompiledRule::Check(const NameValueList& values) const {
    if (!program_)
        return CheckLogPlain(expression_, values);
    const size_t count = program_->fields.size();
    FieldText small[8];
    std::vector<FieldText> large;
    FieldText* fields = small;
    if (count > std::size(small)) {
        large.resize(count);
        fields = large.data();
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string& f = program_->fields[i];
        std::string_view value;
        if (!values.Find(std::string_view(f).substr(1, f.size() - 2), value)) {
            fields[i].view = kAbsentMarker;
        } else if (value.find('"') != npos) {
            fields[i].owned = std::string(value);
            QuotesToMarker(fields[i].owned);
            fields[i].view = fields[i].owned;
        } else {
            fields[i].view = value;
        }
    }
    const Evaluator eval{*program_, fields};
    if (eval.Disturbed())
        return CheckLogPlain(expression_, values);
    return eval.Eval(program_->root);
}

bool CheckLog(std::string_view expression, const NameValueList& values) {
    return CompiledRule(std::string(expression)).Check(values);
}

}  // namespace obx
