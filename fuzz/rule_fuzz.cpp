// A rule expression and a message's Values, both fuzzed: the first line is the expression,
// the rest are Values lines. The compiled evaluation must agree with the plain rewriting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/rule_language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    const std::string expression = text.substr(0, nl);
    obx::Lines lines;
    if (nl != std::string::npos) lines = obx::SplitLines(text.substr(nl + 1));
    const obx::NameValueList values(lines);
    const obx::CompiledRule rule(expression);
    if (rule.Check(values) != obx::CheckLogPlain(expression, values)) __builtin_trap();
    return 0;
}
