#pragma once

#include <functional>
#include <string>
#include <utility>

namespace obx {

// An error that reached the edge of an event handler or a worker's run. It is caught
// there and handed on, never let through: Qt's event loop and std::thread both end the
// process on an exception that escapes them.
//   where: which edge caught it (fixed English, for the trace and the report)
//   what:  the exception's own text, or "unknown exception"
using UnhandledErrorSink = std::function<void(const std::string& where, const std::string& what)>;

// The program sets its sink once at start (the desktop app: the error report; the headless
// program: the event log). Until then, and with an empty sink, the error goes to stderr.
// The sink may be called on any thread and must not throw.
void SetUnhandledErrorSink(UnhandledErrorSink sink);

// Call only inside a catch block: reports the exception being handled.
void ReportCurrentException(const char* where) noexcept;

// Runs f at an edge: an exception that leaves f is reported and swallowed. True when f
// returned normally.
template <class F>
bool RunAtEdge(const char* where, F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        ReportCurrentException(where);
        return false;
    }
}

}  // namespace obx
