#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "check/learned_judge.h"
#include "check/list_match.h"
#include "check/state_files.h"
#include "check/upstream.h"
#include "platform/event_kind.h"
#include "platform/text_file.h"

namespace obx {

// The main window's label texts the check formats (a language file may replace them).
struct CheckTexts {
    std::string Trace = "Check message %d from %d (New: %d)\nStopped as spam: %d";
    std::string FRMess = "From: %s, Subject: %s %s";
    std::string LRuleBlock = ", rules \xB9";
    std::string LPersList = ", personal blacklist";
    std::string LGet = "Get %d messages from %s";
    std::string LDel = "Locked %d messages as spam from %s";
    std::string LUnchecked = "Message %s from %s passed unchecked: %s";
    std::string LUnusable = "%d messages from %s passed unchecked: unusable unique ids";
    std::string LTakeOver = "State files of %s taken over by %s";
};

// The texts above as the language in force has them.
CheckTexts CheckTextsInForce();

// Everything outside the session that the check reads or tells.
struct CheckEnv {
    explicit CheckEnv(MatchLists lists) : match(std::move(lists)) {}

    MatchLists match;
    int FilterLevel = 2;
    std::string SecCode;
    bool AnswerToSender = false;
    int DeleteAfter = 0;
    CheckTexts texts;
    // The message's `Values` for its header lines.
    std::function<NameValueList(const Lines& header)> parse;
    // Statistics go to the live settings.
    std::function<void(const std::function<void(Settings&)>&)> changeSets;
    std::function<bool()> shuttingDown;
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&)> showHint;
    std::function<void(EventKind kind, const std::string& text)> addLog;
    // The summary's events in one go (one rewrite of the log); addLog per event when unset.
    std::function<void(const std::vector<std::pair<EventKind, std::string>>&)> addLogBatch;
    // Queues an answer: sender's address, the user's address.
    std::function<void(const std::string&, const std::string&)> sendMess;
    // The learned judge, after the rules at level 2 and above: the snapshot this check
    // reads, and the probability at which it stops a message.
    bool LearnJudge = false;
    double LearnThreshold = 0.99;
    std::shared_ptr<const JudgeModel> learned;
    // A lesson the check gives itself: the white list admits good mail.
    std::function<void(const Lines& header, bool spam)> learn;
};

// Fills %d and %s in order; a missing argument is empty, "%%" is "%".
std::string FormatLabel(const std::string& pattern, const std::vector<std::string>& args);

// The verdict on one parsed message, as the check takes it (steps white list .. rules).
struct Verdict {
    bool white = false;    // the white list admitted it
    bool trusted = false;  // white, or the secret code is in the subject
    bool black = false;
    std::string reason;   // rule or block list entry
    std::string learned;  // "Learned 0.997: ..." when the learned judge stops it
    bool Stopped() const { return black || !reason.empty() || !learned.empty(); }
};
// header: the lines the values came from, for the learned judge (none: it is not asked).
Verdict JudgeMessage(const NameValueList& values, CheckEnv& env, OleDate now,
                     const Lines* header = nullptr);
// The learned judge's view of a header: its score, nullopt while it abstains.
std::optional<LearnedScore> LearnedView(const CheckEnv& env, const Lines& header);
// The cause a stopped message shows after its sender and subject.
std::string StopCause(const Verdict& v, const CheckTexts& texts);

class AccountState;
class Mailbox;

// The check over the new messages of the mailbox, in three steps: fetch their headers,
// judge them (on a thread of its own, while the next ones are read), record the verdicts
// (state lines, ".hdr" files, statistics and events once at the end). n = passed minus
// white-listed. False when the program is shutting down (nothing was logged or saved). A
// message whose header cannot be read, or whose id cannot stand in the state files,
// passes unchecked (logged); a lost upstream connection that cannot be made again throws.
bool CheckForSpam(Mailbox& box, AccountState& state, CheckUpstream& upstream, CheckEnv& env,
                  int& n);

// The login's check under the account lock: `DeleteMess`, `RemoveUIDL`, `CheckForSpam`;
// before them an account on a port of its own takes over its files of the portless key.
bool RunLoginCheck(Mailbox& box, CheckUpstream& upstream, const AccountFiles& files,
                   CheckEnv& env, int& n);

}  // namespace obx
