#pragma once

#include "platform/window_port.h"

namespace obx {

// The window port of the proxy without windows: hints stay quiet, server errors and
// message boxes go to stderr, and every question is answered at once.
class HeadlessPort final : public WindowPort {
public:
    void ShowHint(const std::string& text) override;
    void AddServerError(const std::string& line) override;
    bool AppendBox(const PreviewBatch& batch) override;
    bool CanPreview() const override { return false; }
    void AddLogRow(const LogRow& row) override;
    MsgAnswer MessageBox(const std::string& text, MsgKind kind, MsgButtons buttons) override;
};

}  // namespace obx
