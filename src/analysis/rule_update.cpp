/*
 * Fetches rule-list updates from the service and writes them into the rule files. URule,
 * UpdateAtLogin and UpdateOnTimer all take the run_ mutex, so one update runs at a time. Under
 * that lock, RunLocked posts to the service with bounded retries, checks the answer's end marker
 * and status line, and passes an accepted answer to Apply. Apply stores the new version stamp in
 * the settings and applies each "X:name=value" entry to the list its letter selects, all inside
 * one ListStore change. Progress goes to a RuleUpdateView as numbered rows and a status line, or
 * to the hint callback when that view is not visible.
 */
#include "analysis/rule_update.h"

#include <chrono>
#include <optional>
#include <random>

#include "lists/list_files.h"
#include "platform/cp1251.h"
#include "platform/label_texts.h"
#include "platform/locale.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

// One minute as a fraction of a day, since OleDate values count days: 1440 minutes make one unit.
constexpr double kMinute = 1.0 / 1440.0;

// Lowers only A-Z, so bytes outside ASCII in the e-mail address reach the request unchanged.
std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Maps the letter before the colon of an answer line to its list: R, I, S or E. Any other letter
// yields no list, and Apply skips that line.
std::optional<ListFile> ListOfPrefix(char prefix) {
    switch (prefix) {
        case 'R':
            return ListFile::Rules;
        case 'I':
            return ListFile::IpBlock;
        case 'S':
            return ListFile::SubjBlock;
        case 'E':
            return ListFile::EmlBlock;
        default:
            return std::nullopt;
    }
}

}  // namespace

OleDate TIMEX(const Settings& sets) {
    // Indexed by UpdatePeriod. Entries 0 to 5 run from 5 minutes to 3 hours; 6 to 8 are a quarter,
    // half and whole day. Example: UpdatePeriod 2 adds 30/1440 ≈ 0.0208 days to LocalLastUpdate.
    static constexpr double kPeriods[] = {5 * kMinute,  10 * kMinute,  30 * kMinute,
                                          60 * kMinute, 120 * kMinute, 180 * kMinute,
                                          0.25,         0.5,           1.0};
    double period = 0;
    // An UpdatePeriod outside 0..8 adds nothing, so the update is due as soon as the clock passes
    // LocalLastUpdate.
    if (sets.UpdatePeriod >= 0 && sets.UpdatePeriod <= 8) {
        period = kPeriods[sets.UpdatePeriod];
    }
    return sets.LocalLastUpdate + period;
}

bool UpdateDue(const Settings& sets) {
    // Strictly later: at exactly the due time the update is not yet due.
    return Clock::Now() > TIMEX(sets);
}

void SetListValue(Lines& list, const std::string& name, const std::string& value) {
    // An entry matches only when its '=' sits at exactly the name's length and the text before it
    // equals the name, ignoring case. So "Rule=1" matches name "rule" but "Rules=1" does not. Only
    // the first match is replaced or removed.
    const std::string key = AnsiLowerCase(name);
    auto found = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const size_t eq = it->find('=');
        if (eq != std::string::npos && eq == name.size() &&
            AnsiLowerCase(std::string_view(*it).substr(0, eq)) == key) {
            found = it;
            break;
        }
    }
    // An empty value with no matching entry leaves the list unchanged.
    if (value.empty()) {
        if (found != list.end()) {
            list.erase(found);
        }
    } else if (found != list.end()) {
        *found = name + "=" + value;
    } else {
        list.push_back(name + "=" + value);
    }
}

RuleUpdater::RuleUpdater(ServiceEnv env, HttpClient& http) : env_(std::move(env)), http_(http) {}

void RuleUpdater::AddRow(int etype, const std::string& text) {
    // Numbers restart at 1 with each run, because RunLocked resets rowN_ before adding its first
    // row.
    view_->AddRow(RuleUpdateRow{std::to_string(++rowN_), etype, text, Clock::Now()});
}

void RuleUpdater::Tell(const std::string& text) {
    view_->SetStatus(text);
    if (!view_->IsVisible() && env_.hint) {
        env_.hint(text);
    }
}

URuleOutcome RuleUpdater::URule() {
    // Blocks until a running update finishes, then runs its own.
    std::lock_guard lock(run_);
    return RunLocked();
}

