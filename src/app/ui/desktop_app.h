#pragma once

#include <functional>
#include <memory>
#include <string>

class QCoreApplication;

namespace obx {

class EventLog;
class ServiceTimers;
class ProgramState;
class WindowPort;

// True when a desktop session is there to show windows (DISPLAY or WAYLAND_DISPLAY).
bool DisplayAvailable();

// The application object of the desktop app (a QApplication). argc must outlive it.
std::unique_ptr<QCoreApplication> MakeDesktopApplication(int& argc, char** argv);

// The desktop app around the running core: the windows, the tray and their wiring.
// Made on the UI thread once QApplication exists.
class DesktopApp {
public:
    DesktopApp();
    ~DesktopApp();

    // Before the set-up: the window port and the screen's work area for first-run values.
    WindowPort& Port();
    // After the set-up and the event log: every window, the tray, the splash (which logs
    // the start). `shutdown` is the orderly shutdown the menu's "Shutdown" runs.
    void Start(ProgramState& program, ServiceTimers& services, EventLog& log, std::function<void()> shutdown);
    // First step of the shutdown: the shield's place into the settings, waiting boxes
    // answered, nothing more to the windows.
    void Close();
    // "obx --show": opens a window by its short name (log, stopped, settings, update,
    // about, white, black, accounts, wizard). False when this copy has none such.
    bool ShowWindow(const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace obx
