/*
 * Runs the spam check of one login. RunLoginCheck takes the account lock, takes over older state
 * files, deletes expired messages and prunes the id list, then CheckForSpam picks shown, usable,
 * unsettled records, fetches their headers while a JudgeThread judges them, and passes the
 * verdicts to RecordVerdicts and RecordSummary. JudgeMessage decides one message from its header
 * values: white list and security code first, then black list and rules by filter level, then the
 * learned score. FormatLabel and StopCause build log texts from label patterns.
 */
#include "check/spam_check.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "platform/label_texts.h"
#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/unhandled_error.h"
#include "check/account_state.h"
#include "check/fetch_headers.h"
#include "check/judge_thread.h"
#include "check/mailbox.h"
#include "check/record_verdicts.h"

namespace obx {

CheckTexts CheckTextsInForce() {
    CheckTexts t;
    // Each text is read from section "MF" under its own name; the table of member pointers keeps
    // name and field paired.
    for (auto [name, field] : {std::pair{"Trace", &CheckTexts::Trace}, {"FRMess", &CheckTexts::FRMess},
                               {"LRuleBlock", &CheckTexts::LRuleBlock}, {"LPersList", &CheckTexts::LPersList},
                               {"LGet", &CheckTexts::LGet}, {"LDel", &CheckTexts::LDel},
                               {"LUnchecked", &CheckTexts::LUnchecked}, {"LUnusable", &CheckTexts::LUnusable},
                               {"LTakeOver", &CheckTexts::LTakeOver}}) {
        t.*field = LabelText("MF", name);
    }
    return t;
}

namespace {

using Steady = std::chrono::steady_clock;

void Call(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f) {
        f(text);
    }
}

}  // namespace

