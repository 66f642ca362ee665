/*
 * Builds the tray menu in a fixed order from the window openers and actions handed in. Every
 * action and separator gets an objectName, so Item can find it later. An item whose opener is
 * empty is disabled, and hidden items are added but made invisible. The three check items act on
 * toggle: two write their setting and save, and autostart calls its setter. SyncChecks copies the
 * state back into the check marks at construction and each time the menu is about to show.
 * SetStoppedMail enables the stopped-mail item from outside.
 */
#include "core/ui/main_menu.h"

#include <QAction>

namespace obx {

MainMenu::MainMenu(MenuWindows windows, MenuActions actions, SettingsAccess settings,
                   QWidget* parent)
    : QMenu(parent),
      windows_(std::move(windows)),
      actions_(std::move(actions)),
      settings_(std::move(settings)) {
    setObjectName(QStringLiteral("MainMenu"));
    // Hidden items still exist, so Item can find them by name.
    Add(this, "EST1", "TEST", windows_.languageEditor, true);
    QAction* log = Add(this, "Eventlog", "Event log", windows_.eventLog);
    // The event log is the default item, the one a double click on the tray or the shield stands
    // for.
    setDefaultAction(log);
    Separator(this, "N4");
    Add(this, "RunWizard", "Run Wizard", windows_.wizard, true);
    Add(this, "Accounts", "Accounts", windows_.accounts);
    Add(this, "Settings", "Settings", windows_.settings);
    Add(this, "Stopedmessages", "Stoped messages", windows_.stoppedMessages);
    Separator(this, "N2");
    Add(this, "Updaterules", "Update rules", windows_.updateRules);
    QMenu* claims = addMenu(QStringLiteral("Claims"));
    claims->setObjectName(QStringLiteral("ClaimsMenu"));
    claims->menuAction()->setObjectName(QStringLiteral("Claims"));
    Add(claims, "Sendtoserver", "Send to server", actions_.sendToServer);
    Add(claims, "Getfromfile", "Get from file", actions_.getFromFile);
    Separator(this, "N3");
    // Shown: the builder edits the user's own rules, not only the service's.
    Add(this, "Rulesbuilder", "Rules builder", windows_.rulesBuilder);
    Add(this, "Personalwhilelist", "Personal white list", windows_.whiteList);
    Add(this, "Personalblacklist", "Personal black list", windows_.blackList);
    Add(this, "Learnfromfolders", "Learn from mail folders\u2026", windows_.learnFolders);
    Separator(this, "N1");

    // The queued slot runs after Qt has toggled the check, so isChecked reads the new state.
    QAction* preview = Add(this, "PreviewHeaders", "Preview Headers", [this] {
        const bool on = Item("PreviewHeaders")->isChecked();
        settings_.change([on](Settings& s) { s.PreviewMessages = on; });
        settings_.save();
    });
    preview->setCheckable(true);
    QAction* shield = Add(this, "droptargetimage", "Drop Target Image", [this] {
        const bool on = Item("droptargetimage")->isChecked();
        settings_.change([on](Settings& s) { s.ShowShield = on; });
        // The shield is updated after the setting changes, because its visibility is read from
        // ShowShield.
        if (actions_.showShield)
            actions_.showShield(on);
        settings_.save();
    });
    shield->setCheckable(true);
    // Starting with the desktop session is ours, off until the user turns it on.
    QAction* autostart = Add(this, "Autostart", "Start with the desktop", [this] {
        if (actions_.setAutostart)
            actions_.setAutostart(Item("Autostart")->isChecked());
    });
    autostart->setCheckable(true);
    // Disabled when no setter was given, whatever the generic rule in Add decided from the lambda.
    autostart->setEnabled(static_cast<bool>(actions_.setAutostart));
    Separator(this, "N5");
    Add(this, "About", "About", windows_.about);
    Add(this, "Oursite", "Software page", actions_.softwarePage);
    Add(this, "Shutdown", "Shutdown", actions_.shutdown);

    // Starts disabled until the caller reports stopped mail.
    SetStoppedMail(false);
    SyncChecks();
    connect(this, &QMenu::aboutToShow, this, &MainMenu::SyncChecks);
}

QAction* MainMenu::Add(QMenu* menu, const char* name, const char* caption,
                       const std::function<void()>& action, bool hidden) {
    QAction* a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    a->setVisible(!hidden);
    // An empty opener leaves the item disabled and unconnected.
    a->setEnabled(static_cast<bool>(action));
    if (action) {
        // Queued: a window opened from a menu item must not run inside the menu's loop.
        connect(
            a, &QAction::triggered, this, [action] { action(); }, Qt::QueuedConnection);
    }
    return a;
}

void MainMenu::Separator(QMenu* menu, const char* name) {
    QAction* s = menu->addSeparator();
    s->setObjectName(QString::fromLatin1(name));
}

QAction* MainMenu::Item(const char* name) const {
    // findChild searches recursively by default, so this also finds the actions of the Claims
    // submenu. The first match by objectName is returned.
    return findChild<QAction*>(QString::fromLatin1(name));
}

void MainMenu::SetStoppedMail(bool exists) {
    // The constructor always adds this item, so the result is used without a null check.
    Item("Stopedmessages")->setEnabled(exists && static_cast<bool>(windows_.stoppedMessages));
}

void MainMenu::SyncChecks() {
    const Settings s = settings_.get();
    Item("PreviewHeaders")->setChecked(s.PreviewMessages);
    Item("droptargetimage")->setChecked(s.ShowShield);
    // Without a reader, the autostart mark stays as the user last toggled it.
    if (actions_.autostartState)
        Item("Autostart")->setChecked(actions_.autostartState());
    // No page unless the user names one (SoftPage).
    Item("Oursite")->setEnabled(static_cast<bool>(actions_.softwarePage) && !s.SoftPage.empty());
}

}  // namespace obx
