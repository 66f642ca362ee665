#include "core/session_support.h"

#include <exception>

#include "core/tmf.h"
#include "eventlog/event_log.h"

namespace obx {

void Trace(const std::string& text) {
    if (TMF* tmf = MainState())
        tmf->AddTrace(text);
}

TSets CurrentSets() {
    if (TMF* tmf = MainState())
        return tmf->Sets();
    TSets sets;
    sets.LogSeparator = "~~";
    return sets;
}

bool ProgramShuttingDown() {
    TMF* tmf = MainState();
    return tmf && tmf->ShuttingDown();
}

PreviewBoard* PreviewBoardOfProgram() {
    TMF* tmf = MainState();
    return tmf ? &tmf->Preview() : nullptr;
}

void Log(EventKind kind, const std::string& text) {
    try {
        AddLog(kind, text);
    } catch (const std::exception& e) {
        Trace(std::string("Event log failed: ") + e.what());
    }
}

}  // namespace obx
