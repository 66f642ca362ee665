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

namespace obx {

CheckTexts CheckTextsInForce() {
    CheckTexts t;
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

// TOP commands in flight at most when the server takes them ahead: enough to keep it
// busy while answers are read and judged, few enough that no write can block.
constexpr size_t kTopWindow = 64;
// Judging waits no longer than this without a command to the server.
constexpr auto kNoopAfter = std::chrono::milliseconds(1);
// Headers read but not judged yet, at most: past this no more are asked for, so a slow
// judge never holds a whole large mailbox in memory twice.
constexpr size_t kJudgeBacklog = 256;

using Steady = std::chrono::steady_clock;

// One message judged ahead of pass 2, with what pass 2 needs of its values; a failure is
// kept for pass 2's guard.
struct Judged {
    Verdict verdict;
    OleDate now = 0;
    std::string fromAddress, subject, toAddress;
    std::string error;
};

Judged Judge(const Lines& header, CheckEnv& env) {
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

// Judges the headers pass 1 reads on a thread of its own, so that reading the next ones
// and judging run on two cores. Each verdict goes to judged[r - 1]; the session thread
// reads them once Waiting() is 0 (the lock orders the writes before that).
class Judges {
public:
    Judges(CheckEnv& env, std::vector<std::optional<Judged>>& judged)
        : env_(env), judged_(judged), thread_([this] { RunAtEdge("judging", [this] { Run(); }); }) {}

    ~Judges() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        more_.notify_one();
        thread_.join();
    }

    Judges(const Judges&) = delete;
    Judges& operator=(const Judges&) = delete;

    void Add(size_t r, Lines header) {
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(r, std::move(header));
        }
        more_.notify_one();
    }

    // Headers added and not judged yet.
    size_t Waiting() const {
        std::lock_guard lock(mutex_);
        return WaitingLocked();
    }

    // Waits until at most `most` wait, or `wait` has passed; true when at most `most` wait.
    bool WaitForAtMost(size_t most, Steady::duration wait) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, wait, [&] { return WaitingLocked() <= most; });
    }

    Steady::duration Time() const {
        std::lock_guard lock(mutex_);
        return time_;
    }

private:
    size_t WaitingLocked() const { return queue_.size() + (busy_ ? 1 : 0); }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            more_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            auto [r, header] = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            const auto t = Steady::now();
            Judged j = Judge(header, env_);
            const auto took = Steady::now() - t;
            lock.lock();
            judged_[r - 1] = std::move(j);
            time_ += took;
            busy_ = false;
            done_.notify_all();
        }
    }

    CheckEnv& env_;
    std::vector<std::optional<Judged>>& judged_;
    mutable std::mutex mutex_;  // everything below, and judged_
    std::condition_variable more_, done_;
    std::deque<std::pair<size_t, Lines>> queue_;
    bool busy_ = false;
    bool stop_ = false;
    Steady::duration time_{};
    std::thread thread_;  // last: starts once the members it uses exist
};

// The blank-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        const size_t end = line.find(' ');
        words.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return words;
}

// Whether a status line is "+OK n id": the answer to "UIDL n" for the message the listing
// gave as n and id.
bool AnswersUidl(std::string_view status, int number, std::string_view id) {
    const auto got = Words(status);
    return got.size() >= 3 && got[0] == "+OK" && ParseInt(got[1]) == number && got[2] == id;
}

void Call(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f) {
        f(text);
    }
}

// Outside text (a server's reply) for a log line: no control characters.
std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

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

std::optional<LearnedScore> LearnedView(const CheckEnv& env, const Lines& header) {
    if (!env.LearnJudge || !env.learned || !env.learned->Ready()) {
        return std::nullopt;
    }
    return env.learned->ScoreHeader(header);
}

std::string StopCause(const Verdict& v, const CheckTexts& texts) {
    if (!v.reason.empty()) return texts.LRuleBlock + v.reason;
    if (!v.black && !v.learned.empty()) return ", " + v.learned;
    return texts.LPersList;
}

