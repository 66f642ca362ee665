// A rules list and a message's Values, both fuzzed: the lines before the first empty line
// are rule expressions, the rest are Values lines. The prepared set must find the same
// first match as trying every rule with the plain rewriting in list order, also after the
// match has moved up one place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/rule_language.h"

namespace {

size_t PlainFirstMatch(const obx::Lines& rules, const obx::NameValueList& values, int level) {
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto rule = obx::SplitRuleLine(rules[i]);
        if (rule && rule->minLevel <= level && obx::CheckLogPlain(rule->expression, values))
            return i;
    }
    return obx::CompiledRuleSet::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const obx::Lines lines = obx::SplitLines(text);
    obx::Lines rules, valueLines;
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty() && rules.size() < 16; ++i) {
        // Every third rule only from level 3 on.
        rules.push_back("R" + std::to_string(i) + "x=" + lines[i] + "\t" +
                        (i % 3 == 2 ? "3" : "2") + "\t2030-01-01");
    }
    for (++i; i < lines.size(); ++i) valueLines.push_back(lines[i]);
    const obx::NameValueList values(valueLines);

    obx::CompiledRuleSet set;
    set.Build(rules, 1);
    if (set.FirstMatchInOrder(values, 3) != PlainFirstMatch(rules, values, 3))
        __builtin_trap();
    // Level 2, then level 3 again with the first match moved up.
    for (int level : {2, 3, 3}) {
        const size_t want = PlainFirstMatch(rules, values, level);
        if (set.FirstMatch(values, level) != want)
            __builtin_trap();
        if (want != obx::CompiledRuleSet::npos && want > 0) {
            std::swap(rules[want], rules[want - 1]);
            set.MoveUp(want);
        }
    }
    for (size_t p = 0; p < rules.size(); ++p) {
        if (set.LineAt(p) != rules[p])
            __builtin_trap();
    }
    return 0;
}
