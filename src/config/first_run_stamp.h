#pragma once

#include "platform/registry.h"

namespace obx {

// The first-run question's answer is recorded by BeConfigured and this stamp together.
// Installs that saw the question while its "Yes" opened no window have BeConfigured
// without the stamp: they are asked once more.
inline constexpr const char* kFirstRunKey = "Software\\Ombrix\\OBX\\FirstRun";
bool WizardOffered(const Registry& reg);
void SetWizardOffered(Registry& reg);
// The user hive; a hive that cannot be read counts as stamped (nobody is asked twice
// because of a broken file), one that cannot be written stays as it was.
bool WizardOffered();
void SetWizardOffered();

}  // namespace obx
