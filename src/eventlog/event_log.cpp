#include "eventlog/event_log.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace obx {
namespace {

constexpr size_t kMaxLines = 1000;
constexpr size_t kMaxCaption = 255;
// Repeats of one event count on its line while each comes within a minute of the one
// before, for at most an hour from the first (then the event starts a new line).
constexpr double kRepeatGap = 60.0 / 86400;
constexpr double kRepeatSpan = 3600.0 / 86400;

std::atomic<EventLog*> g_log{nullptr};

LogRow MakeRow(EventKind kind, double date, double time, const std::string& text) {
    LogRow row;
    row.kind = kind;
    if (KindNumber(kind) >= 0) {
        row.date = date;
        row.time = time;
    }
    row.caption = text.substr(0, kMaxCaption);
    return row;
}

}  // namespace

EventLog::EventLog(std::filesystem::path dataRoot, std::string logView)
    : dataRoot_(std::move(dataRoot)), logView_(std::move(logView)) {}

std::filesystem::path EventLog::FilePath() const {
    return ObxFolderOf(dataRoot_) / kEventLogFileName;
}

void EventLog::SetLogView(std::string logView) {
    std::lock_guard lock(mutex_);
    logView_ = std::move(logView);
}

bool EventLog::Filter(EventKind kind) const {
    std::lock_guard lock(mutex_);
    return FilterLocked(kind);
}

bool EventLog::FilterLocked(EventKind kind) const {
    auto shown = [&](EventKind k) {
        // Flags beyond a short LOGVIEW read as shown.
        const auto at = static_cast<size_t>(KindNumber(k));
        return at >= logView_.size() || logView_[at] == '1';
    };
    const int n = KindNumber(kind);
    if (n >= 0 && n < kShownEventKinds)
        return shown(kind);
    if (kind == EventKind::GetMailDetail)
        return shown(EventKind::GetMail);
    if (kind == EventKind::StopSpamDetail)
        return shown(EventKind::StopSpam);
    return false;
}

void EventLog::AddLog(EventKind kind, const std::string& text) {
    // Anyone on the machine can make these at will by logging in to the proxy.
    const bool collapse = kind == EventKind::Pop3Connect || kind == EventKind::ConnectError;
    Write({{kind, text}}, collapse);
}

void EventLog::AddLogBatch(const std::vector<std::pair<EventKind, std::string>>& events) {
    Write(events, false);
}

EventLog::Recent* EventLog::RecentRepeat(EventKind kind, const std::string& text, double now) {
    for (auto it = recent_.begin(); it != recent_.end();) {
        const Recent& r = it->second;
        const bool over = now < r.last || now - r.last > kRepeatGap || now - r.first > kRepeatSpan;
        it = over ? recent_.erase(it) : std::next(it);
    }
    const auto it = recent_.find({KindNumber(kind), text});
    return it == recent_.end() ? nullptr : &it->second;
}

