/*
 * Runs judging on one worker thread: the reading side hands in each header as a CR LF block, the
 * worker splits and judges it with JudgeHeader, and the result waits, keyed by record, for Take.
 * One mutex guards the queue, the results, busy_, stop_ and the time total. more_ wakes the worker
 * on new work or on stop, and done_ wakes WaitForAtMost after each verdict. Waiting counts the
 * queued blocks plus the one being judged, so 0 means every handed header has a result.
 */
#include "check/judge_thread.h"

#include <exception>

#include "platform/unhandled_error.h"

namespace obx {

using Steady = std::chrono::steady_clock;

// Without a parse function the values stay empty and JudgeMessage still gets the header lines. An
// exception from parsing or judging ends up as text in error; the verdict is then left default and
// the addresses may be unset.
Judged JudgeHeader(const Lines& header, CheckEnv& env) {
    Judged j;
    try {
        const NameValueList values = env.parse ? env.parse(header) : NameValueList{};
        j.now = Clock::Now();
        j.verdict = JudgeMessage(values, env, j.now, &header);
        j.fromAddress = ValueOf(values, "from-address");
        j.subject = ValueOf(values, "original-subject");
        j.toAddress = ValueOf(values, "to-address");
    } catch (const std::exception& e) {
        j.error = e.what();
    } catch (...) {
        j.error = "unknown exception";
    }
    return j;
}

JudgeThread::JudgeThread(CheckEnv& env)
    : env_(env), thread_([this] { RunAtEdge("judging", [this] { Run(); }); }) {}

// Blocks still queued here are never judged, because Run returns on stop_ before it takes more.
JudgeThread::~JudgeThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    more_.notify_one();
    thread_.join();
}

void HeaderSink::AddBlock(size_t record, std::string block) {
    Add(record, SplitCrLfLines(block));
}

// The lines are joined here and split again on the worker, so both entry paths share one queue of
// strings.
void JudgeThread::Add(size_t record, Lines header) {
    AddBlock(record, JoinLinesCrLf(header));
}

void JudgeThread::AddBlock(size_t record, std::string block) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(record, std::move(block));
    }
    more_.notify_one();
}

size_t JudgeThread::Waiting() const {
    std::lock_guard lock(mutex_);
    return WaitingLocked();
}

bool JudgeThread::WaitForAtMost(size_t most, Steady::duration wait) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again on each done_ wake; false means the wait ran out with more
    // than `most` still waiting.
    return done_.wait_for(lock, wait, [&] { return WaitingLocked() <= most; });
}

std::optional<Judged> JudgeThread::Take(size_t record) {
    std::lock_guard lock(mutex_);
    const auto at = judged_.find(record);
    if (at == judged_.end())
        return std::nullopt;
    // The entry is erased, so a second Take for the same record gets nullopt.
    Judged j = std::move(at->second);
    judged_.erase(at);
    return j;
}

Steady::duration JudgeThread::Time() const {
    std::lock_guard lock(mutex_);
    return time_;
}

void JudgeThread::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        more_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        auto [record, block] = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Judging runs without the lock so Add and Waiting do not block on it; busy_ keeps this
        // header counted in Waiting meanwhile.
        lock.unlock();
        const auto t = Steady::now();
        Judged j = JudgeHeader(SplitCrLfLines(block), env_);
        const auto took = Steady::now() - t;
        lock.lock();
        judged_[record] = std::move(j);
        // Only judging time is summed, not time spent waiting for work.
        time_ += took;
        busy_ = false;
        done_.notify_all();
    }
}

}  // namespace obx
