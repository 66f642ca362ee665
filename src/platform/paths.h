#pragma once

#include <string>

namespace obx {

// The user's application-data folder with a trailing separator: $XDG_DATA_HOME/ or
// ~/.local/share/.
std::string UserAppDataFolder();

// Folder of the settings hive: $XDG_CONFIG_HOME/OBX or ~/.config/OBX (not created here).
std::string ConfigFolder();

// Folder for the single-instance lock: $XDG_RUNTIME_DIR, else the config folder.
std::string RuntimeFolder();

// Folder of the running executable, with a trailing separator.
std::string ProgramFolder();

// Where files that lie beside the executable (langs/, images/, res/) are found: the
// executable's folder in a build tree, <prefix>/share/obx/ when installed. Trailing separator.
std::string ResourceFolder();

}  // namespace obx
