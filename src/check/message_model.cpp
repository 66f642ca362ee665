#include "check/message_model.h"

#include <memory>
#include <unordered_map>

#include "analysis/message_header.h"
#include "analysis/rule_language.h"

namespace obx {

std::function<NameValueList(const Lines&)> HeaderValuesParser() {
    return [](const Lines& header) {
        // One per judging thread: its line strings are reused from header to header.
        thread_local MessageHeader message;
        message.LoadFromValue(header);
        return message.TakeValues();
    };
}

RuleEvaluator RuleLanguage() {
    // One check judges many messages by the same rules: each is prepared once.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Cache = std::unordered_map<std::string, CompiledRule, Hash, std::equal_to<>>;
    auto compiled = std::make_shared<Cache>();
    return [compiled](std::string_view expression, const NameValueList& values) {
        auto it = compiled->find(expression);
        if (it == compiled->end()) {
            it = compiled->emplace(std::string(expression), CompiledRule(std::string(expression))).first;
        }
        return it->second.Check(values);
    };
}

}  // namespace obx
