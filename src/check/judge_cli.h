#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

#include "check/spam_check.h"
#include "lists/list_store.h"

namespace obx {


struct JudgeOptions {
    std::filesystem::path dataRoot;  // holds "OBX"
    int FilterLevel = 2;
    std::string SecCode;
    bool LearnJudge = false;
    double LearnThreshold = 0.99;
};

// Judges one message file as the check would and writes the verdict and its cause
// ("stopped, rules №R12", "passed, white list", ...). Nothing on disk changes.
// Exit codes: 0 passed, 1 stopped, 2 the file cannot be read.
int RunJudge(const std::string& file, const JudgeOptions& options,
             const std::function<NameValueList(const Lines&)>& parse, const RuleEvaluator& checkLog,
             std::ostream& out, std::ostream& err);

}  // namespace obx