Verdict JudgeMessage(const NameValueList& values, CheckEnv& env, OleDate now, const Lines* header) {
    Verdict v;
    v.white = CheckWhite(values, env.match.lists);
    v.trusted = v.white;
    if (v.white && header && env.learn) {
        env.learn(*header, false);
    }
    if (!env.SecCode.empty() && ValueOf(values, "original-subject").find(env.SecCode) != std::string_view::npos) {
        v.trusted = true;
    }
    if (v.trusted) {
        return v;
    }
    v.black = env.FilterLevel > 0 && CheckBlack(values, env.match, now);
    if (env.FilterLevel == 4) {
        v.black = true;
    }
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

bool CheckForSpam(CheckSession& s, CheckEnv& env, int& n) {
    auto shuttingDown = [&] { return env.shuttingDown && env.shuttingDown(); };
    const std::string account = s.files.Host() + ":" + s.files.Login();
    n = 0;

    // Ids already settled: checked, stopped or hidden. Compared exactly: RFC 1939 ids are
    // case-sensitive, and "AbC" stopped says nothing about "abc".
    std::unordered_set<std::string> settled;
    settled.reserve((s.CheckedList.size() + s.StoppedList.size() + s.GreyList.size()) * 2);
    for (const auto& l : s.CheckedList) settled.insert(l);
    for (const auto& l : s.StoppedList) settled.insert(std::string(NamePart(l)));
    for (const auto& l : s.GreyList) settled.insert(std::string(NamePart(l)));
    // An id that cannot stand in the state files is never judged: its message could not
    // be recorded as checked or stopped, so it passes unchecked at every login.
    auto isNew = [&](const std::string& line) {
        const std::string_view id = AfterFirstBlank(line);
        return IsUsableId(id) && !settled.contains(std::string(id));
    };
    size_t unusable = 0;
    for (const auto& line : s.UidlList) {
        if (!IsUsableId(AfterFirstBlank(line))) {
            ++unusable;
            Call(env.trace,
                 "Unusable id, passed unchecked: message " + std::string(FirstField(line)));
        }
    }
    std::vector<std::pair<EventKind, std::string>> notes;  // logged before the summary

    Steady::duration upstreamTime{}, pass2Time{};
    // Pass 1: every new header. Each one is judged as soon as it is in, on a second thread,
    // while the server works on the next ones; pass 2 then takes the verdicts in order.
    s.PassedList.clear();
    std::unordered_set<std::string> unread;  // ids whose header could not be read
    const size_t total = s.UidlList.size();
    std::vector<std::optional<Judged>> judged(total);  // by position r - 1 in pass 1
    std::deque<size_t> toAsk;  // positions r of the new messages not asked for yet
    for (size_t r = 1; r <= total; ++r) {
        if (isNew(s.UidlList[r - 1])) {
            toAsk.push_back(r);
        }
    }
    struct Fetch {
        size_t r;
        int number;
        bool topSent;  // else the TOP goes out once the UIDL answer has come
        bool first;    // the first command on a connection opened after answers lost step
    };
    std::deque<Fetch> inFlight;
    // Each header is tied to its message by the answers around it: "+OK n id" to the
    // "UIDL n" sent before its TOP, and the next answer in flight being the one expected.
    // A header read with answers behind it waits here for the next one.
    struct Unbound {
        Fetch f;
        Lines header;
    };
    std::optional<Unbound> unbound;
    std::unordered_set<size_t> alone;  // positions asked with nothing behind them
    bool ahead = true;   // commands may go out ahead of answers (until answers lose step)
    bool fresh = false;  // the connection was closed for answers out of step
    size_t window = 1;
    auto lastCommand = Steady::now();
    // No thread for a login without new mail (the usual one).
    std::optional<Judges> judgesThread;
    if (!toAsk.empty()) {
        judgesThread.emplace(env, judged);
    }
    // Keeps the upstream session alive while it waits for our judging, asked nothing.
    auto keepAlive = [&] {
        const auto t = Steady::now();
        if (!inFlight.empty() || t - lastCommand <= kNoopAfter) {
            return;
        }
        try {
            s.upstream.Noop();
        } catch (const std::exception& e) {
            Call(env.trace, std::string("NOOP failed: ") + e.what());
        }
        lastCommand = Steady::now();
        upstreamTime += lastCommand - t;
    };
    auto bind = [&] {
        if (!unbound) {
            return;
        }
        // Kept now: a reconnection before the judging may number the records anew.
        s.HeaderRecords[unbound->f.number].SetLines(unbound->header);
        judgesThread->Add(unbound->f.r, std::move(unbound->header));
        unbound.reset();
    };
    // When the connection is gone, the headers asked for and not read are asked for again
    // on the next one, a header whose end could not be seen first.
    auto askAgainWhenGone = [&] {
        if (!s.upstream.Live()) {
            for (auto f = inFlight.rbegin(); f != inFlight.rend(); ++f) toAsk.push_front(f->r);
            inFlight.clear();
            if (unbound) {
                toAsk.push_front(unbound->f.r);
                unbound.reset();
            }
        }
    };
    auto passUnchecked = [&](size_t r, const std::string& why) {
        const std::string id(AfterFirstBlank(s.UidlList[r - 1]));
        unread.insert(id);
        Call(env.trace, "Header not read: " + why);
        notes.emplace_back(EventKind::System,
                           FormatLabel(env.texts.LUnchecked, {id, account, Printable(why)}));
    };
    // A failure costs the message whose command failed its check.
    auto failed = [&](const Fetch& f, const std::string& why) {
        passUnchecked(f.r, why);
        askAgainWhenGone();
    };
    // An answer out of step: nothing read since the last tied header can be told to be
    // whose. The connection goes and the rest is asked for again, one at a time. Stale
    // answers may have caused it, except on a new connection: the message whose own answer
    // is out of step there passes unchecked.
    auto lostStep = [&](const Fetch& f, const std::string& status) {
        Call(env.trace, "Answer out of step: " + Printable(status.substr(0, 100)));
        ahead = false;
        s.upstream.Close();
        fresh = true;
        if (f.first) {
            passUnchecked(f.r, "the server's answers are out of step with the commands");
        } else {
            inFlight.push_front(f);
        }
        askAgainWhenGone();
    };
    while (!toAsk.empty() || !inFlight.empty()) {
        if (shuttingDown()) {
            return false;
        }
        const auto t0 = Steady::now();
        // Ask for more while fewer than half the window are in flight, in one write, and
        // while the judging keeps up.
        Judges& judges = *judgesThread;  // toAsk or inFlight holds a message
        const bool judgesKeepUp = judges.Waiting() < kJudgeBacklog;
        if (!toAsk.empty() && inFlight.size() <= window / 2 && judgesKeepUp) {
            bool pairs = false;  // "UIDL n" and "TOP n 0" in one write
            if (inFlight.empty()) {
                // A new connection may number the messages otherwise: the numbers are
                // read after it.
                s.upstream.EnsureConnected();
                pairs = ahead && toAsk.size() > 1 && !alone.contains(toAsk.front()) &&
                        s.upstream.Pipelining();
                window = pairs ? kTopWindow : 1;
            } else {
                pairs = true;  // only a pipelined window is topped up
            }
            std::vector<std::string> commands;
            const size_t first = inFlight.size();
            while (!toAsk.empty() && inFlight.size() < window) {
                const size_t r = toAsk.front();
                toAsk.pop_front();
                Call(env.trace, "Apply rules:");
                Call(env.showHint,
                     FormatLabel("Header %d from %d", {std::to_string(r), std::to_string(total)}));
                const int number = ParseInt(FirstField(s.UidlList[r - 1])).value_or(0);
                if (number <= 0) {
                    continue;  // it left the server meanwhile
                }
                s.HeaderRecords[number].Headers.clear();
                inFlight.push_back({r, number, pairs, fresh});
                fresh = false;
                commands.push_back("UIDL " + std::to_string(number));
                if (pairs) {
                    commands.push_back("TOP " + std::to_string(number) + " 0");
                }
            }
            if (!commands.empty()) {
                try {
                    s.upstream.Send(commands);
                    lastCommand = Steady::now();
                } catch (const std::exception& e) {
                    const Fetch f = inFlight[first];
                    inFlight.erase(inFlight.begin() + static_cast<ptrdiff_t>(first));
                    failed(f, e.what());
                }
            }
        }
        upstreamTime += Steady::now() - t0;
        if (inFlight.empty()) {
            if (!judgesKeepUp) {
                judges.WaitForAtMost(kJudgeBacklog - 1, kNoopAfter);
                keepAlive();
            }
            continue;
        }
        const auto t1 = Steady::now();
        const Fetch f = inFlight.front();
        inFlight.pop_front();
        try {
            const std::string status = s.upstream.ReadStatus();
            if (!AnswersUidl(status, f.number, AfterFirstBlank(s.UidlList[f.r - 1]))) {
                lostStep(f, status);
                upstreamTime += Steady::now() - t1;
                continue;
            }
            bind();  // the header before ended where this answer began
            if (!f.topSent) {
                s.upstream.Send({"TOP " + std::to_string(f.number) + " 0"});
                lastCommand = Steady::now();
            }
            Lines header = s.upstream.ReadTop(f.number);
            unbound = Unbound{f, std::move(header)};
            if (inFlight.empty()) {
                bind();  // nothing was sent behind it: all it read was its own answer
            } else if (!s.upstream.Live()) {
                // Cut to what fits with answers behind it: where it would have ended is
                // unknown, so it is asked for again with nothing behind it.
                alone.insert(f.r);
            }
            askAgainWhenGone();  // a header cut to what fits closes the connection
        } catch (const std::exception& e) {
            // One message whose header cannot be read (refused, endless, stalled) must
            // not keep the mailbox from its owner: it passes unchecked.
            failed(f, e.what());
        }
        upstreamTime += Steady::now() - t1;
        Call(env.trace, "Header retrieved");
    }
    // The last verdicts.
    while (judgesThread && !judgesThread->WaitForAtMost(0, kNoopAfter)) {
        if (shuttingDown()) {
            return false;
        }
        keepAlive();
    }
    const Steady::duration judgeTime = judgesThread ? judgesThread->Time() : Steady::duration{};
    if (!unread.empty()) {
        // A server that is gone, rather than one bad message: nothing is settled.
        s.upstream.EnsureConnected();
    }

    const Steady::duration pass1Upstream = upstreamTime;
    // Pass 2: judging, each message in its own guard.
    int passed = 0, white = 0, stopped = 0;
    size_t removed = 0;  // lines pass 2 took out of UidlList
    Lines goodLines, stoppedLines;
    const auto pass2Start = Steady::now();
    const char sep = CurrentLocale().decimalSeparator;
    for (size_t r = 1; r <= s.UidlList.size(); ++r) {
        try {
            // Judging needs no connection, so a failed NOOP costs no message its check.
            keepAlive();
            if (shuttingDown()) {
                return false;
            }
            if (!isNew(s.UidlList[r - 1])) {
                continue;
            }
            const int number = ParseInt(FirstField(s.UidlList[r - 1])).value_or(0);
            if (number <= 0 || unread.contains(std::string(AfterFirstBlank(s.UidlList[r - 1])))) {
                continue;  // gone, or passed unchecked
            }
            Call(env.trace, "Apply rules:");
            std::string reason;
            Call(env.showHint, FormatLabel(env.texts.Trace, {std::to_string(r), std::to_string(total),
                                                             std::to_string(passed), std::to_string(stopped)}));
            HeaderRecord& record = s.HeaderRecords[number];
            // Pass 2 removes only the line at r, so the line was at r + removed in pass 1.
            std::optional<Judged>& judgement = judged[r - 1 + removed];
            if (!judgement) {
                throw std::runtime_error("No header");
            }
            const Judged j = std::move(*judgement);
            judgement.reset();
            Call(env.trace, "Check white");
            if (!j.verdict.trusted) {
                Call(env.trace, "Check black");
                Call(env.trace, "Check rules");
            }
            if (!j.error.empty()) {
                throw std::runtime_error(j.error);
            }
            const OleDate now = j.now;
            const Verdict& v = j.verdict;
            if (v.white) {
                ++white;
            } else {
                record.Subject = "!!!";
            }
            reason = v.reason;
            const std::string& fromAddress = j.fromAddress;
            const std::string& subject = j.subject;
            if (v.Stopped()) {
                const std::string id(AfterFirstBlank(s.UidlList[r - 1]));
                const std::string size = r - 1 < s.SizeList.size()
                                             ? std::string(AfterFirstBlank(s.SizeList[r - 1]))
                                             : std::string("0");
                // The header first: a message whose header cannot be kept is not stopped.
                // Not flushed to disk: it is only shown in the list of stopped messages,
                // which takes a missing or empty one as an empty header, and the message
                // itself stays on the server.
                WriteFileAtomic(s.files.Hdr(id), record.Headers, kDataFileMode, FileSync::Skip);
                s.StoppedList.push_back(id + "=" + FormatGeneral(now, sep) + "\t" + size);
                settled.insert(id);
                s.UidlList.erase(s.UidlList.begin() + static_cast<ptrdiff_t>(r - 1));
                if (r - 1 < s.SizeList.size()) {
                    s.MailboxSize -= ParseInt(size).value_or(0);
                    s.SizeList.erase(s.SizeList.begin() + static_cast<ptrdiff_t>(r - 1));
                }
                --r;
                ++removed;
                const std::string cause = StopCause(v, env.texts);
                Call(env.trace, "Lock message");
                stoppedLines.push_back(FormatLabel(env.texts.FRMess, {fromAddress, subject, cause}));
                if (env.AnswerToSender && env.sendMess) {
                    env.sendMess(fromAddress, j.toAddress);
                }
                reason = "#";
            }
            if (reason.empty()) {
                goodLines.push_back(FormatLabel(env.texts.FRMess, {fromAddress, subject, ""}));
                if (env.changeSets) {
                    env.changeSets([](Settings& t) {
                        ++t.Get;
                        ++t.TGets;
                    });
                }
                ++passed;
                s.PassedList.push_back(std::to_string(number));
                Call(env.trace, "Redirect message");
            } else {
                if (env.changeSets) {
                    env.changeSets([](Settings& t) {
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
    if (unusable > 0) {
        notes.emplace_back(EventKind::System,
                           FormatLabel(env.texts.LUnusable, {std::to_string(unusable), account}));
    }
    std::vector<std::pair<EventKind, std::string>> events = std::move(notes);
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
    if (env.addLogBatch) {
        if (!events.empty())
            env.addLogBatch(events);
    } else if (env.addLog) {
        for (const auto& [kind, text] : events) env.addLog(kind, text);
    }
    Call(env.trace, "Save mailbox state");
    SaveMailboxState(s.UidlList, s.StoppedList, s.GreyList, s.files);
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const auto ms = [](Steady::duration d) {
            return std::to_string(duration_cast<milliseconds>(d).count());
        };
        Call(env.trace, "Check time: upstream " + ms(upstreamTime) + " ms, judging " +
                            ms(judgeTime + pass2Time - (upstreamTime - pass1Upstream)) +
                            " ms, log and save " +
                            ms(Steady::now() - summaryStart) + " ms");
    }
    n = passed - white;
    return true;
}

bool RunLoginCheck(CheckSession& s, CheckEnv& env, int& n) {
    AccountLock lock(s.files);
    try {
        if (TakeOverPortlessFiles(s.files)) {
            const std::string text =
                FormatLabel(env.texts.LTakeOver, {s.files.WithoutPort().Key(), s.files.Key()});
            Call(env.trace, text);
            if (env.addLog) {
                env.addLog(EventKind::System, text);
            }
        }
    } catch (const std::exception& e) {
        Call(env.trace, std::string("Taking over the state files failed: ") + e.what());
    }
    DeleteMess(s.UidlList, s.SizeList, s.MailboxSize, s.upstream, s.files, env.DeleteAfter,
               Clock::Now());
    Call(env.trace, "Remove old&checked from work UIDL");
    RemoveUIDL(s.GreyList, s.CheckedList, s.SizeList, s.UidlList, s.files, s.MailboxSize,
               s.StoppedList, Clock::Now());
    Call(env.trace, "Try check new emails for spam");
    return CheckForSpam(s, env, n);
}

}  // namespace obx
