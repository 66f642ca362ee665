#include "analysis/rule_language.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "analysis/text_util.h"
#include "lists/list_entries.h"
#include "platform/cp1251.h"
#include "platform/ole_date.h"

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
    explicit Budget(size_t l) : limit(l) {}
    Budget(std::string_view expression, const NameValueList& values) {
        size_t input = expression.size();
        input += values.TextSize() + values.size();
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

ComparisonMatch MyIF(std::string_view text, std::string_view op) {
    ComparisonMatch r;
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

TruthPair MyLog(std::string_view text, std::string_view word) {
    TruthPair r;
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

namespace {

// Negation once, then pairs of truth values until none is left; whether the text came to
// read "( true )". What remains of a rule once its comparisons and tests are reduced.
bool ReduceTruthValues(std::string text, Budget& budget) {
    ReplaceAll(text, "not( true )", "( false )");
    ReplaceAll(text, "not( false )", "( true )");

    // Pairs of truth values, innermost first, until no "and"/"or" remains.
    while (text.find("and") != npos || text.find("or") != npos) {
        bool progress = false;
        for (const std::string_view word : {std::string_view("and"), std::string_view("or")}) {
            for (;;) {
                if (!budget.Spend(text.size()))
                    return false;
                const TruthPair r = MyLog(text, word);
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

}  // namespace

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
            const ComparisonMatch r = MyIF(text, kOps[o]);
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

    return ReduceTruthValues(std::move(text), budget);
}

// ---------------------------------------------------------------------------------------
// Direct evaluation. A rule is read as leaves (comparisons and tests, which the rewriting
// turns into " true " or " false ") and the text around them. When nothing can make the
// rewriting read the rule differently, its answer follows from the leaves' values alone:
// by a tree for the regular written form, otherwise by reducing the text around the
// leaves exactly as the rewriting does, once for every combination of leaf values.

namespace {

struct Operand {
    int field = -1;  // index into Program::fields, or -1 for a literal
    bool lowcase = false;
    std::string literal;
};

// A comparison (a op b) or a test (fn(a)).
struct Leaf {
    bool test = false;
    Fn fn = Fn::IsEmail;
    Op op = Op::Eq;
    Operand a, b;
};

enum class Kind { Leaf, And, Or, Not };

struct Node {
    Kind kind = Kind::Leaf;
    int leaf = -1;
    int left = -1, right = -1;
};

// Irregular rules get a table of answers when it takes at most this many leaves and the
// reductions together at most this much text; others are reduced per message.
constexpr size_t kMaxTableLeaves = 8;
constexpr size_t kMaxTableText = 1u << 16;
constexpr std::string_view kTrueWord = " true ", kFalseWord = " false ";
constexpr char kLeafMark = '\x01';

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

// Whether a text standing inside a literal could be taken for part of the rule by the
// rewriting: a field written in it (fields == nullptr: any "["), a function name (also
// once lower-cased), an operator as the whole literal, or a trailing backslash that keeps
// its closing quote from counting.
bool DisturbsRewriting(std::string_view t, const std::vector<std::string>* fields) {
    if (t.empty())
        return false;
    if (t.back() == '\\')
        return true;
    if (t.find('[') != npos) {
        if (!fields)
            return true;
        for (const auto& f : *fields) {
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
    if (t[0] == ' ') {
        for (auto op : kOps) {
            if (t.size() == op.size() && ContainsNoCaseAscii(t, op))
                return true;
        }
    }
    return false;
}

}  // namespace

struct CompiledRule::Program {
    std::vector<std::string> fields;  // "[key]" as written
    std::vector<size_t> occurrences;  // how often each field is written
    std::vector<Leaf> leaves;         // in the order written
    // The text around the leaves: segments[i] stands before leaf i, the last after them all.
    std::vector<std::string> segments;
    // Regular rules: a tree over the leaves.
    std::vector<Node> nodes;
    int root = -1;
    // Irregular rules with few leaves: the answer for each combination (bit i: leaf i).
    std::vector<uint8_t> table;
    int constant = -1;  // 0 or 1 when the answer does not depend on the leaves
    // Bounds on the rewriting's work: the rule's length after the escapes and its steps.
    size_t textSize = 0;
    size_t steps = 0;

    bool Disturbs(std::string_view t) const { return DisturbsRewriting(t, &fields); }

    // What the rewriting has made of the rule once every leaf is reduced.
    template <class LeafValue>
    std::string Reduced(LeafValue&& value) const {
        std::string text = segments[0];
        for (size_t i = 0; i < leaves.size(); ++i) {
            text += value(i) ? kTrueWord : kFalseWord;
            text += segments[i + 1];
        }
        return text;
    }
};

namespace {

// A reading position in a text, for the two readers below.
class TextCursor {
protected:
    explicit TextCursor(std::string_view text) : t_(text) {}
    bool Peek(std::string_view s) const { return t_.substr(pos_).starts_with(s); }
    bool Eat(std::string_view s) {
        if (!Peek(s))
            return false;
        pos_ += s.size();
        return true;
    }

    std::string_view t_;
    size_t pos_ = 0;
};

// Reads the escaped rule text as leaves and the text between them.
class LeafReader : TextCursor {
public:
    LeafReader(std::string_view text, CompiledRule::Program& program)
        : TextCursor(text), p_(program) {}

    bool Read() {
        std::string segment;
        while (pos_ < t_.size()) {
            if (StartsLeaf()) {
                p_.segments.push_back(std::move(segment));
                segment.clear();
                Leaf leaf;
                if (!ReadLeaf(leaf))
                    return false;
                p_.leaves.push_back(std::move(leaf));
                continue;
            }
            // A backslash before a quote keeps that quote from counting.
            if (t_[pos_] == '\\')
                return false;
            segment += t_[pos_++];
        }
        p_.segments.push_back(std::move(segment));
        return true;
    }

private:
    bool StartsLeaf() const {
        if (t_[pos_] == '"' || t_[pos_] == '[')
            return true;
        for (auto name : kFunctions) {
            if (Peek(name))
                return true;
        }
        return false;
    }

    bool ReadLeaf(Leaf& leaf) {
        for (Fn fn : {Fn::IsEmail, Fn::IsPresent, Fn::NotPresent}) {
            if (Eat(kFunctions[static_cast<int>(fn)])) {
                leaf.test = true;
                leaf.fn = fn;
                return Atom(leaf.a) && Eat(")");
            }
        }
        if (!OperandOf(leaf.a))
            return false;
        for (size_t o = 0; o < std::size(kOps); ++o) {
            if (Eat(kOps[o])) {
                leaf.op = static_cast<Op>(o);
                return OperandOf(leaf.b);
            }
        }
        return false;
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
            if (i == p_.fields.size()) {
                p_.fields.emplace_back(field);
                p_.occurrences.push_back(0);
            }
            ++p_.occurrences[i];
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

    CompiledRule::Program& p_;
};

// The regular written form over the leaves (each written as kLeafMark): a group is "("
// leaf ")", "not(" leaf ")" or "(" group " and "/" or " group ")".
class TreeReader : TextCursor {
public:
    TreeReader(std::string_view shape, CompiledRule::Program& program)
        : TextCursor(shape), p_(program) {}

    bool Read() {
        p_.root = Group(0);
        return p_.root >= 0 && pos_ == t_.size() && next_ == p_.leaves.size();
    }

private:
    int Add(Node n) {
        p_.nodes.push_back(n);
        return static_cast<int>(p_.nodes.size()) - 1;
    }
    int LeafNode() {
        if (!Eat(std::string_view(&kLeafMark, 1)))
            return -1;
        Node n;
        n.leaf = static_cast<int>(next_++);
        return Add(n);
    }

    int Group(int depth) {
        if (depth > 64)
            return -1;
        if (Eat("not(")) {
            Node n;
            n.kind = Kind::Not;
            n.left = LeafNode();
            if (n.left < 0 || !Eat(")"))
                return -1;
            return Add(n);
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
            return Add(n);
        }
        const int leaf = LeafNode();
        if (leaf < 0 || !Eat(")"))
            return -1;
        return leaf;
    }

    size_t next_ = 0;
    CompiledRule::Program& p_;
};

bool Prepare(std::string_view text, CompiledRule::Program& p) {
    if (!LeafReader(text, p).Read())
        return false;
    // Literals that the rewriting would read differently keep the rule on that road.
    for (const auto& leaf : p.leaves) {
        for (const Operand* o : {&leaf.a, &leaf.b}) {
            if (o->field < 0 && p.Disturbs(o->literal))
                return false;
        }
    }
    // The text around the leaves must hold no function name and no operator, also where
    // it meets a reduced leaf.
    for (const bool value : {true, false}) {
        const std::string reduced = p.Reduced([&](size_t) { return value; });
        for (auto name : kFunctions) {
            if (reduced.find(name) != npos)
                return false;
        }
        for (auto op : kOps) {
            if (reduced.find(op) != npos)
                return false;
        }
    }

    // The rewriting's steps: fields, functions and comparisons one each (and one more per
    // kind), pairs at most three for each "and"/"or" the text holds.
    size_t calls = 0;
    for (const auto& leaf : p.leaves) calls += 1 + leaf.a.lowcase + leaf.b.lowcase;
    const std::string reduced = p.Reduced([](size_t) { return true; });
    const size_t pairs = CountOccurrences(reduced, "and") + CountOccurrences(reduced, "or");
    p.textSize = text.size();
    p.steps = p.fields.size() + 2 * calls + 3 * pairs + 16;

    std::string shape = p.segments[0];
    bool markFree = p.segments[0].find(kLeafMark) == npos;
    for (size_t i = 0; i < p.leaves.size(); ++i) {
        shape += kLeafMark;
        shape += p.segments[i + 1];
        markFree = markFree && p.segments[i + 1].find(kLeafMark) == npos;
    }
    if (markFree && TreeReader(shape, p).Read())
        return true;
    p.nodes.clear();
    p.root = -1;

    if (p.leaves.size() <= kMaxTableLeaves &&
        (size_t{1} << p.leaves.size()) * reduced.size() <= kMaxTableText) {
        Budget unlimited(npos);
        const size_t n = size_t{1} << p.leaves.size();
        p.table.resize(n);
        for (size_t bits = 0; bits < n; ++bits) {
            const std::string t = p.Reduced([&](size_t i) { return (bits >> i) & 1; });
            p.table[bits] = ReduceTruthValues(t, unlimited);
        }
        if (std::all_of(p.table.begin(), p.table.end(),
                        [&](uint8_t v) { return v == p.table[0]; })) {
            p.constant = p.table[0];
        }
    }
    return true;
}

// The text a field stands for in the rewritten rule.
struct FieldText {
    std::string_view view;
    std::string owned;
};

void LookUp(const NameValueList& values, std::string_view key, FieldText& out) {
    std::string_view value;
    if (!values.Find(key, value)) {
        out.view = kAbsentMarker;
    } else if (value.find('"') != npos) {
        out.owned = std::string(value);
        QuotesToMarker(out.owned);
        out.view = out.owned;
    } else {
        out.view = value;
    }
}

struct Evaluator {
    const CompiledRule::Program& program;
    const FieldText* fields;

    std::string_view Raw(const Operand& o) const {
        return o.field >= 0 ? fields[o.field].view : std::string_view(o.literal);
    }

    bool LeafValue(const Leaf& leaf) const {
        if (leaf.test)
            return CallResult(leaf.fn, Raw(leaf.a));
        std::string lowA, lowB;
        std::string_view a = Raw(leaf.a), b = Raw(leaf.b);
        if (leaf.a.lowcase)
            a = lowA = LowCase(a);
        if (leaf.b.lowcase)
            b = lowB = LowCase(b);
        return Compare(leaf.op, a, b);
    }

    bool Eval(int index) const {
        const auto& n = program.nodes[index];
        switch (n.kind) {
            case Kind::And:
                return Eval(n.left) && Eval(n.right);
            case Kind::Or:
                return Eval(n.left) || Eval(n.right);
            case Kind::Not:
                return !Eval(n.left);
            case Kind::Leaf:
                break;
        }
        return LeafValue(program.leaves[n.leaf]);
    }

    bool Result() const {
        if (program.root >= 0)
            return Eval(program.root);
        if (program.constant >= 0)
            return program.constant;
        if (!program.table.empty()) {
            size_t bits = 0;
            for (size_t i = 0; i < program.leaves.size(); ++i) {
                bits |= static_cast<size_t>(LeafValue(program.leaves[i])) << i;
            }
            return program.table[bits];
        }
        Budget unlimited(npos);
        return ReduceTruthValues(
            program.Reduced([&](size_t i) { return LeafValue(program.leaves[i]); }), unlimited);
    }
};

}  // namespace

CompiledRule::CompiledRule(std::string expression) : expression_(std::move(expression)) {
    auto program = std::make_unique<Program>();
    const std::string text = EscapeQuotes(expression_);
    if (Prepare(text, *program))
        program_ = std::move(program);
}

CompiledRule::~CompiledRule() = default;
CompiledRule::CompiledRule(CompiledRule&&) noexcept = default;
CompiledRule& CompiledRule::operator=(CompiledRule&&) noexcept = default;

bool CompiledRule::Check(const NameValueList& values) const {
    if (!program_)
        return CheckLogPlain(expression_, values);
    const Program& p = *program_;
    const size_t count = p.fields.size();
    FieldText small[8];
    std::vector<FieldText> large;
    FieldText* fields = small;
    if (count > std::size(small)) {
        large.resize(count);
        fields = large.data();
    }
    // The longest the rewritten text can get: every field written replaced by its value.
    size_t longest = p.textSize;
    for (size_t i = 0; i < count; ++i) {
        const std::string& f = p.fields[i];
        LookUp(values, std::string_view(f).substr(1, f.size() - 2), fields[i]);
        const size_t quoted = fields[i].view.size() + 2;
        if (quoted > f.size())
            longest += p.occurrences[i] * (quoted - f.size());
    }
    // Where the rewriting would give up for the size of the work, it alone answers.
    if (longest > kMaxTextSize || p.steps * (longest + 1) > kMinWorkBudget) {
        return CheckLogPlain(expression_, values);
    }
    for (size_t i = 0; i < count; ++i) {
        if (p.Disturbs(fields[i].view))
            return CheckLogPlain(expression_, values);
    }
    return Evaluator{p, fields}.Result();
}

bool CheckLog(std::string_view expression, const NameValueList& values) {
    return CompiledRule(std::string(expression)).Check(values);
}

std::optional<RuleLine> SplitRuleLine(std::string_view line) {
    const size_t eq = line.find('=');
    const size_t tab1 = line.find('\t');
    if (eq == npos || eq == 0 || tab1 == npos || tab1 < eq)
        return std::nullopt;
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == npos)
        return std::nullopt;
    const auto level = ParseInt(line.substr(tab1 + 1, tab2 - tab1 - 1));
    if (!level)
        return std::nullopt;
    return RuleLine{line.substr(0, eq), line.substr(eq + 1, tab1 - eq - 1), *level};
}

// ---------------------------------------------------------------------------------------
// The prepared rules list.

namespace {

// Texts of which one must occur in its field's text (lower-cased for lowcase) for the
// direct evaluation to be true. No value: none can be named, the rule is always tried. An
// empty list: the direct evaluation is never true.
struct Clue {
    int field;  // index into the program's fields
    bool lowcase;
    std::string text;
};
using Clues = std::optional<std::vector<Clue>>;

Clues LeafClues(const Leaf& leaf) {
    if (leaf.test)
        return std::nullopt;
    auto literal = [](const Operand& o) { return o.lowcase ? LowCase(o.literal) : o.literal; };
    const Operand &a = leaf.a, &b = leaf.b;
    if (a.field < 0 && b.field < 0) {
        if (Compare(leaf.op, literal(a), literal(b)))
            return std::nullopt;
        return std::vector<Clue>{};
    }
    const Operand* field = nullptr;
    std::string text;
    switch (leaf.op) {
        case Op::Contain:
            if (a.field >= 0 && b.field < 0) {
                field = &a;
                text = literal(b);
                if (text.empty())
                    return std::vector<Clue>{};  // never found
            }
            break;
        case Op::Eq:
            if (a.field >= 0 && b.field < 0) {
                field = &a;
                text = literal(b);
            } else if (b.field >= 0 && a.field < 0) {
                field = &b;
                text = literal(a);
            }
            break;
        case Op::Left:
        case Op::Right:
            if (a.field >= 0 && b.field < 0) {
                field = &a;
                text = literal(b);
            }
            break;
        case Op::Ne:
            break;
    }
    if (!field || text.empty())
        return std::nullopt;
    return std::vector<Clue>{{field->field, field->lowcase, std::move(text)}};
}

size_t ShortestText(const std::vector<Clue>& clues) {
    size_t n = npos;
    for (const auto& c : clues) n = std::min(n, c.text.size());
    return n;
}

Clues NodeClues(const CompiledRule::Program& p, int index) {
    const Node& n = p.nodes[index];
    switch (n.kind) {
        case Kind::Leaf:
            return LeafClues(p.leaves[n.leaf]);
        case Kind::Not:
            return std::nullopt;
        case Kind::Or: {
            Clues l = NodeClues(p, n.left), r = NodeClues(p, n.right);
            if (!l || !r)
                return std::nullopt;
            l->insert(l->end(), r->begin(), r->end());
            return l;
        }
        case Kind::And: {
            Clues l = NodeClues(p, n.left), r = NodeClues(p, n.right);
            if (!l)
                return r;
            if (!r)
                return l;
            // Either side's clues will do; the fewer and longer sort out more.
            if (l->size() != r->size())
                return l->size() < r->size() ? l : r;
            return ShortestText(*l) >= ShortestText(*r) ? l : r;
        }
    }
    return std::nullopt;
}

Clues ProgramClues(const CompiledRule::Program& p) {
    if (p.root >= 0)
        return NodeClues(p, p.root);
    if (p.constant == 0)
        return std::vector<Clue>{};
    if (p.table.empty() || p.constant == 1)
        return std::nullopt;
    // True only where a leaf with clues is true: then one of their texts occurs.
    std::vector<Clue> clues;
    size_t withClues = 0;
    for (size_t i = 0; i < p.leaves.size(); ++i) {
        if (Clues c = LeafClues(p.leaves[i])) {
            withClues |= size_t{1} << i;
            clues.insert(clues.end(), c->begin(), c->end());
        }
    }
    for (size_t bits = 0; bits < p.table.size(); ++bits) {
        if ((bits & withClues) == 0 && p.table[bits])
            return std::nullopt;
    }
    return clues;
}

// Aho-Corasick automaton over bytes, with the bytes no pattern holds folded into one class.
class Automaton {
public:
    void Build(const std::vector<std::string>& patterns) {
        classes_ = 1;
        cls_.fill(0);
        for (const auto& p : patterns) {
            for (unsigned char c : p) {
                if (cls_[c] == 0)
                    cls_[c] = static_cast<uint16_t>(classes_++);
            }
        }
        next_.assign(classes_, -1);
        out_.assign(1, -1);
        for (size_t k = 0; k < patterns.size(); ++k) {
            int32_t s = 0;
            for (unsigned char c : patterns[k]) {
                int32_t& t = next_[size_t(s) * classes_ + cls_[c]];
                if (t < 0) {
                    t = static_cast<int32_t>(out_.size());
                    out_.push_back(-1);
                    next_.resize(next_.size() + classes_, -1);
                }
                s = next_[size_t(s) * classes_ + cls_[c]];
            }
            out_[s] = static_cast<int32_t>(k);
        }
        // Breadth first: failure links, then every missing transition filled in.
        const size_t states = out_.size();
        std::vector<int32_t> fail(states, 0);
        link_.assign(states, -1);
        std::vector<int32_t> queue;
        queue.reserve(states);
        for (int c = 0; c < classes_; ++c) {
            int32_t& t = next_[c];
            if (t < 0) {
                t = 0;
            } else {
                queue.push_back(t);
            }
        }
        for (size_t q = 0; q < queue.size(); ++q) {
            const int32_t s = queue[q];
            for (int c = 0; c < classes_; ++c) {
                const int32_t via = next_[size_t(fail[s]) * classes_ + c];
                int32_t& t = next_[size_t(s) * classes_ + c];
                if (t < 0) {
                    t = via;
                    continue;
                }
                fail[t] = via;
                link_[t] = out_[via] >= 0 ? via : link_[via];
                queue.push_back(t);
            }
        }
    }

    // Calls found(pattern) for every occurrence of every pattern in text.
    template <class Found>
    void Scan(std::string_view text, Found&& found) const {
        int32_t s = 0;
        for (unsigned char c : text) {
            s = next_[size_t(s) * classes_ + cls_[c]];
            for (int32_t t = out_[s] >= 0 ? s : link_[s]; t >= 0; t = link_[t]) found(out_[t]);
        }
    }

private:
    std::array<uint16_t, 256> cls_{};
    int classes_ = 1;
    std::vector<int32_t> next_;  // state * classes_ + class
    std::vector<int32_t> out_;   // the pattern ending at a state, or -1
    std::vector<int32_t> link_;  // the next state down the failure chain that ends one
};

void SetBit(std::vector<uint64_t>& bits, size_t i) {
    bits[i / 64] |= uint64_t{1} << (i % 64);
}
bool GetBit(const std::vector<uint64_t>& bits, size_t i) {
    return (bits[i / 64] >> (i % 64)) & 1;
}

}  // namespace

struct CompiledRuleSet::Impl {
    struct Entry {
        std::string line;
        int minLevel = 0;
        std::optional<CompiledRule> rule;  // none: not a rule line, never matches
    };
    // A key the direct evaluations read, and the rules that read it.
    struct Key {
        std::string key;  // lower-cased
        std::vector<uint32_t> rules;
    };
    // The clue texts searched in one key's text, or in its lower-cased text.
    struct Source {
        uint32_t key = 0;
        bool lowcase = false;
        std::vector<std::string> texts;
        std::vector<std::vector<uint32_t>> rules;  // per text
        Automaton automaton;
    };

    bool built = false;
    uint64_t generation = 0;
    std::vector<Entry> entries;
    std::vector<uint32_t> order;     // position -> entry
    std::vector<uint32_t> position;  // entry -> position
    std::vector<uint64_t> always;    // by position: tried whatever the values
    std::vector<Key> keys;
    std::vector<Source> sources;

    // Per message.
    std::vector<uint64_t> candidates;
    std::vector<FieldText> keyTexts;
    std::vector<uint32_t> seen;  // per source and text: the message that last found it
    std::vector<size_t> seenBase;
    uint32_t stamp = 0;

    void Mark(uint32_t entry) { SetBit(candidates, position[entry]); }
    uint32_t KeyIndex(std::string key);
    uint32_t SourceIndex(uint32_t key, bool lowcase);
    void Add(uint32_t entry);
};

uint32_t CompiledRuleSet::Impl::KeyIndex(std::string key) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].key == key)
            return static_cast<uint32_t>(i);
    }
    keys.push_back({std::move(key), {}});
    return static_cast<uint32_t>(keys.size() - 1);
}

uint32_t CompiledRuleSet::Impl::SourceIndex(uint32_t key, bool lowcase) {
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].key == key && sources[i].lowcase == lowcase)
            return static_cast<uint32_t>(i);
    }
    sources.emplace_back();
    sources.back().key = key;
    sources.back().lowcase = lowcase;
    return static_cast<uint32_t>(sources.size() - 1);
}

void CompiledRuleSet::Impl::Add(uint32_t id) {
    const CompiledRule& rule = *entries[id].rule;
    const CompiledRule::Program* p = rule.program_.get();
    const Clues clues = p ? ProgramClues(*p) : std::nullopt;
    if (!clues) {
        SetBit(always, position[id]);
        return;
    }
    // The keys it reads: a value that could disturb the rewriting has it tried.
    std::vector<uint32_t> fieldKey;
    for (const auto& f : p->fields) {
        fieldKey.push_back(KeyIndex(AnsiLowerCase(std::string_view(f).substr(1, f.size() - 2))));
        auto& readers = keys[fieldKey.back()].rules;
        if (readers.empty() || readers.back() != id)
            readers.push_back(id);
    }
    for (const Clue& c : *clues) {
        Source& s = sources[SourceIndex(fieldKey[c.field], c.lowcase)];
        size_t t = 0;
        while (t < s.texts.size() && s.texts[t] != c.text) ++t;
        if (t == s.texts.size()) {
            s.texts.push_back(c.text);
            s.rules.emplace_back();
        }
        if (s.rules[t].empty() || s.rules[t].back() != id)
            s.rules[t].push_back(id);
    }
}

CompiledRuleSet::CompiledRuleSet() : impl_(std::make_unique<Impl>()) {}
CompiledRuleSet::~CompiledRuleSet() = default;
CompiledRuleSet::CompiledRuleSet(CompiledRuleSet&&) noexcept = default;
CompiledRuleSet& CompiledRuleSet::operator=(CompiledRuleSet&&) noexcept = default;

bool CompiledRuleSet::Stale(const Lines& live, uint64_t generation) const {
    return !impl_->built || generation != impl_->generation || live.size() != impl_->entries.size();
}

void CompiledRuleSet::SetGeneration(uint64_t generation) {
    impl_->generation = generation;
}

void CompiledRuleSet::Build(const Lines& ruleLines, uint64_t generation) {
    Impl& m = *impl_;
    m = Impl{};
    m.built = true;
    m.generation = generation;
    const size_t n = ruleLines.size();
    m.entries.resize(n);
    m.order.resize(n);
    m.position.resize(n);
    m.always.assign((n + 63) / 64, 0);
    for (uint32_t i = 0; i < n; ++i) {
        m.order[i] = m.position[i] = i;
        Impl::Entry& e = m.entries[i];
        e.line = ruleLines[i];
        if (const auto r = SplitRuleLine(e.line)) {
            e.minLevel = r->minLevel;
            e.rule.emplace(std::string(r->expression));
            m.Add(i);
        }
    }
    size_t texts = 0;
    for (auto& s : m.sources) {
        s.automaton.Build(s.texts);
        m.seenBase.push_back(texts);
        texts += s.texts.size();
    }
    m.seen.assign(texts, 0);
    m.keyTexts.resize(m.keys.size());
}

size_t CompiledRuleSet::FirstMatch(const NameValueList& values, int level) {
    Impl& m = *impl_;
    if (m.entries.empty())
        return npos;
    m.candidates = m.always;
    if (++m.stamp == 0) {
        std::fill(m.seen.begin(), m.seen.end(), 0);
        m.stamp = 1;
    }
    // A rule none of whose clues occurs is false by direct evaluation, and so by the
    // rewriting too (which may also give up on long values, but then it is false as well)
    // unless a value disturbs the rewriting: then the rule is tried.
    for (size_t k = 0; k < m.keys.size(); ++k) {
        FieldText& t = m.keyTexts[k];
        LookUp(values, m.keys[k].key, t);
        if (DisturbsRewriting(t.view, nullptr)) {
            for (uint32_t id : m.keys[k].rules) m.Mark(id);
        }
    }
    std::string lowered;
    for (size_t s = 0; s < m.sources.size(); ++s) {
        const Impl::Source& source = m.sources[s];
        std::string_view text = m.keyTexts[source.key].view;
        if (source.lowcase)
            text = lowered = LowCase(text);
        uint32_t* seen = m.seen.data() + m.seenBase[s];
        source.automaton.Scan(text, [&](int32_t found) {
            if (seen[found] == m.stamp)
                return;
            seen[found] = m.stamp;
            for (uint32_t id : source.rules[found]) m.Mark(id);
        });
    }
    for (size_t w = 0; w < m.candidates.size(); ++w) {
        for (uint64_t bits = m.candidates[w]; bits; bits &= bits - 1) {
            const size_t p = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            const Impl::Entry& e = m.entries[m.order[p]];
            if (e.rule && e.minLevel <= level && e.rule->Check(values))
                return p;
        }
    }
    return npos;
}

size_t CompiledRuleSet::FirstMatchInOrder(const NameValueList& values, int level) const {
    for (size_t p = 0; p < impl_->order.size(); ++p) {
        const Impl::Entry& e = impl_->entries[impl_->order[p]];
        if (e.rule && e.minLevel <= level && e.rule->Check(values))
            return p;
    }
    return npos;
}

void CompiledRuleSet::MoveUp(size_t p) {
    Impl& m = *impl_;
    if (p == 0 || p >= m.order.size())
        return;
    std::swap(m.order[p], m.order[p - 1]);
    m.position[m.order[p]] = static_cast<uint32_t>(p);
    m.position[m.order[p - 1]] = static_cast<uint32_t>(p - 1);
    const bool a = GetBit(m.always, p), b = GetBit(m.always, p - 1);
    if (a != b) {
        m.always[p / 64] ^= uint64_t{1} << (p % 64);
        m.always[(p - 1) / 64] ^= uint64_t{1} << ((p - 1) % 64);
    }
}

size_t CompiledRuleSet::size() const {
    return impl_->order.size();
}

const std::string& CompiledRuleSet::LineAt(size_t p) const {
    return impl_->entries[impl_->order[p]].line;
}

size_t CompiledRuleSet::AlwaysTried() const {
    size_t n = 0;
    for (uint64_t w : impl_->always) n += static_cast<size_t>(std::popcount(w));
    return n;
}

}  // namespace obx
