/*
 * Reports an exception caught at an event handler's or worker's edge to a replaceable sink, or to
 * stderr when no sink is set.
 */
#include "platform/unhandled_error.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace obx {
namespace {

std::mutex sink_lock;
UnhandledErrorSink& Sink() {
    static UnhandledErrorSink sink;
    return sink;
}

std::string CurrentWhat() {
    try {
        // Rethrowing the exception being handled recovers its text. This works only inside a catch
        // block.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void SetUnhandledErrorSink(UnhandledErrorSink sink) {
    std::lock_guard lock(sink_lock);
    Sink() = std::move(sink);
}

void ReportCurrentException(const char* where) noexcept {
    try {
        const std::string what = CurrentWhat();
        // The sink is copied under the lock and called outside it. A slow sink, or one that calls
        // SetUnhandledErrorSink, therefore cannot deadlock.
        UnhandledErrorSink sink;
        {
            std::lock_guard lock(sink_lock);
            sink = Sink();
        }
        if (sink) {
            sink(where, what);
        } else {
            std::fprintf(stderr, "obx: unhandled error in %s: %s\n", where, what.c_str());
        }
    } catch (...) {
        // Reporting must never be the thing that ends the process.
        std::fputs("obx: unhandled error (and its report failed)\n", stderr);
    }
}

}  // namespace obx
