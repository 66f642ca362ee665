#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace obx {

// A moment given as seconds since 1970-01-01 00:00 UTC, as a local OLE date.
OleDate UnixToLocal(int64_t unixSeconds);

}  // namespace obx
