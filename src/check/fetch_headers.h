#pragma once

#include <chrono>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/judge_thread.h"
#include "check/mailbox.h"
#include "check/spam_check.h"
#include "check/upstream.h"

namespace obx {

// Keeps the upstream session alive while the check waits for its judging, asked nothing:
// a NOOP once no command has gone out for a while and none is in flight.
class KeepAlive {
public:
    explicit KeepAlive(CheckUpstream& upstream, std::function<void(const std::string&)> trace = {})
        : upstream_(upstream), trace_(std::move(trace)) {}
    void Sent() { last_ = std::chrono::steady_clock::now(); }
    // Time spent on the NOOPs.
    std::chrono::steady_clock::duration Tick(bool inFlight = false);

private:
    CheckUpstream& upstream_;
    std::function<void(const std::string&)> trace_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// What the fetch leaves for the record step.
struct FetchOutcome {
    std::unordered_set<size_t> unread;  // records whose header could not be read
    std::vector<std::pair<size_t, std::string>> failures;  // record, why: in the order met
    std::chrono::steady_clock::duration upstreamTime{};
};

// Reads the header of each record in `wanted` (places in box.Records(), listing order) and
// hands it to `sink` once it is tied to its record: "+OK n id" answering the "UIDL n" sent
// before its TOP, and the next answer in flight being the one expected. Pipelined when the
// server allows it (a window of commands in flight, topped up in one write), else one at a
// time; a lost connection is made again (the session renumbers the mailbox) and what was
// not read is asked for again; reading waits while the judging is far behind. A header
// that cannot be read passes unchecked (a failure). False when the program is shutting down.
bool FetchHeaders(Mailbox& box, const std::vector<size_t>& wanted, CheckUpstream& upstream,
                  CheckEnv& env, HeaderSink& sink, KeepAlive& alive, FetchOutcome& out);

// Outside text (a server's reply) for a log line: no control characters.
std::string Printable(std::string text);

}  // namespace obx
