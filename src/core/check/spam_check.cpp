/*
 * Screens a mailbox's new messages for spam during a client login. RunLoginCheck prunes deleted
 * and already-checked ids under the account lock, then calls CheckForSpam. CheckForSpam first
 * fetches the header of every unsettled message, then judges each through JudgeMessage, moving
 * stopped ones out of UidlList and SizeList into StoppedList with a header file kept. The settings
 * counters, a batch of log events and the saved mailbox state record the outcome, and n reports
 * passed minus white-listed messages.
 */
#include "core/check/spam_check.h"

#include <chrono>
#include <exception>
#include <unordered_set>

#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

void Call(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f) {
        f(text);
    }
}

std::string LowerId(std::string_view id) { return AnsiLowerCase(id); }

}  // namespace

// Fills each %d and %s from args in order, both taken as ready text; "%%" gives one "%", a missing
// arg gives nothing but still uses its slot, and any other "%x" or a trailing "%" is copied as is.
// Example: ("Header %d from %d", {"3","10"}) gives "Header 3 from 10".
std::string FormatLabel(const std::string& pattern, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char f = pattern[i + 1];
            if (f == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (f == 'd' || f == 's') {
                if (next < args.size()) {
                    out += args[next];
                }
                ++next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// White-listed messages, and any whose original subject contains a non-empty SecCode, are trusted
// and returned before any other check. Level 0 skips the black list, level 4 marks every untrusted
// message black, and rules run only above level 1 and only when the message is not already black.
Verdict JudgeMessage(const NameValueList& values, CheckEnv& env, OleDate now) {
    Verdict v;
    if (env.trace) env.trace("Check white");
    v.white = CheckWhite(values, env.match.lists);
    v.trusted = v.white;
    if (!env.SecCode.empty() && ValueOf(values, "original-subject").find(env.SecCode) != std::string_view::npos) {
        v.trusted = true;
    }
    if (v.trusted) {
        return v;
    }
    if (env.trace) env.trace("Check black");
    v.black = env.FilterLevel > 0 && CheckBlack(values, env.match, now);
    if (env.FilterLevel == 4) {
        v.black = true;
    }
    if (env.trace) env.trace("Check rules");
    if (!v.black && env.FilterLevel > 1) {
        CheckRules(values, env.FilterLevel, v.reason, env.match);
    }
    return v;
}

// Returns false as soon as shuttingDown reports true, before the log is written and the state
// saved; returns true after both.
bool CheckForSpam(CheckSession& s, CheckEnv& env, int& n) {
    auto shuttingDown = [&] { return env.shuttingDown && env.shuttingDown(); };
    const std::string account = s.files.Host() + ":" + s.files.Login();
    n = 0;

    // Ids already settled: checked, stopped or hidden. Looked up without letter case.
    std::unordered_set<std::string> settled;
    // Stopped entries are written below as "id=time<TAB>size", so for them and grey entries only
    // NamePart is matched.
    settled.reserve((s.CheckedList.size() + s.StoppedList.size() + s.GreyList.size()) * 2);
    for (const auto& l : s.CheckedList) settled.insert(LowerId(l));
    for (const auto& l : s.StoppedList) settled.insert(LowerId(NamePart(l)));
    for (const auto& l : s.GreyList) settled.insert(LowerId(NamePart(l)));
    // A UIDL line is "number id"; only the id after the first blank decides whether the message is
    // new.
    auto isNew = [&](const std::string& line) {
        return !settled.contains(LowerId(AfterFirstBlank(line)));
    };

    using Steady = std::chrono::steady_clock;
    Steady::duration upstreamTime{}, pass2Time{};
    // Pass 1: every new header, before any judging.
    s.PassedList.clear();
    const size_t total = s.UidlList.size();
    // Pass 1 only fetches: EnsureConnected runs before each Top, the header is stored under its
    // message number, and the time counts as upstream time.
    for (size_t r = 1; r <= total; ++r) {
        if (shuttingDown()) {
            return false;
        }
        const std::string& line = s.UidlList[r - 1];
        if (!isNew(line)) {
            continue;
        }
        Call(env.trace, "Apply rules:");
        // A number that does not parse falls back to 0.
        const int number = ParseInt(FirstField(line)).value_or(0);
        HeaderRecord& record = s.HeaderRecords[number];
        Call(env.showHint, FormatLabel("Header %d from %d", {std::to_string(r), std::to_string(total)}));
        const auto t0 = Steady::now();
        s.upstream.EnsureConnected();
        record.Headers.clear();
        record.Headers = s.upstream.Top(number);
        upstreamTime += Steady::now() - t0;
        Call(env.trace, "Header retrieved");
    }

    // Kept so the judging time reported at the end subtracts only the NOOP time spent in pass 2.
    const Steady::duration pass1Upstream = upstreamTime;
    // Pass 2: judging, each message in its own guard.
    int passed = 0, white = 0, stopped = 0;
    Lines goodLines, stoppedLines;
    auto lastNoop = Steady::now();
    const auto pass2Start = lastNoop;
    const char sep = CurrentLocale().decimalSeparator;
    // The size is read on every turn because stopped entries are erased inside the loop; total
    // keeps the count from before pass 2 for the hints.
    for (size_t r = 1; r <= s.UidlList.size(); ++r) {
        // An exception from one message is only traced, and the loop goes on to the next.
        try {
            // Keeps the upstream session alive while the client waits.
            if (const auto t0 = Steady::now(); t0 - lastNoop > std::chrono::milliseconds(1)) {
                s.upstream.Noop();
                lastNoop = Steady::now();
                upstreamTime += lastNoop - t0;
            }
            if (shuttingDown()) {
                return false;
            }
            if (!isNew(s.UidlList[r - 1])) {
                continue;
            }
            Call(env.trace, "Apply rules:");
            const int number = ParseInt(FirstField(s.UidlList[r - 1])).value_or(0);
            std::string reason;
            Call(env.showHint, FormatLabel(env.texts.Trace, {std::to_string(r), std::to_string(total),
                                                             std::to_string(passed), std::to_string(stopped)}));
            HeaderRecord& record = s.HeaderRecords[number];
            const NameValueList values = env.parse ? env.parse(record.Headers) : NameValueList{};

            const OleDate now = Clock::Now();
            const Verdict v = JudgeMessage(values, env, now);
            // A message off the white list gets "!!!" as Subject even when SecCode trusts it or it
            // passes.
            if (v.white) {
                ++white;
            } else {
                record.Subject = "!!!";
            }
            reason = v.reason;
            const std::string fromAddress(ValueOf(values, "from-address"));
            const std::string subject(ValueOf(values, "original-subject"));
            // Stopping erases entry r-1 from UidlList and, if present, from SizeList, taking its
            // size off MailboxSize; the size defaults to "0" when SizeList is shorter.
            if (v.Stopped()) {
                const std::string id(AfterFirstBlank(s.UidlList[r - 1]));
                const std::string size = r - 1 < s.SizeList.size()
                                             ? std::string(AfterFirstBlank(s.SizeList[r - 1]))
                                             : std::string("0");
                // The header first: a message whose header cannot be kept is not stopped.
                // Not flushed to disk: it is only shown in the list of stopped messages,
                // which takes a missing or empty one as an empty header, and the message
                // itself stays on the server.
                WriteLinesAtomic(s.files.Hdr(id), record.Headers, kDataFileMode, FileSync::Skip);
                s.StoppedList.push_back(id + "=" + FormatGeneral(now, sep) + "\t" + size);
                // Settled, so a repeat of this id later in the list is skipped.
                settled.insert(LowerId(id));
                s.UidlList.erase(s.UidlList.begin() + static_cast<ptrdiff_t>(r - 1));
                if (r - 1 < s.SizeList.size()) {
                    s.MailboxSize -= ParseInt(size).value_or(0);
                    s.SizeList.erase(s.SizeList.begin() + static_cast<ptrdiff_t>(r - 1));
                }
                // The next entry has slid into r-1, so r steps back to read it on the next turn.
                --r;
                const std::string cause = reason.empty() ? env.texts.LPersList
                                                         : env.texts.LRuleBlock + reason;
                Call(env.trace, "Lock message");
                stoppedLines.push_back(FormatLabel(env.texts.FRMess, {fromAddress, subject, cause}));
                if (env.AnswerToSender && env.sendMess) {
                    env.sendMess(fromAddress, std::string(ValueOf(values, "to-address")));
                }
                // Marks the message for the stopped branch below even when the verdict gave no
                // reason.
                reason = "#";
            }
            // Any non-empty reason counts the message as deleted in the settings counters; only an
            // empty one passes it.
            if (reason.empty()) {
                goodLines.push_back(FormatLabel(env.texts.FRMess, {fromAddress, subject, ""}));
                if (env.changeSets) {
                    env.changeSets([](TSets& t) {
                        ++t.Get;
                        ++t.TGets;
                    });
                }
                ++passed;
                // PassedList holds the passed message numbers as text, in upstream order.
                s.PassedList.push_back(std::to_string(number));
                Call(env.trace, "Redirect message");
            } else {
                if (env.changeSets) {
                    env.changeSets([](TSets& t) {
                        ++t.Del;
                        ++t.TDels;
                    });
                }
                ++stopped;
            }
        } catch (const std::exception& e) {
            Call(env.trace, std::string("Check error: ") + e.what());
        }
    }

    pass2Time = Steady::now() - pass2Start;
    const auto summaryStart = Steady::now();
    Call(env.trace, "Add to log file");
    std::vector<std::pair<EventKind, std::string>> events;
    if (!goodLines.empty()) {
        events.emplace_back(
            EventKind::GetMail, FormatLabel(env.texts.LGet, {std::to_string(goodLines.size()), account}));
        for (auto& l : goodLines) events.emplace_back(EventKind::GetMailDetail, std::move(l));
    }
    if (!stoppedLines.empty()) {
        events.emplace_back(
            EventKind::StopSpam, FormatLabel(env.texts.LDel, {std::to_string(stoppedLines.size()), account}));
        for (auto& l : stoppedLines) events.emplace_back(EventKind::StopSpamDetail, std::move(l));
    }
    // A batch sink gets every event in one call and is skipped when there are none; without one,
    // each event goes to addLog singly.
    if (env.addLogBatch) {
        if (!events.empty())
            env.addLogBatch(events);
    } else if (env.addLog) {
        for (const auto& [kind, text] : events) env.addLog(kind, text);
    }
    Call(env.trace, "Save mailbox state");
    // Stores the pruned UidlList and the grown StoppedList, so the messages stopped here stay
    // settled on the next check.
    SaveMailboxState(s.UidlList, s.StoppedList, s.GreyList, s.files);
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto ms = [](Steady::duration d) {
            return std::to_string(duration_cast<milliseconds>(d).count());
        };
        Call(env.trace, "Check time: upstream " + ms(upstreamTime) + " ms, judging " +
                            ms(pass2Time - (upstreamTime - pass1Upstream)) + " ms, log and save " +
                            ms(Steady::now() - summaryStart) + " ms");
    }
    // Example: 5 passed, 2 of them white-listed, gives n = 3.
    n = passed - white;
    return true;
}

// The account lock is held for the whole run; messages are deleted by DeleteAfter and the work
// UIDL is pruned before CheckForSpam sees it.
bool RunLoginCheck(CheckSession& s, CheckEnv& env, int& n) {
    AccountLock lock(s.files);
    DeleteMess(s.UidlList, s.SizeList, s.MailboxSize, s.upstream, s.files, env.DeleteAfter,
               Clock::Now());
    Call(env.trace, "Remove old&checked from work UIDL");
    RemoveUIDL(s.GreyList, s.CheckedList, s.SizeList, s.UidlList, s.files, s.MailboxSize,
               s.StoppedList, Clock::Now());
    Call(env.trace, "Try check new emails for spam");
    return CheckForSpam(s, env, n);
}

}  // namespace obx
