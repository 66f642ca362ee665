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
    std::tm local{};
    localtime_r(&secs, &local);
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
