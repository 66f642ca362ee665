/*
 * Builds the main menu from optional window and action callbacks plus a settings accessor. Checks
 * item order, captions, visibility and which items are enabled. Also checks the check items that
 * mirror settings and the stopped-mail and software-page switches. An item whose callback is
 * missing stays disabled, and SyncChecks rereads settings so changes made elsewhere show.
 */
#include "core/ui/main_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>

namespace obx {
namespace {

// In-memory settings: reads return a copy, changes edit sets in place, and each save is counted,
// so tests can see that a toggle saved exactly once.
struct SettingsHolder {
    Settings sets;
    int saves = 0;
    SettingsAccess Access() {
        return {[this] { return sets; },
                [this](const std::function<void(Settings&)>& change) { change(sets); },
                [this] { ++saves; }};
    }
};

// Items are identified by object name, which does not change with their captions.
QStringList Names(const QList<QAction*>& actions) {
    QStringList names;
    for (QAction* a : actions) names << a->objectName();
    return names;
}

// With no windows or actions given, the menu still holds every item in a fixed order. Claims
// carries a two-item submenu, EST1 and RunWizard start hidden, and Eventlog is the default action.
TEST(MainMenuTest, EveryItemInOrderWithItsCaptionHiddenOnesHidden) {
    SettingsHolder s;
    MainMenu menu({}, {}, s.Access());
    EXPECT_EQ(Names(menu.actions()), QStringList({"EST1",
                                                  "Eventlog",
                                                  "N4",
                                                  "RunWizard",
                                                  "Accounts",
                                                  "Settings",
                                                  "Stopedmessages",
                                                  "N2",
                                                  "Updaterules",
                                                  "Claims",
                                                  "N3",
                                                  "Rulesbuilder",
                                                  "Personalwhilelist",
                                                  "Personalblacklist",
                                                  "Learnfromfolders",
                                                  "N1",
                                                  "PreviewHeaders",
                                                  "droptargetimage",
                                                  "Autostart",
                                                  "N5",
                                                  "About",
                                                  "Oursite",
                                                  "Shutdown"}));
    QMenu* claims = menu.Item("Claims")->menu();
    ASSERT_NE(claims, nullptr);
    EXPECT_EQ(Names(claims->actions()), QStringList({"Sendtoserver", "Getfromfile"}));

    const struct {
        const char* name;
        const char* caption;
        bool visible;
    } items[] = {
        {"EST1", "TEST", false},
        {"Eventlog", "Event log", true},
        {"RunWizard", "Run Wizard", false},
        {"Accounts", "Accounts", true},
        {"Settings", "Settings", true},
        {"Stopedmessages", "Stoped messages", true},
        {"Updaterules", "Update rules", true},
        {"Claims", "Claims", true},
        {"Sendtoserver", "Send to server", true},
        {"Getfromfile", "Get from file", true},
        {"Rulesbuilder", "Rules builder", true},
        {"Personalwhilelist", "Personal white list", true},
        {"Personalblacklist", "Personal black list", true},
        {"Learnfromfolders", "Learn from mail folders\u2026", true},
        {"PreviewHeaders", "Preview Headers", true},
        {"droptargetimage", "Drop Target Image", true},
        {"About", "About", true},
        {"Oursite", "Software page", true},
        {"Shutdown", "Shutdown", true},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.name);
        QAction* a = menu.Item(item.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromUtf8(item.caption));
        EXPECT_EQ(a->isVisible(), item.visible);
    }
    EXPECT_EQ(menu.defaultAction(), menu.Item("Eventlog"));
}

// Only the white-list window is given, so among these items only it and Shutdown, whose action is
// given, are enabled. Triggering it calls the window once events have run.
TEST(MainMenuTest, AnItemWithoutItsWindowStaysDisabledOneWithItOpensIt) {
    SettingsHolder s;
    int whiteLists = 0;
    MenuWindows windows;
    windows.whiteList = [&] { ++whiteLists; };
    MenuActions actions;
    actions.shutdown = [] {};
    MainMenu menu(windows, actions, s.Access());

    for (const char* name :
         {"EST1", "Eventlog", "RunWizard", "Accounts", "Settings", "Stopedmessages", "Updaterules",
          "Rulesbuilder", "Personalblacklist", "Learnfromfolders", "About", "Sendtoserver", "Getfromfile", "Oursite"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(menu.Item(name)->isEnabled());
    }
    EXPECT_TRUE(menu.Item("Shutdown")->isEnabled());
    ASSERT_TRUE(menu.Item("Personalwhilelist")->isEnabled());
    menu.Item("Personalwhilelist")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(whiteLists, 1);
}

// The item needs both its window callback and SetStoppedMail(true). The menu without the window
// stays disabled even when mail is reported, and clearing the flag disables it again.
TEST(MainMenuTest, StoppedMessagesIsEnabledOnlyWhileStoppedMailExistsAndItsWindowDoes) {
    SettingsHolder s;
    MenuWindows windows;
    windows.stoppedMessages = [] {};
    MainMenu with(windows, {}, s.Access());
    MainMenu without({}, {}, s.Access());
    EXPECT_FALSE(with.Item("Stopedmessages")->isEnabled());
    with.SetStoppedMail(true);
    without.SetStoppedMail(true);
    EXPECT_TRUE(with.Item("Stopedmessages")->isEnabled());
    EXPECT_FALSE(without.Item("Stopedmessages")->isEnabled());
    with.SetStoppedMail(false);
    EXPECT_FALSE(with.Item("Stopedmessages")->isEnabled());
}

// Check states are read from settings at construction. Each trigger flips its setting and saves
// once. The shield item also passes the new state to showShield.
TEST(MainMenuTest, CheckItemsShowAndChangeTheirSettingsAndSaveThem) {
    SettingsHolder s;
    s.sets.PreviewMessages = true;
    s.sets.ShowShield = false;
    std::vector<bool> shieldCalls;
    MenuActions actions;
    actions.showShield = [&](bool on) { shieldCalls.push_back(on); };
    MainMenu menu({}, actions, s.Access());
    EXPECT_TRUE(menu.Item("PreviewHeaders")->isChecked());
    EXPECT_FALSE(menu.Item("droptargetimage")->isChecked());

    menu.Item("PreviewHeaders")->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.sets.PreviewMessages);
    EXPECT_EQ(s.saves, 1);

    menu.Item("droptargetimage")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.sets.ShowShield);
    EXPECT_EQ(s.saves, 2);
    EXPECT_EQ(shieldCalls, std::vector<bool>{true});

