#pragma once

#include <string>

#include <QMetaObject>

#include "platform/window_port.h"
#include "review/ui/review_windows.h"

namespace obx::test {

// The desktop app's window port as far as the review windows go: batches reach the
// preview on the UI thread, and sessions wait while the windows exist; boxes say OK.
struct DesktopLikePort final : WindowPort {
    ReviewWindows* windows = nullptr;
    void ShowHint(const std::string&) override {}
    void AddServerError(const std::string&) override {}
    void AddLogRow(const LogRow&) override {}
    MsgAnswer MessageBox(const std::string&, MsgKind, MsgButtons) override { return MsgAnswer::Ok; }
    bool AppendBox(const PreviewBatch& batch) override {
        ReviewWindows* w = windows;
        if (!w)
            return false;
        QMetaObject::invokeMethod(
            w, [w, batch] { w->AppendBox(batch); }, Qt::QueuedConnection);
        return true;
    }
};

}  // namespace obx::test
