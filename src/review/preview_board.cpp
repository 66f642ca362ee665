/*
 * Coordinates sessions that pause at login with the preview window through numbered slots under
 * one mutex. A session calls Open, hands its batch to the window, then blocks in Wait. Wait runs
 * the window's queued requests on the session's thread until the slot is released, the client
 * leaves or the board closes. The window side only queues closures and sets released flags, and
 * wake_ rouses the waiting sessions. A slot leaves the map when its wait ends or on Cancel; after
 * that, requests for it fail.
 */
#include "review/preview_board.h"

#include <algorithm>

namespace obx {

uint64_t PreviewBoard::Open() {
    std::lock_guard lock(mutex_);
    const uint64_t slot = next_++;
    // A slot opened after Close starts out released, so its Wait returns at once.
    slots_[slot].released = closed_;
    return slot;
}

void PreviewBoard::Cancel(uint64_t slot) {
    std::vector<Request> orphans;
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(slot);
        if (it == slots_.end())
            return;
        // Queued requests are taken out under the lock and run after it with nullptr. Each done
        // callback still fires and reports failure.
        orphans = std::move(it->second.queue);
        slots_.erase(it);
    }
    for (auto& r : orphans)
        r(nullptr);
}

PreviewBoard::WaitEnd PreviewBoard::Wait(uint64_t slot, PreviewSession& session,
                                         std::chrono::milliseconds keepAlive,
                                         std::chrono::milliseconds clientPoll) {
    using Clock = std::chrono::steady_clock;
    auto lastNoop = Clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        auto it = slots_.find(slot);
        if (it == slots_.end())
            return WaitEnd::Closed;
        Slot& s = it->second;
        if (!s.queue.empty()) {
            Request r = std::move(s.queue.front());
            s.queue.erase(s.queue.begin());
            lock.unlock();
            // The request runs unlocked, so the window can queue more or query the board
            // meanwhile.
            r(&session);
            lock.lock();
            continue;
        }
        if (s.released || closed_) {
            // closed_ takes precedence over released, because Close also marks every slot
            // released.
            const WaitEnd end = closed_ ? WaitEnd::Closed : WaitEnd::Released;
            slots_.erase(it);
            return end;
        }
        lock.unlock();
        if (session.ClientGone()) {
            // Cancel removes the slot and runs any requests that arrived meanwhile with nullptr.
            Cancel(slot);
            return WaitEnd::ClientGone;
        }
        if (Clock::now() - lastNoop >= keepAlive) {
            try {
                session.Noop();
            } catch (...) {
                // A lost connection shows at the next real command.
            }
            lastNoop = Clock::now();
        }
        lock.lock();
        it = slots_.find(slot);
        if (it == slots_.end() || !it->second.queue.empty() || it->second.released || closed_)
            continue;  // something arrived while the lock was free
        // The wait lasts until a notify, the next client poll or the next NOOP, whichever comes
        // first, and is at least 1 ms even when the NOOP is already due. With keepAlive 30000,
        // clientPoll 200 and 29950 ms since the last NOOP, it waits 50 ms.
        const auto untilNoop = keepAlive - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               Clock::now() - lastNoop);
        wake_.wait_for(lock, std::max(std::chrono::milliseconds(1), std::min(clientPoll, untilNoop)));
    }
}

bool PreviewBoard::Pending() const {
    std::lock_guard lock(mutex_);
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const auto& entry) { return !entry.second.released; });
}

bool PreviewBoard::Waiting(uint64_t slot) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(slot);
    return it != slots_.end() && !it->second.released;
}

bool PreviewBoard::Queue(uint64_t slot, Request request) {
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(slot);
        if (it == slots_.end() || it->second.released)
            return false;
        it->second.queue.push_back(std::move(request));
    }
    // The notify comes after the lock is released, so the woken session can take the lock at once.
    wake_.notify_all();
    return true;
}

bool PreviewBoard::RequestTop(uint64_t slot, int number, int lines,
                              std::function<void(std::optional<Lines>)> done) {
    return Queue(slot, [number, lines, done = std::move(done)](PreviewSession* session) {
        std::optional<Lines> reply;
        if (session) {
            try {
                reply = session->Top(number, lines);
            } catch (...) {
            }
        }
        done(std::move(reply));
    });
}

bool PreviewBoard::RequestDelete(uint64_t slot, std::vector<int> numbers,
                                 std::function<void(std::vector<int>)> done) {
    return Queue(slot, [numbers = std::move(numbers), done = std::move(done)](PreviewSession* session) {
        std::vector<int> deleted;
        for (int n : numbers) {
            try {
                if (session && session->Delete(n))
                    deleted.push_back(n);
            } catch (...) {
                // After a throw, the remaining numbers are skipped, and only those already deleted
                // are reported.
                session = nullptr;  // the connection is gone: nothing more can be deleted
            }
        }
        done(std::move(deleted));
    });
}

void PreviewBoard::ReleaseAll() {
    {
        std::lock_guard lock(mutex_);
        // Slots stay in the map; each waiting session removes its own after draining its queue.
        for (auto& [slot, s] : slots_)
            s.released = true;
    }
    wake_.notify_all();
}

void PreviewBoard::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& [slot, s] : slots_)
            s.released = true;
    }
    wake_.notify_all();
}

}  // namespace obx
