#pragma once

#include <functional>
#include <string>

#include "config/settings.h"
#include "platform/registry.h"
#include "platform/secret_store.h"

namespace obx {

// The two passwords of the settings (PROXYPass, SMTPPass) live in the desktop's secret
// store when one answers; the settings file then holds them empty and marks where they
// are. Without one they stay in the settings file (readable by the user alone). The user
// hive's LoadSets/SaveSets go through here.
//
// store: not owned, nullptr for none. notice: told once per run when the store stops
// answering (with the text below), never with a secret.
void SetSecretStore(SecretStore* store, std::function<void(const std::string&)> notice = {});

inline constexpr const char* kSecretsKey = "Software\\Ombrix\\OBX\\Secrets";
inline constexpr const char* kSecretStoreSilent =
    "The password store of the desktop does not answer: the saved passwords could not be "
    "read, and new ones are kept in the settings file.";

// After LoadSets(sets, reg): the passwords from the store where the file says they are.
void LoadSecrets(Settings& sets, const Registry& reg);
// Before SaveSets(sets, reg): puts the passwords into the store and gives back the
// record to write (passwords blanked there when the store took them); marks the file.
Settings SaveSecrets(const Settings& sets, Registry& reg);

}  // namespace obx
