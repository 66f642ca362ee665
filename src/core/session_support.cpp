/*
 * Forwards each request to the program's main state when one is set, and falls back to defaults
 * otherwise. The defaults are no tracing, plain settings with the "~~" log separator, not shutting
 * down, and no preview board. Log keeps event-log exceptions away from callers by tracing them
 * instead.
 */
#include "core/session_support.h"

#include <exception>

#include "core/program_state.h"
#include "eventlog/event_log.h"

namespace obx {

void Trace(const std::string& text) {
    if (ProgramState* program = MainState())
        program->AddTrace(text);
}

Settings CurrentSets() {
    if (ProgramState* program = MainState())
        return program->Sets();
    Settings sets;
    sets.LogSeparator = "~~";
    return sets;
}

bool ProgramShuttingDown() {
    ProgramState* program = MainState();
    return program && program->ShuttingDown();
}

PreviewBoard* PreviewBoardOfProgram() {
    ProgramState* program = MainState();
    return program ? &program->Preview() : nullptr;
}

void Log(EventKind kind, const std::string& text) {
    try {
        AddLog(kind, text);
    } catch (const std::exception& e) {
        Trace(std::string("Event log failed: ") + e.what());
    }
}

}  // namespace obx
