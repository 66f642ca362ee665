#pragma once

#include <QTest>

namespace obx::test {

// Under a display, OBX_UI_SHOT_MS keeps a window up that long for a screenshot.
inline void PauseForShot() {
    if (const int ms = qEnvironmentVariableIntValue("OBX_UI_SHOT_MS"); ms > 0)
        QTest::qWait(ms);
}

}  // namespace obx::test