std::string FormatLabel(const std::string& pattern, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    // %d and %s each take the next argument as it stands; %% gives %; any other or trailing % is
    // copied. "%s got %d" with {"a"} gives "a got ", and extra arguments are ignored.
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

std::optional<LearnedScore> LearnedView(const CheckEnv& env, const Lines& header) {
    // No score when learning is off, there is no model, or it is not ready.
    if (!env.LearnJudge || !env.learned || !env.learned->Ready()) {
        return std::nullopt;
    }
    return env.learned->ScoreHeader(header);
}

std::string StopCause(const Verdict& v, const CheckTexts& texts) {
    // A rule reason wins; a learned reason counts only when the black list did not stop it;
    // otherwise the personal list text.
    if (!v.reason.empty()) return texts.LRuleBlock + v.reason;
    if (!v.black && !v.learned.empty()) return ", " + v.learned;
    return texts.LPersList;
}

Verdict JudgeMessage(const NameValueList& values, CheckEnv& env, OleDate now, const Lines* header) {
    Verdict v;
    v.white = CheckWhite(values, env.match.lists);
    v.trusted = v.white;
    // A white message with a header is handed to env.learn.
    if (v.white && header && env.learn) {
        env.learn(*header, false);
    }
    // An empty SecCode disables the check; the code anywhere in "original-subject" makes the
    // message trusted.
    if (!env.SecCode.empty() && ValueOf(values, "original-subject").find(env.SecCode) != std::string_view::npos) {
        v.trusted = true;
    }
    if (v.trusted) {
        return v;
    }
    // Level 0 skips the black list, level 4 marks every untrusted message black.
    v.black = env.FilterLevel > 0 && CheckBlack(values, env.match, now);
    if (env.FilterLevel == 4) {
        v.black = true;
    }
    // Rules from level 2; the learned score is consulted only when no rule matched and a header
    // was given.
    if (!v.black && env.FilterLevel > 1) {
        CheckRules(values, env.FilterLevel, v.reason, env.match);
        if (v.reason.empty() && header) {
            const auto score = LearnedView(env, *header);
            if (score && score->probability >= env.LearnThreshold) {
                v.learned = LearnedReason(*score);
            }
        }
    }
    return v;
}

bool CheckForSpam(Mailbox& box, AccountState& state, CheckUpstream& upstream, CheckEnv& env,
                  int& n) {
    auto shuttingDown = [&] { return env.shuttingDown && env.shuttingDown(); };
    // Reset first so every early return reports 0.
    n = 0;

    // Ids already settled: checked, stopped or grey. Compared exactly: RFC 1939 ids are
    // case-sensitive, and "AbC" stopped says nothing about "abc".
    std::unordered_set<std::string> settled;
    // Doubled so the inserts below do not rehash.
    settled.reserve((state.checked.size() + state.stopped.size() + state.grey.size()) * 2);
    for (const auto& l : state.checked) settled.insert(l);
    // Stopped and grey lines are settled by their id part only.
    for (const auto& l : state.stopped) settled.insert(std::string(NamePart(l)));
    for (const auto& l : state.grey) settled.insert(std::string(NamePart(l)));
    // An id that cannot stand in the state files is never judged: its message could not
    // be recorded as checked or stopped, so it passes unchecked at every login.
    size_t unusable = 0;
    std::vector<size_t> wanted;
    const auto& records = box.Records();
    for (size_t r = 0; r < records.size(); ++r) {
        if (!records[r].shown)
            continue;
        if (!IsUsableId(records[r].id)) {
            ++unusable;
            Call(env.trace, "Unusable id, passed unchecked: message " +
                                std::to_string(records[r].number));
        } else if (!settled.contains(records[r].id)) {
            wanted.push_back(r);
        }
    }

    // Fetch and judge run side by side: each header is judged on a second thread as soon
    // as it is in, while the server works on the next ones. No thread for a login without
    // new mail (the usual one).
    KeepAlive alive(upstream, env.trace);
    FetchOutcome fetched;
    std::optional<JudgeThread> judge;
    // No judge thread when nothing is wanted; take then yields nothing, but the record loop has no
    // records either.
    if (!wanted.empty())
        judge.emplace(env);
    // A failed fetch returns before any verdict is recorded or any state saved.
    if (judge && !FetchHeaders(box, wanted, upstream, env, *judge, alive, fetched))
        return false;
    // The last verdicts.
    while (judge && !judge->WaitForAtMost(0, std::chrono::milliseconds(1))) {
        if (shuttingDown())
            return false;
        fetched.upstreamTime += alive.Tick();
    }
    const Steady::duration judgeTime = judge ? judge->Time() : Steady::duration{};
    if (!fetched.unread.empty()) {
        // A server that is gone, rather than one bad message: nothing is settled.
        upstream.EnsureConnected();
    }

    const auto recordStart = Steady::now();
    CheckTally tally;
    const auto take = [&judge](size_t r) { return judge ? judge->Take(r) : std::nullopt; };
    if (!RecordVerdicts(box, state, wanted, fetched.unread, take, env, alive, tally))
        return false;
    const auto recordTime = Steady::now() - recordStart;
    const auto summaryStart = Steady::now();
    RecordSummary(box, state, fetched, unusable, tally, env);
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto ms = [](Steady::duration d) {
            return std::to_string(duration_cast<milliseconds>(d).count());
        };
        Call(env.trace, "Check time: upstream " + ms(fetched.upstreamTime) + " ms, judging " +
                            ms(judgeTime + recordTime) + " ms, log and save " +
                            ms(Steady::now() - summaryStart) + " ms");
    }
    // Passed messages the white list did not admit: passed 5, white 2 gives 3.
    n = tally.passed - tally.white;
    return true;
}

bool RunLoginCheck(Mailbox& box, CheckUpstream& upstream, const AccountFiles& files,
                   CheckEnv& env, int& n) {
    // Held for the whole login check, through CheckForSpam's save.
    AccountLock lock(files);
    try {
        if (TakeOverPortlessFiles(files)) {
            const std::string text =
                FormatLabel(env.texts.LTakeOver, {files.WithoutPort().Key(), files.Key()});
            Call(env.trace, text);
            if (env.addLog) {
                env.addLog(EventKind::System, text);
            }
        }
    } catch (const std::exception& e) {
        // A failed takeover is only traced; the check goes on with the files as they are.
        Call(env.trace, std::string("Taking over the state files failed: ") + e.what());
    }
    AccountState state(files);
    // Deleting runs before pruning and checking, each reading its own Clock::Now.
    DeleteMess(box, state, upstream, env.DeleteAfter, Clock::Now());
    Call(env.trace, "Remove old&checked from work UIDL");
    RemoveUIDL(box, state, Clock::Now());
    Call(env.trace, "Try check new emails for spam");
    return CheckForSpam(box, state, upstream, env, n);
}

}  // namespace obx
