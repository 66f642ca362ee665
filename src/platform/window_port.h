#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_kind.h"
#include "platform/text_file.h"

namespace obx {

enum class MsgKind { Information, Warning, Error, Confirmation };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

// One row for the event-log view (the file keeps everything; the view only what passes
// the filter). Stamps are empty for the detail kinds.
struct LogRow {
    EventKind kind = EventKind::Start;
    std::optional<double> date;
    std::optional<double> time;
    std::string caption;  // windows-1251, at most 255 bytes
};

// One new message of a waiting session, copied for the preview window.
struct PreviewMessage {
    int number = 0;      // on the server
    std::string id;      // its unique id
    std::string size;    // in octets, as the server listed it
    Lines header;        // raw header lines
};

// What a session hands the preview window while it waits: a copy, so the window never
// touches the session. The window acts on it through the preview board by slot.
struct PreviewBatch {
    uint64_t slot = 0;
    std::string account;  // the mailbox login
    std::vector<PreviewMessage> messages;
};

// The only way the core reaches windows. All texts are windows-1251.
//
// Thread contract: any thread may call; the desktop app posts every call to the UI thread
// and returns at once, except MessageBox, which waits for the answer (and runs directly
// when called on the UI thread). The headless program answers without windows. Callers
// hold no lock a window may wait for (the event log's, the lists', the settings'), so a
// window may call back into the core; the one lock held across a call is an account's
// during its check, and windows only ever try that one.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual void ShowHint(const std::string& text) = 0;
    // One TAB-separated line for the server-error list.
    virtual void AddServerError(const std::string& line) = 0;
    // Lists a waiting session's messages in the preview window. False when there is no
    // preview window that could end the wait: the session then does not wait.
    virtual bool AppendBox(const PreviewBatch& batch) = 0;
    // False when AppendBox would surely refuse: a session then builds no batch (a first
    // login's may hold a whole mailbox of headers).
    virtual bool CanPreview() const { return true; }
    virtual void AddLogRow(const LogRow& row) = 0;
    // Waits until answered; the headless side answers at once (No for a question).
    virtual MsgAnswer MessageBox(const std::string& text, MsgKind kind, MsgButtons buttons) = 0;
};

// Never null: until a program sets its own, a port that shows nothing is in place.
WindowPort& Windows();
// The port is not owned; nullptr restores the silent one.
void SetWindowPort(WindowPort* port);

}  // namespace obx