bool RuleUpdater::UpdateAtLogin() {
    // The first read happens without the lock, so in timer mode a login returns at once instead of
    // queuing behind a running update. The setting is read again under the lock because it may
    // have changed while waiting. Due-ness is judged only then, after any previous update has
    // moved LocalLastUpdate.
    if (env_.sets().UpdateBeforeEveryTime) {
        return false;
    }
    std::lock_guard lock(run_);
    const Settings sets = env_.sets();
    if (sets.UpdateBeforeEveryTime || !UpdateDue(sets)) {
        return false;
    }
    RunLocked();
    return true;
}

bool RuleUpdater::UpdateOnTimer() {
    // try_to_lock: a timer tick that finds an update running returns false instead of blocking.
    std::unique_lock lock(run_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    const Settings sets = env_.sets();
    if (!sets.UpdateBeforeEveryTime || !UpdateDue(sets)) {
        return false;
    }
    RunLocked();
    return true;
}

URuleOutcome RuleUpdater::RunLocked() {
    using Steady = std::chrono::steady_clock;
    // Captions are reloaded each run only when translate_ is set; otherwise the texts set through
    // Texts() stay in force.
    if (translate_) {
        texts_.applyHttp = LabelText("UR", "LApplyHttp");
        texts_.busy = LabelText("UR", "LBusy");
        texts_.received = LabelText("UR", "LReceived");
        texts_.noNew = LabelText("UR", "LNoNew");
        texts_.check = LabelText("UR", "LCheck");
    }
    view_->ClearRows();
    rowN_ = 0;
    std::error_code ec;
    // Without the rules file, the request carries last=0, the same stamp Update All sets.
    if (!std::filesystem::exists(ListFilePath(env_.ObxFolder(), ListFile::Rules), ec)) {
        env_.changeSets([](Settings& s) { s.ServerLastUpdate = "0"; });
    }
    AddRow(1, texts_.applyHttp);
    HttpOptions http = RulesHttpOptions();
    ConfigureHTTP(http, env_.sets());
    if (!view_->IsVisible() && env_.hint) {
        env_.hint(texts_.check);
    }
    // Seeded anew for each run; the random field makes every request body differ.
    std::mt19937_64 random(std::random_device{}());
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // A login waits for the update: the whole of it, retries included, stays within the
    // configured time-out.
    const int boundMs = http.readTimeoutMs > 0 ? http.readTimeoutMs : kDefaultBoundMs;
    const auto deadline = Steady::now() + std::chrono::milliseconds(boundMs);

    // Separate counters: a failed post, an answer without the end marker and a "-BUSY" answer each
    // count only toward their own limit.
    int failures = 0, incomplete = 0, busy = 0;
    for (;;) {
        if (env_.shuttingDown && env_.shuttingDown()) {
            return URuleOutcome::ShuttingDown;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        // Example: with a 60000 ms bound and 59000 ms spent in failed posts, 1000 ms remain for
        // the next post. Once nothing remains, the run returns Failed.
        if (left <= 0) {
            return URuleOutcome::Failed;
        }
        const Settings sets = env_.sets();
        // The random number is written with the locale's decimal separator.
        const char sep = CurrentLocale().decimalSeparator;
        const std::string body =
            "email=" + AsciiLower(sets.Email) + "&last=" + sets.ServerLastUpdate +
            "&build=" + env_.build + "&tgets=" + std::to_string(sets.TGets) +
            "&tdels=" + std::to_string(sets.TDels) + "&random=" + FormatGeneral(unit(random), sep);
        const OleDate now = Clock::Now();
        // LocalLastUpdate is set before each post, not after success. UpdateDue therefore turns
        // false at once, and a login or tick arriving meanwhile finds no update due, even if this
        // run fails.
        env_.changeSets([now](Settings& s) { s.LocalLastUpdate = now; });
        // Each post may use only the time left, so the last retry cannot run past the bound.
        http.totalTimeoutMs = static_cast<int>(left);
        const HttpResponse response = http_.Post(http, env_.serviceUrl + kRulesPath, body);
        // An answer that arrives while the program stops is not applied: shutdown owns
        // the lists from then on.
        if (env_.shuttingDown && env_.shuttingDown()) {
            return URuleOutcome::ShuttingDown;
        }
        if (response.connected) {
            AddRow(3, "Connected...");
            AddRow(4, "Disconnected.");
        }
        if (response.tooLarge) {
            // Not a passing fault: the same answer would come again. The files stay.
            const std::string text =
                FormatCount(texts_.tooLarge, static_cast<int>(http.maxBodyBytes / 1024));
            Tell(text);
            if (env_.addLog) {
                env_.addLog(EventKind::ConnectError, text);
            }
            return URuleOutcome::Failed;
        }
        if (!response.Succeeded()) {
            if (++failures >= 3) {
                return URuleOutcome::Failed;
            }
            continue;
        }
        const Lines lines = SplitLines(response.body);
        // The end marker is checked before the status line. A "-BUSY" or other answer without the
        // marker counts as incomplete, not as busy or rejected.
        if (lines.empty() || lines.back() != kEndOfRules) {
            if (++incomplete >= kMaxIncomplete) {
                return URuleOutcome::Incomplete;
            }
            continue;
        }
        if (lines.front() == "-BUSY") {
            if (++busy >= 2) {
                AddRow(6, texts_.busy);
                return URuleOutcome::Busy;
            }
            continue;
        }
        if (lines.front() != "+OK") {
            return URuleOutcome::Rejected;
        }
        return Apply(lines);
    }
}

// The answer is read as: status line first, stamp at index 3, entries from index 4 up to the last
// line. TGets and TDels are reset and the settings saved before any file changes, so they stay
// reset even when the result is WriteFailed.
URuleOutcome RuleUpdater::Apply(const Lines& lines) {
    // Line 4 is the new version stamp; an answer too short to hold it keeps the old one.
    const bool hasStamp = lines.size() >= 5;
    const std::string stamp = hasStamp ? lines[3] : std::string();
    env_.changeSets([&](Settings& s) {
        s.TGets = 0;
        s.TDels = 0;
        if (hasStamp) {
            s.ServerLastUpdate = stamp;
        }
    });
    env_.saveSets();

    // The four files and their copies change as one, under the store's lock: a check
    // never judges by half an update.
    int count = 0;
    try {
        env_.lists->Change(env_.ObxFolder(), [&](ListStore::Edit& e) {
            // i + 1 < size stops before the last line, the end marker. Example: with 7 lines only
            // indices 4 and 5 are entries.
            for (size_t i = 4; i + 1 < lines.size(); ++i) {
                const std::string& line = lines[i];
                // Skips lines too short to hold "X:", comment lines, and lines whose second byte
                // is not ':'.
                if (line.size() < 2 || line[0] == '#' || line[1] != ':') {
                    continue;
                }
                const auto which = ListOfPrefix(line[0]);
                const size_t eq = line.find('=');
                if (!which || eq == std::string::npos) {
                    continue;
                }
                // The name runs from after the colon to the first '='; the value may hold further
                // '='. So "R:a=b=c" sets name "a" to "b=c". An empty value removes the entry, and
                // removals count too.
                SetListValue(e[*which], line.substr(2, eq - 2), line.substr(eq + 1));
                ++count;
            }
            // All four written, so the order the checks gave them reaches the disk too.
            for (ListFile which : kRuleFiles) e[which];
            return count > 0;
        });
    } catch (const std::exception&) {
        // The stamp and counters saved above stay as saved.
        return URuleOutcome::WriteFailed;
    }
    // count holds only applied entries, so an answer made up entirely of skipped lines also ends
    // as NoNewRules.
    if (count == 0) {
        Tell(texts_.noNew);
        return URuleOutcome::NoNewRules;
    }
    const std::string text = FormatCount(texts_.received, count);
    AddRow(2, text);
    view_->SetStatus(text);
    if (env_.addLog) {
        env_.addLog(EventKind::RulesUpdate, text);
    }
    // The settings are saved a second time, after the log entry.
    env_.saveSets();
    AddRow(7, "Save rules to disk - OK");
    if (!view_->IsVisible() && env_.hint) {
        env_.hint(text);
    }
    return URuleOutcome::Applied;
}

}  // namespace obx
