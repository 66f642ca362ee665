#pragma once

#include <iosfwd>
#include <string>

#include "core/check/spam_check.h"

namespace obx {

class TMF;

// The check's view of the running program: live settings, shared lists, trace, hint,
// event log, answer queue.
CheckEnv MainCheckEnv(TMF& tmf);

// How messages are parsed and rules evaluated in the program (the header model and the
// rule language); the check takes them from here.
std::function<NameValueList(const Lines&)> HeaderValuesParser();
RuleEvaluator RuleLanguage();

// `obx --judge FILE`: the settings and data folder of the user, then RunJudge.
int RunJudgeCommand(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace obx
