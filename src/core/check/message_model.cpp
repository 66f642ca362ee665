/*
 * Supplies the check with the program's header parser, which loads header lines into a message and
 * returns its name/value pairs, and its rule evaluator, which compiles each distinct rule text
 * once.
 */
#include <memory>
#include <unordered_map>

#include "analysis/message.h"
#include "analysis/rule_language.h"
#include "core/check/main_env.h"

namespace obx {

std::function<NameValueList(const Lines&)> HeaderValuesParser() {
    return [](const Lines& header) {
        TQvMessage message;
        message.LoadFromValue(header);
        return message.Values();
    };
}

RuleEvaluator RuleLanguage() {
    // One check judges many messages by the same rules: each is prepared once.
    auto compiled = std::make_shared<std::unordered_map<std::string, CompiledRule>>();
    // The cache is shared by every copy of this evaluator and keeps one entry per distinct
    // expression while any copy lives.
    return [compiled](const std::string& expression, const NameValueList& values) {
        auto it = compiled->find(expression);
        if (it == compiled->end()) {
            it = compiled->emplace(expression, CompiledRule(expression)).first;
        }
        return it->second.Check(values);
    };
}

}  // namespace obx
