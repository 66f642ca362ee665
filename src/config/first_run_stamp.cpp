/*
 * Reads and sets a DWORD flag under the first-run key recording whether the wizard was offered.
 * The versions without arguments open the user registry themselves and absorb its errors.
 */
#include "config/first_run_stamp.h"

namespace obx {

// Counts as offered only when the value exists, is a DWORD and its data differs from that of a
// zero DWORD.
bool WizardOffered(const Registry& reg) {
    const auto v = reg.GetValue(kFirstRunKey, "WizardOffered");
    return v && v->type == kRegDword && v->data != RegValue::Dword(0).data;
}

void SetWizardOffered(Registry& reg) {
    reg.SetValue(kFirstRunKey, "WizardOffered", RegValue::Dword(1));
    reg.Flush();
}

// If the registry cannot be opened or read, the wizard counts as already offered, so an error
// never brings it up.
bool WizardOffered() {
    try {
        return WizardOffered(*OpenUserRegistry());
    } catch (const std::exception&) {
        return true;
    }
}

// Errors are swallowed, and a failed write leaves the flag unset.
void SetWizardOffered() {
    try {
        SetWizardOffered(*OpenUserRegistry());
    } catch (const std::exception&) {
    }
}

}  // namespace obx
