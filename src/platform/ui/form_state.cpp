/*
 * Stores a window's rectangle as four integers in the user's registry under kKey and reads them
 * back.
 */
#include "platform/ui/form_state.h"

#include <exception>

#include "platform/registry.h"

namespace obx {
namespace {
constexpr const char* kKey = "Software\\Ombrix\\OBX";
}

std::optional<QRect> LoadFormState(const std::string& form) {
    try {
        const auto reg = OpenUserRegistry();
        const auto left = reg->ReadInteger(kKey, form + "Left");
        const auto top = reg->ReadInteger(kKey, form + "Top");
        const auto width = reg->ReadInteger(kKey, form + "Width");
        const auto height = reg->ReadInteger(kKey, form + "Height");
        // A missing value, or a width or height of zero or less, discards the whole rectangle. A
        // partly written entry therefore never yields a zero-sized window.
        if (!left || !top || !width || !height || *width <= 0 || *height <= 0)
            return std::nullopt;
        return QRect(*left, *top, *width, *height);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SaveFormState(const std::string& form, const QRect& geometry) {
    try {
        const auto reg = OpenUserRegistry();
        reg->WriteInteger(kKey, form + "Left", geometry.left());
        reg->WriteInteger(kKey, form + "Top", geometry.top());
        reg->WriteInteger(kKey, form + "Width", geometry.width());
        reg->WriteInteger(kKey, form + "Height", geometry.height());
        // Any exception from opening, writing or flushing is swallowed, so saving never throws to
        // its caller.
        reg->Flush();
    } catch (const std::exception&) {
    }
}

}  // namespace obx
