#pragma once

#include <functional>

#include <QMenu>

#include "config/settings_access.h"

class QAction;

namespace obx {

// The openers of the windows the tray menu shows, one per item. An item whose opener is
// empty stays disabled: a window plugs in by setting its opener in the desktop app's
// wiring (src/app/desktop_app.cpp) before the menu is made. An opener does the whole of
// its item's action: e.g. `whiteList` shows the editor and then reloads the white list,
// `settings` shows the dialog, reloads the live settings and hands the claims monitor
// the current SpamFolder.
struct MenuWindows {
    std::function<void()> languageEditor;   // "TEST" (hidden)
    std::function<void()> eventLog;         // "Event log", also the shield's double click
    std::function<void()> wizard;           // "Run Wizard" (hidden)
    std::function<void()> accounts;         // "Accounts", also the first-run question's Yes
    std::function<void()> settings;         // "Settings"
    std::function<void()> stoppedMessages;  // "Stoped messages", enabled while stopped mail exists
    std::function<void()> updateRules;      // "Update rules"
    std::function<void()> rulesBuilder;     // "Rules builder" (hidden)
    std::function<void()> whiteList;        // "Personal white list"
    std::function<void()> blackList;        // "Personal black list"
    std::function<void()> learnFolders;     // "Learn from mail folders..."
    std::function<void()> about;            // "About"
};

// What the main window does itself from its menu.
struct MenuActions {
    std::function<void()> sendToServer;    // claims monitor to 100 ms
    std::function<void()> getFromFile;     // GetfromfileClick
    std::function<void()> softwarePage;    // the web page (SoftPage) in the browser, when set
    std::function<void()> shutdown;        // the orderly shutdown
    std::function<void(bool)> showShield;  // after "Drop Target Image" changed ShowShield
    // "Start with the desktop": the XDG autostart entry; state() reads it.
    std::function<bool()> autostartState;
    std::function<void(bool)> setAutostart;
};

// The tray menu `MainMenu`: every item in order, each a QAction whose objectName is the
// item's name ("Eventlog", "Shutdown", ...). The check items change their setting and
// save the settings.
class MainMenu final : public QMenu {
    Q_OBJECT
public:
    MainMenu(MenuWindows windows, MenuActions actions, SettingsAccess settings,
             QWidget* parent = nullptr);

    // The action of an item by name; nullptr when there is none.
    QAction* Item(const char* name) const;
    // Timer2: "Stoped messages" is enabled exactly while stopped mail exists (and its
    // window does).
    void SetStoppedMail(bool exists);
    // Check marks (and "Software page") from the settings: set-up, and whenever the menu opens.
    void SyncChecks();

    const MenuWindows& Windows() const { return windows_; }

private:
    QAction* Add(QMenu* menu, const char* name, const char* caption,
                 const std::function<void()>& action, bool hidden = false);
    void Separator(QMenu* menu, const char* name);

    MenuWindows windows_;
    MenuActions actions_;
    SettingsAccess settings_;
};

}  // namespace obx
