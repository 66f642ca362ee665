#include "check/fetch_headers.h"

#include <deque>
#include <exception>
#include <optional>

#include "platform/cp1251.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

using Steady = std::chrono::steady_clock;

// TOP commands in flight at most when the server takes them ahead: enough to keep it
// busy while answers are read and judged, few enough that no write can block.
constexpr size_t kTopWindow = 64;
// Headers read but not judged yet, at most: past this no more are asked for, so a slow
// judge never holds a whole large mailbox in memory twice.
constexpr size_t kJudgeBacklog = 256;
// Waiting without a command to the server no longer than this.
constexpr auto kNoopAfter = std::chrono::milliseconds(1);

void Call(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f)
        f(text);
}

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

}  // namespace

std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return text;
}

Steady::duration KeepAlive::Tick(bool inFlight) {
    const auto t = Steady::now();
    if (inFlight || t - last_ <= kNoopAfter)
        return {};
    try {
        upstream_.Noop();
    } catch (const std::exception& e) {
        Call(trace_, std::string("NOOP failed: ") + e.what());
    }
    last_ = Steady::now();
    return last_ - t;
}

bool FetchHeaders(Mailbox& box, const std::vector<size_t>& wanted, CheckUpstream& upstream,
                  CheckEnv& env, HeaderSink& sink, KeepAlive& alive, FetchOutcome& out) {
    auto shuttingDown = [&] { return env.shuttingDown && env.shuttingDown(); };
    auto& records = box.Records();
    const size_t total = records.size();

    std::deque<size_t> toAsk(wanted.begin(), wanted.end());
    struct Fetch {
        size_t r;  // place in the mailbox
        int number;
        bool topSent;  // else the TOP goes out once the UIDL answer has come
        bool first;    // the first command on a connection opened after answers lost step
    };
    std::deque<Fetch> inFlight;
    // A header read with answers behind it waits here for the next one.
    struct Unbound {
        Fetch f;
        std::string header;  // CR LF ended lines
    };
    std::optional<Unbound> unbound;
    std::unordered_set<size_t> alone;  // records asked with nothing behind them
    bool ahead = true;   // commands may go out ahead of answers (until answers lose step)
    bool fresh = false;  // the connection was closed for answers out of step
    size_t window = 1;

    auto bind = [&] {
        if (!unbound)
            return;
        records[unbound->f.r].header.Headers = unbound->header;
        sink.AddBlock(unbound->f.r, std::move(unbound->header));
        unbound.reset();
    };
    // When the connection is gone, the headers asked for and not read are asked for again
    // on the next one, a header whose end could not be seen first.
    auto askAgainWhenGone = [&] {
        if (!upstream.Live()) {
            for (auto f = inFlight.rbegin(); f != inFlight.rend(); ++f) toAsk.push_front(f->r);
            inFlight.clear();
            if (unbound) {
                toAsk.push_front(unbound->f.r);
                unbound.reset();
            }
        }
    };
    auto passUnchecked = [&](size_t r, const std::string& why) {
        out.unread.insert(r);
        Call(env.trace, "Header not read: " + why);
        out.failures.emplace_back(r, why);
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
        upstream.Close();
        fresh = true;
        if (f.first)
            passUnchecked(f.r, "the server's answers are out of step with the commands");
        else
            inFlight.push_front(f);
        askAgainWhenGone();
    };

    while (!toAsk.empty() || !inFlight.empty()) {
        if (shuttingDown())
            return false;
        const auto t0 = Steady::now();
        // Ask for more while fewer than half the window are in flight, in one write, and
        // while the judging keeps up.
        const bool judgesKeepUp = sink.Waiting() < kJudgeBacklog;
        if (!toAsk.empty() && inFlight.size() <= window / 2 && judgesKeepUp) {
            bool pairs = false;  // "UIDL n" and "TOP n 0" in one write
            if (inFlight.empty()) {
                // A new connection may number the messages otherwise: the numbers are
                // read after it.
                upstream.EnsureConnected();
                pairs = ahead && toAsk.size() > 1 && !alone.contains(toAsk.front()) &&
                        upstream.Pipelining();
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
                Call(env.showHint, FormatLabel("Header %d from %d",
                                               {std::to_string(r + 1), std::to_string(total)}));
                const int number = records[r].number;
                if (number <= 0)
                    continue;  // it left the server meanwhile
                records[r].header.Headers.clear();
                inFlight.push_back({r, number, pairs, fresh});
                fresh = false;
                commands.push_back("UIDL " + std::to_string(number));
                if (pairs)
                    commands.push_back("TOP " + std::to_string(number) + " 0");
            }
            if (!commands.empty()) {
                try {
                    upstream.Send(commands);
                    alive.Sent();
                } catch (const std::exception& e) {
                    const Fetch f = inFlight[first];
                    inFlight.erase(inFlight.begin() + static_cast<ptrdiff_t>(first));
                    failed(f, e.what());
                }
            }
        }
        out.upstreamTime += Steady::now() - t0;
        if (inFlight.empty()) {
            if (!judgesKeepUp) {
                sink.WaitForAtMost(kJudgeBacklog - 1, kNoopAfter);
                out.upstreamTime += alive.Tick();
            }
            continue;
        }
        const auto t1 = Steady::now();
        const Fetch f = inFlight.front();
        inFlight.pop_front();
        try {
            const std::string status = upstream.ReadStatus();
            if (!AnswersUidl(status, f.number, records[f.r].id)) {
                lostStep(f, status);
                out.upstreamTime += Steady::now() - t1;
                continue;
            }
            bind();  // the header before ended where this answer began
            if (!f.topSent) {
                upstream.Send({"TOP " + std::to_string(f.number) + " 0"});
                alive.Sent();
            }
            std::string header = upstream.ReadTopBlock(f.number);
            unbound = Unbound{f, std::move(header)};
            if (inFlight.empty()) {
                bind();  // nothing was sent behind it: all it read was its own answer
            } else if (!upstream.Live()) {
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
        out.upstreamTime += Steady::now() - t1;
        Call(env.trace, "Header retrieved");
    }
    return true;
}

}  // namespace obx
