#pragma once

#include <optional>
#include <string>

#include <QRect>

namespace obx {

// A window's place and size kept in the settings hive, as four integers under the
// program's key named after the window: "<form>Left", "<form>Top", "<form>Width",
// "<form>Height". Errors of the hive are ignored: a window then opens where it would.
std::optional<QRect> LoadFormState(const std::string& form);
void SaveFormState(const std::string& form, const QRect& geometry);

}  // namespace obx
