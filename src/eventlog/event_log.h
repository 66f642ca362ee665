#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_kind.h"
#include "platform/window_port.h"

namespace obx {

// The event log: "OBX/evnlog.dat" (at most 1000 lines) and the rows of the view.
class EventLog {
public:
    // dataRoot: the data root (the file is dataRoot/OBX/evnlog.dat). logView: the view flags.
    EventLog(std::filesystem::path dataRoot, std::string logView);

    // Records one event; safe from any thread (one writer at a time). A row that passes
    // Filter goes to the view through the window port. File errors are thrown. A connect
    // or connect-error event with the same text as one logged within the last minute (for
    // up to an hour) adds no line: the first one's line ends in " (N times)" instead, N
    // counting them all, and the view gets no new row.
    void AddLog(EventKind kind, const std::string& text);
    // Records several events in order with one rewrite of the file, each as a line of its
    // own; no other event comes between them (an entry and its detail lines).
    void AddLogBatch(const std::vector<std::pair<EventKind, std::string>>& events);
    // "Clear log": the file replaced by the one event (kind, text) in one step under the
    // writers' lock, so no event logged at the same moment brings the old lines back.
    // File errors are thrown (the file then stays as it was).
    void Clear(EventKind kind, const std::string& text);
    // The rows of the file that pass Filter, oldest first.
    std::vector<LogRow> LoadLog() const;
    bool Filter(EventKind kind) const;
    void SetLogView(std::string logView);
    std::filesystem::path FilePath() const;

private:
    // An event logged lately and the line that stands for it in the file.
    struct Recent {
        std::string line;  // as last written
        double first = 0;  // when logged first and last (OLE dates)
        double last = 0;
        int count = 1;
    };

    bool FilterLocked(EventKind kind) const;  // under mutex_
    void Write(const std::vector<std::pair<EventKind, std::string>>& events, bool collapse);
    // The entry of a repeat that still counts on its line, or nullptr (under mutex_).
    Recent* RecentRepeat(EventKind kind, const std::string& text, double now);
    void Remember(EventKind kind, const std::string& text, const std::string& line, double now);

    std::filesystem::path dataRoot_;
    // Rows go to the view in the file's order, but never while mutex_ is held: one thread
    // at a time drains the queue with no lock taken.
    void PostRows();

    mutable std::mutex mutex_;  // the file, logView_, the row queue, recent_
    std::string logView_;
    std::map<std::pair<int, std::string>, Recent> recent_;
    std::vector<LogRow> rowQueue_;
    bool posting_ = false;
};

// The program's event log; nullptr until one is installed.
EventLog* CurrentEventLog();
void SetEventLog(EventLog* log);
// AddLog on the installed log; does nothing when none is installed.
void AddLog(EventKind kind, const std::string& text);
// AddLogBatch on the installed log; does nothing when none is installed.
void AddLogBatch(const std::vector<std::pair<EventKind, std::string>>& events);

}  // namespace obx
