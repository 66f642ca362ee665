#pragma once

#include <filesystem>
#include <string>

namespace obx {

// Starting with the desktop session: the XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/obx.desktop" (~/.config/autostart). Off until the user
// turns it on from the tray menu.
std::filesystem::path AutostartFile();
bool AutostartEnabled();
// Writes the entry (starting `program`) or removes it. False when that failed.
bool SetAutostart(bool on, const std::string& program);

}  // namespace obx
