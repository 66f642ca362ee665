#pragma once

#include <filesystem>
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
    // Filter goes to the view through the window port. File errors are thrown.
    void AddLog(EventKind kind, const std::string& text);
    // Records several events in order with one rewrite of the file, as if each were
    // logged by AddLog; no other event comes between them (an entry and its detail lines).
    void AddLogBatch(const std::vector<std::pair<EventKind, std::string>>& events);
    // The rows of the file that pass Filter, oldest first.
    std::vector<LogRow> LoadLog() const;
    bool Filter(EventKind kind) const;
    void SetLogView(std::string logView);
    std::filesystem::path FilePath() const;

private:
    std::filesystem::path dataRoot_;
    // Rows go to the view in the file's order, but never while mutex_ is held: one thread
    // at a time drains the queue with no lock taken.
    void PostRows();

    mutable std::mutex mutex_;  // the file, logView_, the row queue
    std::string logView_;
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
