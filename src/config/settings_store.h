#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/settings.h"
#include "platform/registry.h"

namespace obx {

// The program's key below HKEY_CURRENT_USER.
inline constexpr const char* kSettingsKey = "Software\\Ombrix\\OBX";

// Fills the record from the key. Without the key (first run) every field gets its
// first-run value and the mail-client and browser settings are imported; nothing is
// written. A value of the wrong kind throws RegistryError, leaving the fields read so
// far changed. Returns true.
bool LoadSets(Settings& sets, const Registry& reg);
bool LoadSets(Settings& sets);  // the user hive; one that cannot be read throws

// Writes all 50 values (creating the key). Returns true; a hive that cannot be written
// is left as it was.
bool SaveSets(const Settings& sets, Registry& reg);
bool SaveSets(const Settings& sets);

// First-run imports from the keys the mail client and the browser keep in the same hive.
void GetFromOutlookExpress(Settings& sets, const Registry& reg);
void GetFromInternetExplorer(Settings& sets, const Registry& reg);

// LearnThreshold of a new install, in thousandths.
inline constexpr int32_t kDefaultLearnThreshold = 990;
// More first-run imports the program adds (what the desktop keeps outside the hive):
// run by LoadSets on a first run after the two above; nullptr: none.
void SetFirstRunImport(std::function<void(Settings&)> import);

// The HTTP proxy of the environment (https_proxy, else http_proxy: "[scheme://][user[:pass]@]host[:port][/]"),
// when no proxy was imported yet. The user name is taken, a password never (it would sit
// in the settings file in the clear): the user types it in the settings dialog.
void GetProxyFromEnvironment(Settings& sets, const char* httpsProxy, const char* httpProxy);

// The default notification text: five lines joined by CR.
std::string DefaultAnswerBody();
// A string of decimal digits derived from the given moment.
std::string GenerateSecCode(OleDate now);

// The desktop work area (without the task bar), right and bottom edges in pixels.
struct WorkArea {
    int right = 1024;
    int bottom = 768;
};
// The desktop app supplies the screen's work area; without one 1024 x 768 is assumed.
void SetWorkAreaSource(std::function<std::optional<WorkArea>()> source);

}  // namespace obx
