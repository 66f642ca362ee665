#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "check/spam_check.h"
#include "platform/text_file.h"

namespace obx {

// One header judged, with what the record step needs of its values; a failure is kept
// for the record step to log.
struct Judged {
    Verdict verdict;
    OleDate now = 0;
    std::string fromAddress, subject, toAddress;
    std::string error;
};

// Parses and judges one header; never throws.
Judged JudgeHeader(const Lines& header, CheckEnv& env);

// Where the fetch hands each header once it is tied to its record.
class HeaderSink {
public:
    virtual ~HeaderSink() = default;
    virtual void Add(size_t record, Lines header) = 0;
    // The header as one block of CR LF ended lines.
    virtual void AddBlock(size_t record, std::string block);
    // Headers handed on and not judged yet.
    virtual size_t Waiting() const = 0;
    // Waits until at most `most` wait, or `wait` has passed; true when at most `most` wait.
    virtual bool WaitForAtMost(size_t most, std::chrono::steady_clock::duration wait) = 0;
};

// Judges the headers on a thread of its own, so that reading the next ones and judging run
// on two cores. One verdict per record, keyed by the record's place in the mailbox (which
// never changes during a check); the record step takes them once Waiting() is 0.
class JudgeThread final : public HeaderSink {
public:
    explicit JudgeThread(CheckEnv& env);
    ~JudgeThread() override;
    JudgeThread(const JudgeThread&) = delete;
    JudgeThread& operator=(const JudgeThread&) = delete;

    void Add(size_t record, Lines header) override;
    // Split on the judging thread: the reading thread makes one string per header.
    void AddBlock(size_t record, std::string block) override;
    size_t Waiting() const override;
    bool WaitForAtMost(size_t most, std::chrono::steady_clock::duration wait) override;

    // The verdict on the record, once; nullopt when it was never judged.
    std::optional<Judged> Take(size_t record);
    // Time spent judging.
    std::chrono::steady_clock::duration Time() const;

private:
    size_t WaitingLocked() const { return queue_.size() + (busy_ ? 1 : 0); }
    void Run();

    CheckEnv& env_;
    mutable std::mutex mutex_;  // everything below
    std::condition_variable more_, done_;
    std::deque<std::pair<size_t, std::string>> queue_;  // header blocks
    std::unordered_map<size_t, Judged> judged_;
    bool busy_ = false;
    bool stop_ = false;
    std::chrono::steady_clock::duration time_{};
    std::thread thread_;  // last: starts once the members it uses exist
};

}  // namespace obx
