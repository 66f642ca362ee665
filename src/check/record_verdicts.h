#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "check/account_state.h"
#include "check/fetch_headers.h"
#include "check/judge_thread.h"
#include "check/mailbox.h"
#include "check/spam_check.h"

namespace obx {

// What the record step counted, for the summary.
struct CheckTally {
    int passed = 0, white = 0, stopped = 0;
    Lines goodLines, stoppedLines;  // "From: ..., Subject: ..." of each
};

// Takes the verdict on each fetched record, in listing order: a stopped message gets its
// ".hdr" file and a ".del" line and leaves the client's view (an answer to its sender may
// be queued); a passed one is marked passed, "!!!" when the white list did not admit it. A
// record whose header was not read passes unchecked; one whose judging failed, or whose
// header cannot be kept, stays in the view as it is. False when the program is shutting
// down.
bool RecordVerdicts(Mailbox& box, AccountState& state, const std::vector<size_t>& fetched,
                    const std::unordered_set<size_t>& unread,
                    const std::function<std::optional<Judged>(size_t)>& take, CheckEnv& env,
                    KeepAlive& alive, CheckTally& tally);

// The end of the check: the summary's events in one go (headers not read and unusable ids
// first), the statistics added once, the state files saved.
void RecordSummary(const Mailbox& box, AccountState& state, const FetchOutcome& fetched,
                   size_t unusable, CheckTally& tally, CheckEnv& env);

// The save at the end of the check: the ids of the client's view (unusable ones left
// out) replace ".uidl"; the stopped and grey lines replace ".del" and ".gry".
void SaveMailboxState(const Mailbox& box, AccountState& state);

}  // namespace obx
