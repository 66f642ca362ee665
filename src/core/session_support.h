#pragma once

#include <atomic>
#include <string>

#include "config/settings.h"
#include "platform/event_kind.h"

namespace obx {

// What a proxy session needs of the running program, with defaults when there is none
// (tools and tests).
void Trace(const std::string& text);
Settings CurrentSets();
bool ProgramShuttingDown();
class PreviewBoard;
PreviewBoard* PreviewBoardOfProgram();
// AddLog; a failing event log does not stop the mail.
void Log(EventKind kind, const std::string& text);

}  // namespace obx
