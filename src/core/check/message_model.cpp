#include "core/check/main_env.h"

namespace obx {

// Stand-ins until the header model and the rule language are in: every header line
// "Name: value" as "name=value", and no rule ever matches.
std::function<Lines(const Lines&)> HeaderValuesParser() {
    return [](const Lines& header) {
        Lines values;
        for (const auto& line : header) {
            const size_t p = line.find(": ");
            if (p != std::string::npos) {
                values.push_back(line.substr(0, p) + "=" + line.substr(p + 2));
            }
        }
        return values;
    };
}

RuleEvaluator RuleLanguage() {
    return [](const std::string&, const Lines&) { return false; };
}

}  // namespace obx