void EventLog::Remember(EventKind kind, const std::string& text, const std::string& line,
                        double now) {
    if (recent_.size() >= kMaxLines) {
        // Older than any line still in the file: forget the one repeated least lately.
        recent_.erase(std::min_element(
            recent_.begin(), recent_.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
    recent_[{KindNumber(kind), text}] = Recent{line, now, now, 1};
}

void EventLog::Write(const std::vector<std::pair<EventKind, std::string>>& events, bool collapse) {
    if (events.empty())
        return;
    // One line per event: a TAB would shift the fields, a line break would start a line
    // of its own (a decoded subject can carry one, a client a forged one), and no control
    // byte from outside reaches the file or the view.
    std::vector<std::string> clean;
    std::vector<bool> show;
    clean.reserve(events.size());
    show.reserve(events.size());
    for (const auto& [kind, text] : events) clean.push_back(ReplaceControls(text, ' '));
    try {
        // One writer at a time, and the view gets its rows in the file's order.
        std::lock_guard lock(mutex_);
        for (const auto& [kind, text] : events) show.push_back(FilterLocked(kind));
        const auto path = FilePath();
        const char sep = CurrentLocale().decimalSeparator;
        // A log that exists but cannot be read is not replaced by the new lines alone.
        auto readLines = [&path] {
            std::error_code ec;
            if (auto bytes = ReadFileBytes(path))
                return SplitLines(*bytes);
            if (std::filesystem::exists(path, ec))
                throw std::runtime_error("Cannot read " + path.string());
            return Lines{};
        };
        const double now = Clock::Now();
        // The same event again within moments (a flood of failed logins): its line counts
        // the repeats instead of pushing older events out of the file.
        if (Recent* r = collapse ? RecentRepeat(events[0].first, clean[0], now) : nullptr) {
            Lines lines = readLines();
            const auto at = std::find(lines.rbegin(), lines.rend(), r->line);
            if (at != lines.rend()) {
                ++r->count;
                r->last = now;
                const size_t textAt =
                    r->line.find('\t', r->line.find('\t', r->line.find('\t') + 1) + 1) + 1;
                r->line = r->line.substr(0, textAt) + clean[0] + " (" + std::to_string(r->count) +
                          " times)";
                *at = r->line;
                MakePrivateFolder(path.parent_path());
                WriteLinesAtomic(path, lines);
                return;
            }
            // The line has left the file (the log was cleared): logged anew.
            recent_.erase({KindNumber(events[0].first), clean[0]});
        }
        Lines added;
        added.reserve(events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            const EventKind kind = events[i].first;
            // The events of one batch share their time.
            const double date = now;
            const double time = now;
            // The view gets its row even when the file cannot be written.
            if (show[i]) {
                rowQueue_.push_back(MakeRow(kind, date, time, clean[i]));
            }
            added.push_back(FormatGeneral(date, sep) + "\t" + FormatGeneral(time, sep) + "\t" +
                            std::to_string(KindNumber(kind)) + "\t" + clean[i]);
        }
        if (collapse)
            Remember(events[0].first, clean[0], added[0], now);
        Lines lines = readLines();
        lines.insert(lines.end(), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        // Appending all and then dropping the oldest leaves what one append at a time would.
        if (lines.size() > kMaxLines) {
            lines.erase(lines.begin(),
                        lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kMaxLines));
        }
        MakePrivateFolder(path.parent_path());
        WriteLinesAtomic(path, lines);
    } catch (...) {
        PostRows();
        throw;
    }
    PostRows();
}

void EventLog::Clear(EventKind kind, const std::string& text) {
    const std::string clean = ReplaceControls(text, ' ');
    const bool show = Filter(kind);
    try {
        std::lock_guard lock(mutex_);
        const auto path = FilePath();
        const char sep = CurrentLocale().decimalSeparator;
        const double date = Clock::Now();
        const double time = Clock::Now();
        // Lines that counted repeats are gone with the file.
        recent_.clear();
        MakePrivateFolder(path.parent_path());
        WriteLinesAtomic(path, {FormatGeneral(date, sep) + "\t" + FormatGeneral(time, sep) + "\t" +
                                std::to_string(KindNumber(kind)) + "\t" + clean});
        if (show)
            rowQueue_.push_back(MakeRow(kind, date, time, clean));
    } catch (...) {
        PostRows();
        throw;
    }
    PostRows();
}

void EventLog::PostRows() {
    std::vector<LogRow> rows;
    {
        std::lock_guard lock(mutex_);
        if (posting_)
            return;  // the thread that posts now takes these rows too
        posting_ = true;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (rowQueue_.empty()) {
                posting_ = false;
                return;
            }
            rows.swap(rowQueue_);
        }
        for (const LogRow& row : rows) Windows().AddLogRow(row);
        rows.clear();
    }
}

std::vector<LogRow> EventLog::LoadLog() const {
    std::vector<LogRow> rows;
    Lines lines;
    {
        std::lock_guard lock(mutex_);
        lines = ReadLines(FilePath());
    }
    for (const auto& line : lines) {
        const size_t t1 = line.find('\t');
        if (t1 == std::string::npos)
            continue;
        const size_t t2 = line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue;
        const size_t t3 = line.find('\t', t2 + 1);
        if (t3 == std::string::npos)
            continue;
        // Stamps written under either decimal separator are read.
        const auto date = ParseFloatEither(std::string_view(line).substr(0, t1));
        const auto time = ParseFloatEither(std::string_view(line).substr(t1 + 1, t2 - t1 - 1));
        const auto kind = ParseInt(std::string_view(line).substr(t2 + 1, t3 - t2 - 1));
        if (!date || !time || !kind)
            continue;
        if (Filter(static_cast<EventKind>(*kind))) {
            rows.push_back(
                MakeRow(static_cast<EventKind>(*kind), *date, *time, line.substr(t3 + 1)));
        }
    }
    return rows;
}

EventLog* CurrentEventLog() {
    return g_log.load();
}

void SetEventLog(EventLog* log) {
    g_log.store(log);
}

void AddLog(EventKind kind, const std::string& text) {
    if (EventLog* log = g_log.load()) {
        log->AddLog(kind, text);
    }
}

void AddLogBatch(const std::vector<std::pair<EventKind, std::string>>& events) {
    if (EventLog* log = g_log.load()) {
        log->AddLogBatch(events);
    }
}

}  // namespace obx
