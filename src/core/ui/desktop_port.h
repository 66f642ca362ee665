#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QObject>

#include "platform/window_port.h"

namespace obx {

// The desktop app's window port. Made on the UI thread; every call from another thread is
// posted to that thread and returns at once, except MessageBox, which waits for the
// answer. On the UI thread itself MessageBox and AddLogRow run in place. The windows plug
// in as handlers, set on the UI thread; a call whose handler is unset does nothing.
class DesktopPort final : public QObject, public WindowPort {
    Q_OBJECT
public:
    DesktopPort();
    ~DesktopPort() override;

    void SetHintHandler(std::function<void(const std::string&)> handler);
    void SetServerErrorHandler(std::function<void(const std::string&)> handler);
    void SetLogRowHandler(std::function<void(const LogRow&)> handler);
    // The preview window: while set, sessions hand it their batches and wait for it.
    void SetPreviewHandler(std::function<void(const PreviewBatch&)> handler);
    // The default asks through CurrentDialogs() with no parent window.
    void SetMessageBoxHandler(
        std::function<MsgAnswer(const std::string&, MsgKind, MsgButtons)> handler);

    // Shutdown: boxes still waiting get the headless answer (No, or Ok) at once, later
    // boxes too, and nothing more reaches a handler. Call on the UI thread before the
    // sessions are joined: a session waiting on a box would otherwise never end.
    void Close();

    void ShowHint(const std::string& text) override;
    void AddServerError(const std::string& line) override;
    bool CanPreview() const override { return hasPreview_; }
    bool AppendBox(const PreviewBatch& batch) override;
    void AddLogRow(const LogRow& row) override;
    MsgAnswer MessageBox(const std::string& text, MsgKind kind, MsgButtons buttons) override;

private:
    void Post(std::function<void()> call);
    MsgAnswer RunBox(const std::string& text, MsgKind kind, MsgButtons buttons);

    std::function<void(const std::string&)> hint_;
    std::function<void(const std::string&)> serverError_;
    std::function<void(const LogRow&)> logRow_;
    std::function<void(const PreviewBatch&)> preview_;
    std::function<MsgAnswer(const std::string&, MsgKind, MsgButtons)> box_;
    std::atomic<bool> hasPreview_{false};
    std::atomic<bool> closed_{false};

    // Boxes asked from other threads wait here for their answer or for Close.
    std::mutex waitMutex_;
    std::condition_variable answered_;
};

}  // namespace obx
