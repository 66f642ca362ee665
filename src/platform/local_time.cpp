/*
 * Turns Unix seconds into a local OLE date, breaking the moment down with the thread-safe
 * localtime_r and encoding the fields with EncodeDateTime.
 */
#include "platform/local_time.h"

#include <ctime>

#include "platform/ole_date.h"

namespace obx {

OleDate UnixToLocal(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) {
        // Zero when the moment cannot be broken down.
        return 0;
    }
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
}

}  // namespace obx
