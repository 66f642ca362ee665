#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// What a waiting session carries out for the preview window, on its own thread and its
// own upstream connection (one thread per upstream socket, always).
class PreviewSession {
public:
    virtual ~PreviewSession() = default;

    // "top n lines": every line read, the status line first. Throws on a lost connection.
    virtual Lines Top(int number, int lines) = 0;
    // Deletes the message on the server and takes it out of the client's view; false when
    // it is not listed (any more) or the server refused.
    virtual bool Delete(int number) = 0;
    // Keeps the upstream server from timing the connection out.
    virtual void Noop() = 0;
    // True once the mail client has left.
    virtual bool ClientGone() = 0;
};

// The hand-over between sessions waiting at login and the preview window. Sessions wait
// on their own; the window only queues verdicts and requests by slot, and each session's
// thread carries them out. Slot numbers are never reused, so a row of a session that has
// ended can never reach another one.
class PreviewBoard {
public:
    enum class WaitEnd { Released, ClientGone, Closed };

    // --- session side
    // A new slot whose session is about to wait.
    uint64_t Open();
    // The session will not wait after all (no window took its batch).
    void Cancel(uint64_t slot);
    // Until the window releases the slot, the client leaves or the board closes: carries
    // out the window's requests in order, sends a NOOP every keepAlive. Requests queued
    // before a release are carried out before the wait ends.
    WaitEnd Wait(uint64_t slot, PreviewSession& session, std::chrono::milliseconds keepAlive,
                 std::chrono::milliseconds clientPoll = std::chrono::milliseconds(200));

    // --- window side, any thread. A request returns false when the slot's session no
    // longer waits (its rows are inert); else `done` runs later on the session's thread.
    bool Pending() const;
    bool Waiting(uint64_t slot) const;
    // The reply to "top n lines" (status line first); nullopt when it could not be read.
    bool RequestTop(uint64_t slot, int number, int lines,
                    std::function<void(std::optional<Lines>)> done);
    // The numbers that were deleted.
    bool RequestDelete(uint64_t slot, std::vector<int> numbers,
                       std::function<void(std::vector<int>)> done);
    // The window closed: every waiting session goes on once its queued requests are done.
    void ReleaseAll();

    // Shutdown: every wait ends and no new one begins.
    void Close();

private:
    using Request = std::function<void(PreviewSession*)>;  // nullptr: the session is gone
    struct Slot {
        std::vector<Request> queue;
        bool released = false;
    };
    bool Queue(uint64_t slot, Request request);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint64_t, Slot> slots_;
    uint64_t next_ = 1;
    bool closed_ = false;
};

}  // namespace obx
