#pragma once

#include <functional>

#include "config/settings.h"

namespace obx {

// How a window reaches the live settings without knowing their owner: a copy, a change
// under the owner's lock, and a save of the whole record.
struct SettingsAccess {
    std::function<Settings()> get;
    std::function<void(const std::function<void(Settings&)>&)> change;
    std::function<void()> save;
};

}  // namespace obx
