#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "check/spam_check.h"

namespace obx {

class ProgramState;

// The check's view of the running program: live settings, shared lists, trace, hint,
// event log, answer queue.
CheckEnv MainCheckEnv(ProgramState& program);

// The headless program's sink for errors caught at the edge of a handler or a worker:
// an event of kind "System" and a trace line (stderr when neither can take it).
void LogUnhandledError(const std::string& where, const std::string& what);

// LearnThreshold as a probability.
double LearnThresholdOf(const Settings& sets);

// `obx --judge FILE`: the settings and data folder of the user, then RunJudge.
int RunJudgeCommand(const std::string& file, std::ostream& out, std::ostream& err);

// `obx --learn` and `obx --score` on the user's model file.
int RunLearnCommand(bool spam, const std::vector<std::string>& paths, std::ostream& out,
                    std::ostream& err);
int RunScoreCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

}  // namespace obx
