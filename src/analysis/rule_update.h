#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "analysis/service_request.h"
#include "config/settings.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/text_file.h"

namespace obx {

inline constexpr const char* kEndOfRules = "<<<ENDOFRULES>>>";
inline constexpr const char* kRulesPath = "/cgi-bin/updaterules2.cgi";

// When the next automatic update is due: LocalLastUpdate plus the UpdatePeriod.
OleDate TIMEX(const Settings& sets);
bool UpdateDue(const Settings& sets);

// name=value list assignment: replaces the value of the entry with that name (letter
// case ignored), adds a new entry, or removes the entry when the value is empty.
void SetListValue(Lines& list, const std::string& name, const std::string& value);

// One row of the progress table of the update window.
struct RuleUpdateRow {
    std::string n;  // running number within this update
    int etype = 0;
    std::string capt;
    OleDate tm = 0;
};

// The update window as the update sees it. The default is a window never shown.
class RuleUpdateView {
public:
    virtual ~RuleUpdateView() = default;
    virtual bool IsVisible() const { return false; }
    virtual void ClearRows() {}
    virtual void AddRow(const RuleUpdateRow&) {}
    virtual void SetStatus(const std::string&) {}
};

// Captions of the window's hidden labels (a language file may change them).
struct RuleUpdateTexts {
    std::string applyHttp = "Apply HTTP settings...";
    std::string busy = "Server is busy or failed";
    std::string received = "Received %d new rule(s)";
    std::string noNew = "No new rules";
    std::string check = "Check server for new rules";
    std::string tooLarge = "Rules update failed: the service's answer is larger than %d KiB";
};

enum class URuleOutcome {
    Applied,     // entries applied and the four files written
    NoNewRules,  // "+OK" without entries
    Busy,        // "-BUSY" twice
    Failed,      // three failed posts, the time allowed ran out, or an answer too large
    Incomplete,  // no end marker, too many times
    Rejected,    // a status line other than "+OK" / "-BUSY"
    ShuttingDown,
    WriteFailed,  // entries applied in memory, the files could not be written
};

// The rules update. One update runs at a time; the lists are locked only while changed.
class RuleUpdater {
public:
    RuleUpdater(ServiceEnv env, HttpClient& http);

    // Incomplete answers in a row that are retried before the update gives up.
    static constexpr int kMaxIncomplete = 3;
    // The whole update's bound when HTTPTimeOut is 0, so nothing waits forever.
    static constexpr int kDefaultBoundMs = 60000;

    void SetView(RuleUpdateView* view) { view_ = view ? view : &hidden_; }
    RuleUpdateTexts& Texts() { return texts_; }
    // Each update takes its texts from the language in force (the program does; tests set
    // their own texts instead).
    void TranslateTexts(bool on) { translate_ = on; }

    // One update, waiting for one that runs already.
    URuleOutcome URule();
    // At a client login: when the timer mode is off and the update is due. The login
    // waits for it; a second login arriving meanwhile finds it no longer due.
    bool UpdateAtLogin();
    // On the one-second timer: when the timer mode is on and the update is due; skipped
    // when an update runs already.
    bool UpdateOnTimer();

private:
    URuleOutcome RunLocked();
    URuleOutcome Apply(const Lines& lines);
    void AddRow(int etype, const std::string& text);
    void Tell(const std::string& text);  // status line, or hint when the window is hidden

    ServiceEnv env_;
    HttpClient& http_;
    RuleUpdateView hidden_;
    RuleUpdateView* view_ = &hidden_;
    RuleUpdateTexts texts_;
    bool translate_ = false;
    std::mutex run_;
    int rowN_ = 0;
};

}  // namespace obx
