#pragma once

#include <memory>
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

struct MyIFResult {
    Found found = Found::None;
    size_t position = 0;  // of the operator
    std::string left, right;
};
// The first comparison with the operator (" eq ", " ne ", ...) outside literals and its
// two operands; Malformed when the operator is not between two literals.
MyIFResult MyIF(std::string_view text, std::string_view op);

struct MyLogResult {
    Found found = Found::None;
    std::string left, right;  // "true", "false" or whatever stands there
};
// The first pair of truth values joined by word ("and" or "or").
MyLogResult MyLog(std::string_view text, std::string_view word);

// A rule prepared once for many messages. Rules of the regular written form are evaluated
// directly when the message's values cannot disturb the rewriting; every other case goes
// through the rewriting itself, so the answer is always CheckLogPlain's.
class CompiledRule {
public:
    explicit CompiledRule(std::string expression);
    ~CompiledRule();
    CompiledRule(CompiledRule&&) noexcept;
    CompiledRule& operator=(CompiledRule&&) noexcept;

    bool Check(const NameValueList& values) const;
    const std::string& Expression() const { return expression_; }
    // Whether the rule has the regular form that allows direct evaluation.
    bool HasFastPath() const { return program_ != nullptr; }

    struct Program;

private:
    std::string expression_;
    std::unique_ptr<Program> program_;
};

}  // namespace obx
