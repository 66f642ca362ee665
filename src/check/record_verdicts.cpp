/*
 * Turns the judge's verdicts into mailbox and account state, then reports and saves the whole
 * check. RecordVerdicts walks the fetched record indexes, takes each verdict through the take
 * callback and, for a stopped message, writes its header file, adds a stopped line and hides the
 * record; a passed one is marked Passed. Counts and log lines gather in the CheckTally, which
 * RecordSummary turns into one batch of log events and one settings update before SaveMailboxState
 * rewrites the checked ids from the client's view and saves. A failure on one record is traced and
 * the loop moves on.
 */
#include "check/record_verdicts.h"

#include <exception>
#include <stdexcept>

#include "platform/cp1251.h"
#include "platform/locale.h"

namespace obx {

namespace {

// Lets every trace or hint callback be left unset.
void Call(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f)
        f(text);
}

// "host:login", the account's name in log lines.
std::string AccountOf(const AccountState& state) {
    return state.Files().Host() + ":" + state.Files().Login();
}

}  // namespace

bool RecordVerdicts(Mailbox& box, AccountState& state, const std::vector<size_t>& fetched,
                    const std::unordered_set<size_t>& unread,
                    const std::function<std::optional<Judged>(size_t)>& take, CheckEnv& env,
                    KeepAlive& alive, CheckTally& tally) {
    auto& records = box.Records();
    // Passed to AddStopped, which writes the size into the stopped line.
    const char sep = CurrentLocale().decimalSeparator;
    const size_t total = records.size();
    // A second record with an id already stopped in this loop is skipped below.
    std::unordered_set<std::string> stoppedNow;  // an id listed twice is stopped once
    for (const size_t r : fetched) {
        MailRecord& record = records[r];
        try {
            // Judging needs no connection, so a failed NOOP costs no message its check.
            alive.Tick();
            // Returning false leaves later records unrecorded and skips the summary and save.
            if (env.shuttingDown && env.shuttingDown())
                return false;
            // A record in unread had no header fetched, so it stays shown and New: it passes
            // unchecked.
            if (record.number <= 0 || unread.contains(r) || stoppedNow.contains(record.id))
                continue;  // gone, passed unchecked, or settled just now
            Call(env.trace, "Apply rules:");
            Call(env.showHint,
                 FormatLabel(env.texts.Trace, {std::to_string(r + 1), std::to_string(total),
                                               std::to_string(tally.passed), std::to_string(tally.stopped)}));
            std::optional<Judged> judged = take(r);
            // Thrown and caught below, so the record stays as it is.
            if (!judged)
                throw std::runtime_error("No header");
            const Judged& j = *judged;
            Call(env.trace, "Check white");
            // The trace mirrors judging, where a trusted message skips the black list and rules.
            if (!j.verdict.trusted) {
                Call(env.trace, "Check black");
                Call(env.trace, "Check rules");
            }
            // A judging error leaves the record unjudged and in the view.
            if (!j.error.empty())
                throw std::runtime_error(j.error);
            const Verdict& v = j.verdict;
            if (v.white)
                ++tally.white;
            else
                record.header.Subject = "!!!";
            record.judged = true;
            record.spam = v.Stopped();
            if (v.Stopped()) {
                // The header first: a message whose header cannot be kept is not stopped.
                // Not flushed to disk: it is only shown in the list of stopped messages,
                // which takes a missing or empty one as an empty header, and the message
                // itself stays on the server.
                WriteFileAtomic(state.Files().Hdr(record.id), record.header.Headers, kDataFileMode,
                                FileSync::Skip);
                state.AddStopped(record.id, j.now, record.size, sep);
                stoppedNow.insert(record.id);
                // Hiding renumbers the client's view at once, so later client numbers shift down
                // by one.
                box.Hide(record, MessageState::Stopped);
                record.reason = StopCause(v, env.texts);
                Call(env.trace, "Lock message");
                tally.stoppedLines.push_back(
                    FormatLabel(env.texts.FRMess, {j.fromAddress, j.subject, record.reason}));
                // An answer goes out only when the setting is on and a sender is set.
                if (env.AnswerToSender && env.sendMess)
                    env.sendMess(j.fromAddress, j.toAddress);
                ++tally.stopped;
            } else {
                tally.goodLines.push_back(FormatLabel(env.texts.FRMess, {j.fromAddress, j.subject, ""}));
                record.state = MessageState::Passed;
                ++tally.passed;
                Call(env.trace, "Redirect message");
            }
        } catch (const std::exception& e) {
            // Fields set before the throw (judged, spam, subject) remain on the record.
            Call(env.trace, std::string("Check error: ") + e.what());
        }
    }
    // True even when some records failed; only shutting down returns false.
    return true;
}

void RecordSummary(const Mailbox& box, AccountState& state, const FetchOutcome& fetched,
                   size_t unusable, CheckTally& tally, CheckEnv& env) {
    const std::string account = AccountOf(state);
    Call(env.trace, "Add to log file");
    std::vector<std::pair<EventKind, std::string>> events;
    // Order in the log: unread headers first, then unusable ids, then passed, then stopped.
    for (const auto& [r, why] : fetched.failures) {
        events.emplace_back(EventKind::System,
                            FormatLabel(env.texts.LUnchecked,
                                        {box.Records()[r].id, account, Printable(why)}));
    }
    if (unusable > 0) {
        events.emplace_back(EventKind::System,
                            FormatLabel(env.texts.LUnusable, {std::to_string(unusable), account}));
    }
    if (!tally.goodLines.empty()) {
        events.emplace_back(EventKind::GetMail, FormatLabel(env.texts.LGet,
                                                            {std::to_string(tally.goodLines.size()), account}));
        // Lines are moved out of the tally, so its line strings are not to be read afterwards.
        for (auto& l : tally.goodLines) events.emplace_back(EventKind::GetMailDetail, std::move(l));
    }
    if (!tally.stoppedLines.empty()) {
        events.emplace_back(EventKind::StopSpam, FormatLabel(env.texts.LDel,
                                                             {std::to_string(tally.stoppedLines.size()), account}));
        for (auto& l : tally.stoppedLines) events.emplace_back(EventKind::StopSpamDetail, std::move(l));
    }
    // The batch callback wins; the per-event one is the fallback, and with neither nothing is
    // logged.
    if (env.addLogBatch) {
        if (!events.empty())
            env.addLogBatch(events);
    } else if (env.addLog) {
        for (const auto& [kind, text] : events) env.addLog(kind, text);
    }
    // One locked update of the live settings for the whole check.
    if (env.changeSets && (tally.passed > 0 || tally.stopped > 0)) {
        // Copied so the lambda holds no reference to the tally.
        const int passed = tally.passed, stopped = tally.stopped;
        env.changeSets([passed, stopped](Settings& t) {
            t.Get += passed;
            t.TGets += passed;
            t.Del += stopped;
            t.TDels += stopped;
        });
    }
    Call(env.trace, "Save mailbox state");
    // Runs even when nothing was judged, so the state files always follow the current view.
    SaveMailboxState(box, state);
}

void SaveMailboxState(const Mailbox& box, AccountState& state) {
    // Only shown records are kept: stopped and grey ones are hidden and kept through their own
    // lists, and gone ones drop out.
    state.checked.clear();
    for (int k = 1; k <= box.Count(); ++k) {
        const std::string& id = box.Client(k)->id;
        if (IsUsableId(id))
            state.checked.push_back(id);
    }
    state.Changed(AccountState::kUidl | AccountState::kDel | AccountState::kGry);
    state.Save();
}

}  // namespace obx
