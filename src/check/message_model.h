#pragma once

#include <functional>

#include "analysis/name_value_list.h"
#include "check/list_match.h"
#include "platform/text_file.h"

namespace obx {

// How messages are parsed and rules evaluated (the header model and the rule language);
// the check, the judge and the review windows take them from here.
std::function<NameValueList(const Lines&)> HeaderValuesParser();
RuleEvaluator RuleLanguage();

}  // namespace obx
