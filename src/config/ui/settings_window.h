#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPoint>
#include <QStringList>
#include <QWidget>

#include "config/settings.h"
#include "config/settings_choices.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace obx {

class AnswerEditor;

// What the settings dialog needs of the running program.
struct SettingsWindowHooks {
    // OK, first: the live settings saved, so counters the program kept since its last save
    // are in the record that OK loads, changes and saves.
    std::function<void()> saveLive;
    // OK: the main window's set-up again (settings reloaded, proxy rebound, shield...).
    std::function<void()> rerunSetup;
    // After the set-up: each binding that could not be taken, "address:port: why".
    std::function<std::vector<std::string>()> bindFailures;
    // The main window's place, kept as ShieldX/ShieldY on OK.
    std::function<QPoint()> shieldPos;
    // The tray can show balloon tips ("Use XP Hints" is enabled only then).
    std::function<bool()> balloons;
    // The shell's "open" for an address.
    std::function<void(const QString&)> openUrl;
    // The languages offered, and switching to one (applied to every window at once).
    std::function<QStringList()> languages;
    std::function<void(const QString&)> switchLanguage;
    // Folder selection: the chosen folder, empty when cancelled.
    std::function<QString(QWidget*, const QString& start)> chooseFolder;
    // Seams for the machine's addresses and the services list.
    std::function<std::vector<std::string>()> localAddresses;
    std::function<std::vector<ServicePort>()> services;
};

// `TST`, "Ombrix Settings": every setting the user edits, on eight pages. Shown, it loads
// the settings file into its controls; OK writes them over a fresh load, saves and makes
// the main window set up again; Cancel saves nothing.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsWindowHooks hooks, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // "Settings" in the tray: shown (and loaded) unless it is shown already.
    void Open();
    // A binding could not be taken: shown on the "Server" page.
    void OpenOnServerPage();

    void SetsToControls();
    void SaveContr();
    void PopulateIPAddresses();
    void EnumShields();
    void EnumLangs();

    void OKClick();
    void CancelClick();
    void AddButClick();
    void RemButClick();
    void EditnotifyClick();
    void ShieldsListClick();
    void LangListChange(int index);
    void LDisOurSiteClick();

    // The notification texts being edited, and the editor (a test answers it).
    const std::string& WorkingAnswerBody() const { return answerBody_; }
    const std::string& WorkingSecCode() const { return secCode_; }
    AnswerEditor& Editor() { return *editor_; }
    QTabWidget& Pages() { return *pages_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SyncPanels();
    QStringList BindEntries() const;

    SettingsWindowHooks hooks_;
    QTabWidget* pages_ = nullptr;
    AnswerEditor* editor_ = nullptr;
    std::string answerBody_;
    std::string secCode_;
    QString chosenShield_;
    std::string softPage_;
};

}  // namespace obx
