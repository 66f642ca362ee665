#pragma once

#include <optional>
#include <string>

namespace obx {

class TQvPop3;

enum class MsgKind { Information, Warning, Error, Confirmation };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

// One row for the event-log view (the file keeps everything; the view only what passes
// the filter). Stamps are empty for the detail kinds below 0.
struct LogRow {
    int kind = 0;
    std::optional<double> date;
    std::optional<double> time;
    std::string caption;  // windows-1251, at most 255 bytes
};

// The only way the core reaches windows. Callable from any thread: the desktop app
// posts each call to the UI thread; the headless proxy answers without windows.
// All texts are windows-1251.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual void ShowHint(const std::string& text) = 0;
    // One TAB-separated line for the server-error list.
    virtual void AddServerError(const std::string& line) = 0;
    // Hands a checked session to the preview window. False when there is no preview
    // window to end a wait: the session then must not wait.
    virtual bool AppendBox(TQvPop3& session) = 0;
    virtual void AddLogRow(const LogRow& row) = 0;
    // Blocks until answered; the headless side answers at once (No for a question).
    virtual MsgAnswer MessageBox(const std::string& text, MsgKind kind, MsgButtons buttons) = 0;
};

// Never null: until a program sets its own, a port that shows nothing is in place.
WindowPort& Windows();
// The port is not owned; nullptr restores the silent one.
void SetWindowPort(WindowPort* port);

}  // namespace obx
