/*
 * Carries the core's window calls to the desktop UI thread. Each setter stores a handler. Each
 * WindowPort call either runs in place on the object's own thread or is queued through Post with a
 * copy of its arguments, and the current handler is looked up only when the queued call runs.
 * MessageBox from another thread posts the box, then blocks on waitMutex_ and answered_ until the
 * queued call stores its answer or Close sets closed_. After Close, queued calls are dropped and
 * boxes get HeadlessAnswer.
 */
#include "core/ui/desktop_port.h"

#include <cstdio>
#include <memory>
#include <optional>

#include <QThread>

#include "platform/cp1251.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/dialogs.h"

namespace obx {
namespace {

// After Close no window shows a box: its text still reaches standard error.
MsgAnswer HeadlessAnswer(const std::string& text, MsgButtons buttons) {
    std::fprintf(stderr, "obx: %s\n", Cp1251ToUtf8(text).c_str());
    // With no one to ask, a YesNo box answers No and every other button set answers Ok.
    return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

}  // namespace

DesktopPort::DesktopPort() = default;

DesktopPort::~DesktopPort() {
    // Closing here wakes any thread still blocked in MessageBox before the mutex and condition
    // variable are destroyed with the object.
    Close();
}

void DesktopPort::SetHintHandler(std::function<void(const std::string&)> handler) {
    hint_ = std::move(handler);
}

void DesktopPort::SetServerErrorHandler(std::function<void(const std::string&)> handler) {
    serverError_ = std::move(handler);
}

void DesktopPort::SetLogRowHandler(std::function<void(const LogRow&)> handler) {
    logRow_ = std::move(handler);
}

void DesktopPort::SetPreviewHandler(std::function<void(const PreviewBatch&)> handler) {
    preview_ = std::move(handler);
    // An atomic copy of whether a handler is set, so CanPreview and AppendBox can test it from
    // session threads without reading the std::function itself.
    hasPreview_ = static_cast<bool>(preview_);
}

void DesktopPort::SetMessageBoxHandler(
    std::function<MsgAnswer(const std::string&, MsgKind, MsgButtons)> handler) {
    box_ = std::move(handler);
}

void DesktopPort::Close() {
    {
        std::lock_guard lock(waitMutex_);
        // Set under waitMutex_ so a thread in MessageBox cannot test its wait predicate and then
        // miss this change before it sleeps.
        closed_ = true;
        hasPreview_ = false;
    }
    answered_.notify_all();
}

void DesktopPort::Post(std::function<void()> call) {
    // Tested twice: here to skip queuing after Close, and again when the queued call runs, because
    // Close can come in between.
    if (closed_)
        return;
    // The handler is looked up when the call runs, on the UI thread, where it is set.
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            if (!closed_)
                call();
        },
        Qt::QueuedConnection);
}

void DesktopPort::ShowHint(const std::string& text) {
    Post([this, text] {
        if (hint_)
            hint_(text);
    });
}

void DesktopPort::AddServerError(const std::string& line) {
    Post([this, line] {
        if (serverError_)
            serverError_(line);
    });
}

bool DesktopPort::AppendBox(const PreviewBatch& batch) {
    if (!hasPreview_)
        return false;
    Post([this, batch] {
        if (preview_)
            preview_(batch);
    });
    return true;
}

void DesktopPort::AddLogRow(const LogRow& row) {
    // Logged on the UI thread, the row is in the view at once, as the file is: a reload
    // of the view in between would otherwise show it twice.
    if (QThread::currentThread() == thread()) {
        if (!closed_ && logRow_)
            logRow_(row);
        return;
    }
    Post([this, row] {
        if (logRow_)
            logRow_(row);
    });
}

MsgAnswer DesktopPort::RunBox(const std::string& text, MsgKind kind, MsgButtons buttons) {
    if (box_)
        return box_(text, kind, buttons);
    // Without a custom handler the box has no parent window.
    return CurrentDialogs().MessageBox(nullptr, ToQString(text), kind, buttons);
}

MsgAnswer DesktopPort::MessageBox(const std::string& text, MsgKind kind, MsgButtons buttons) {
    // Posting and waiting here would block the very thread that has to run the posted call, so the
    // box runs directly.
    if (QThread::currentThread() == thread())
        return closed_ ? HeadlessAnswer(text, buttons) : RunBox(text, kind, buttons);

    // Shared, so the posted call can still write the answer after this thread has left because of
    // Close.
    auto answer = std::make_shared<std::optional<MsgAnswer>>();
    Post([this, answer, text, kind, buttons] {
        const MsgAnswer a = RunBox(text, kind, buttons);
        {
            std::lock_guard lock(waitMutex_);
            *answer = a;
        }
        answered_.notify_all();
    });
    std::unique_lock lock(waitMutex_);
    // Wakes on the answer or on Close. A box still queued when Close comes is dropped by Post, so
    // this thread then returns the headless answer.
    answered_.wait(lock, [&] { return answer->has_value() || closed_.load(); });
    return answer->has_value() ? **answer : HeadlessAnswer(text, buttons);
}

}  // namespace obx
