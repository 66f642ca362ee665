#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/name_value_list.h"

namespace obx {

// Stands for the value of a key the message does not have.
inline constexpr std::string_view kAbsentMarker = "\rNULL\r";
// Stands for a double quote inside a value or a literal.
inline constexpr char kQuoteMarker = '\r';

// Whether the rule expression matches a message's Values. The expression is rewritten
// phase by phase until it reads "( true )" or "( false )"; a rule that cannot be reduced
// does not match. Never throws, always ends.
bool CheckLog(std::string_view expression, const NameValueList& values);

// The text rewriting alone, without the compiled evaluation (the fuzzers compare both).
bool CheckLogPlain(std::string_view expression, const NameValueList& values);

enum class Found { None, Malformed, Ok };

struct ComparisonMatch {
    Found found = Found::None;
    size_t position = 0;  // of the operator
    std::string left, right;
};
// The first comparison with the operator (" eq ", " ne ", ...) outside literals and its
// two operands; Malformed when the operator is not between two literals.
ComparisonMatch MyIF(std::string_view text, std::string_view op);

struct TruthPair {
    Found found = Found::None;
    std::string left, right;  // "true", "false" or whatever stands there
};
// The first pair of truth values joined by word ("and" or "or").
TruthPair MyLog(std::string_view text, std::string_view word);

// A rule prepared once for many messages. A rule whose comparisons and tests are written
// as the rewriting reduces them is evaluated directly when the message's values cannot
// disturb the rewriting; every other case goes through the rewriting itself, so the answer
// is always CheckLogPlain's. That covers rules that can never match too (a missing outer
// group, a "not(" around a combination): they are recognised once, not rewritten per message.
class CompiledRule {
public:
    explicit CompiledRule(std::string expression);
    ~CompiledRule();
    CompiledRule(CompiledRule&&) noexcept;
    CompiledRule& operator=(CompiledRule&&) noexcept;

    bool Check(const NameValueList& values) const;
    const std::string& Expression() const { return expression_; }
    // Whether the rule has a form that allows direct evaluation.
    bool HasFastPath() const { return program_ != nullptr; }

    struct Program;

private:
    friend class CompiledRuleSet;
    std::string expression_;
    std::unique_ptr<Program> program_;
};

// A line of the rules list: name, "=", expression, TAB, minimum level, TAB, expiry date.
struct RuleLine {
    std::string_view name;        // up to the first "="
    std::string_view expression;  // from the first "=" to the first TAB
    int minLevel = 0;
};
// Empty when the line is no rule line: no name, no "=" before a TAB, no second TAB, or a
// minimum level that is not a number.
std::optional<RuleLine> SplitRuleLine(std::string_view line);

// The rules list prepared once for many messages. For a message it gives the same first
// match as trying every rule line in order, but tries only the rules that can match it:
// a rule that needs a literal text in a field (contain, eq, left, right) is tried when one
// multi-pattern search over that field's value finds the text; rules that cannot be sorted
// out that way (ne, not, presence tests, irregular forms) are always tried, in list order.
// Not for several threads at once.
class CompiledRuleSet {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    CompiledRuleSet();
    ~CompiledRuleSet();
    CompiledRuleSet(CompiledRuleSet&&) noexcept;
    CompiledRuleSet& operator=(CompiledRuleSet&&) noexcept;

    // True when the list changed since Build: its writers bump the generation.
    bool Stale(const Lines& live, uint64_t generation) const;
    void Build(const Lines& ruleLines, uint64_t generation);
    // After a change the caller made itself and mirrored here (MoveUp).
    void SetGeneration(uint64_t generation);

    // The position of the first rule line whose minimum level is at most level and whose
    // expression matches; npos when none does.
    size_t FirstMatch(const NameValueList& values, int level);
    // The same, trying every rule in list order (what FirstMatch saves).
    size_t FirstMatchInOrder(const NameValueList& values, int level) const;
    // The line at position changes places with the one before it, as in the list.
    void MoveUp(size_t position);

    size_t size() const;
    const std::string& LineAt(size_t position) const;
    // Rules FirstMatch tries for every message whatever its values.
    size_t AlwaysTried() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace obx
