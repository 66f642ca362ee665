/*
 * Holds the process-wide WindowPort behind an atomic pointer, defaulting to a port that shows
 * nothing.
 */
#include "platform/window_port.h"

#include <atomic>

namespace obx {
namespace {

class SilentPort final : public WindowPort {
public:
    void ShowHint(const std::string&) override {}
    void AddServerError(const std::string&) override {}
    bool AppendBox(const PreviewBatch&) override { return false; }
    bool CanPreview() const override { return false; }
    void AddLogRow(const LogRow&) override {}
    MsgAnswer MessageBox(const std::string&, MsgKind, MsgButtons buttons) override {
        // Without windows, a question is answered No and anything else Ok, so the core takes the
        // cautious path.
        return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    }
};

SilentPort g_silent;
std::atomic<WindowPort*> g_port{&g_silent};

}  // namespace

WindowPort& Windows() {
    return *g_port.load();
}

void SetWindowPort(WindowPort* port) {
    g_port.store(port ? port : &g_silent);
}

}  // namespace obx
