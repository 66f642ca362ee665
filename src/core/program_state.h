#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "lists/list_store.h"

namespace obx {

class Pop3Server;
class PreviewBoard;
class Pop3ServerEvents;
struct ListIndexes;

// The main window's label `CantBind`: the proxy could not listen where `Binding` says.
inline constexpr const char* kCantBind = "Ombrix could not bind a designated port.";

// The process-wide state of the running program (the main window's state, without a
// window): live settings, data folders, lists, the preview board and the proxy server.
class ProgramState {
public:
    // events: what the proxy server does with its clients (the session code).
    explicit ProgramState(Pop3ServerEvents& events);
    ~ProgramState();

    // Set-up: settings, folders, lists, aging, binding. Runs again after a settings change.
    void FormCreate();
    // Shutdown: event, every session ended, settings, rule files. Safe to call once. The
    // service runs (rules update, claims) must be stopped before.
    void FormCloseQuery();

    // A copy of the live settings, and a change made under the settings lock.
    Settings Sets() const;
    void ChangeSets(const std::function<void(Settings&)>& change);

    // Data root with a trailing '/', and the "OBX" folder below it.
    std::string DataRoot() const;
    std::filesystem::path ObxFolder() const;
    std::filesystem::path DataFolder() const;  // "OBX/DATA"

    ListStore& Lists() { return lists_; }
    // Indexes of Lists() that every check shares (under the lists' lock).
    ListIndexes& Indexes();

    // Sessions waiting for the preview window, and the window's way to them.
    PreviewBoard& Preview() { return *preview_; }
    bool ShuttingDown() const { return shuttingDown_.load(); }

    // One trace line, only when "OBX/trace.txt" exists. Any thread.
    void AddTrace(const std::string& text);

    Pop3Server& Server();

    // Program folder (the executable's), with a trailing '/'.
    std::string ProgramFolder() const;
    // Whether the proxy listens (on at least one binding). A set-up that cannot bind tells the user through the
    // hint and the server-error list and logs BindFailure() (when a log is installed).
    bool Listening() const;
    // The event text of the last set-up's binding failure: kCantBind and the bindings.
    std::string BindFailure() const;
    // Each binding the last set-up could not take: "address:port: why". The others listen.
    std::vector<std::string> BindFailures() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ListStore lists_;
    std::unique_ptr<PreviewBoard> preview_;
    std::atomic<bool> shuttingDown_{false};
};

// The one instance of the running program; nullptr in tools and in tests that make none.
ProgramState* MainState();
void SetMainState(ProgramState* program);

}  // namespace obx
