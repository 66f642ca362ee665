#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/ole_date.h"

namespace obx {
namespace {
std::atomic<bool> g_pinned{false};
std::atomic<double> g_pinnedValue{0.0};
}  // namespace

OleDate Clock::Now() {
    if (g_pinned.load()) {
        return g_pinnedValue.load();
    }
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    // The zone's offset changes only on a whole minute: each thread asks the time-zone
    // rules once a minute and breaks the time down in UTC in between (a check reads the
    // clock for every message, and the zone lookup costs more than the rest).
    thread_local std::time_t minute = -1;
    thread_local long offset = 0;
    const std::time_t thisMinute = secs - ((secs % 60) + 60) % 60;
    std::tm local{};
    if (thisMinute != minute) {
        localtime_r(&secs, &local);
        offset = local.tm_gmtoff;
        minute = thisMinute;
    } else {
        const std::time_t shifted = secs + offset;
        gmtime_r(&shifted, &local);
    }
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
}

void Clock::SetForTest(OleDate when) {
    g_pinnedValue.store(when);
    g_pinned.store(true);
}

void Clock::Reset() {
    g_pinned.store(false);
}

}  // namespace obx