    // Settings changed elsewhere show when the menu opens next.
    s.sets.PreviewMessages = true;
    menu.SyncChecks();
    EXPECT_TRUE(menu.Item("PreviewHeaders")->isChecked());
}

// Even with its action given, the item stays disabled while SoftPage is empty, and turns on once
// SyncChecks sees a page named.
TEST(MainMenuTest, SoftwarePageOnlyWhileAPageIsNamed) {
    SettingsHolder s;
    MenuActions actions;
    actions.softwarePage = [] {};
    MainMenu menu({}, actions, s.Access());
    EXPECT_FALSE(menu.Item("Oursite")->isEnabled());
    s.sets.SoftPage = "https://obx.example.org/";
    menu.SyncChecks();
    EXPECT_TRUE(menu.Item("Oursite")->isEnabled());
}

// The Autostart check follows autostartState, not a setting. Each trigger passes the flipped state
// to setAutostart, so two triggers bring it back to off.
TEST(MainMenuTest, AutostartIsOffUntilTurnedOn) {
    SettingsHolder s;
    bool entry = false;
    MenuActions actions;
    actions.autostartState = [&] { return entry; };
    actions.setAutostart = [&](bool on) { entry = on; };
    MainMenu menu({}, actions, s.Access());
    EXPECT_FALSE(menu.Item("Autostart")->isChecked());
    menu.Item("Autostart")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(entry);
    menu.Item("Autostart")->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(entry);
}

}  // namespace
}  // namespace obx
