// A rules list and a message's Values, both fuzzed: up to the first empty line, at most
// eight rule expressions; the rest are Values lines. The prepared set must find the same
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
    for (; i < lines.size() && !lines[i].empty() && rules.size() < 8; ++i) {
        // Every third rule only from level 3 on.
        rules.push_back("R" + std::to_string(i) + "x=" + lines[i] + "\t" +
                        (i % 3 == 2 ? "3" : "2") + "\t2030-01-01");
    }
    for (++i; i < lines.size(); ++i) valueLines.push_back(lines[i]);
    const obx::NameValueList values(valueLines);

    obx::CompiledRuleSet set;
    set.Build(rules, 1);
    const size_t atTwo = PlainFirstMatch(rules, values, 2);
    const size_t atThree = PlainFirstMatch(rules, values, 3);
    if (set.FirstMatch(values, 2) != atTwo || set.FirstMatch(values, 3) != atThree ||
        set.FirstMatchInOrder(values, 3) != atThree) {
        __builtin_trap();
    }
    // Once more with the match moved up one place.
    if (atThree != obx::CompiledRuleSet::npos && atThree > 0) {
        std::swap(rules[atThree], rules[atThree - 1]);
        set.MoveUp(atThree);
        if (set.FirstMatch(values, 3) != PlainFirstMatch(rules, values, 3))
            __builtin_trap();
    }
    for (size_t p = 0; p < rules.size(); ++p) {
        if (set.LineAt(p) != rules[p])
            __builtin_trap();
    }
    return 0;
}
