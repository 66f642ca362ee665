#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "config/settings_access.h"

class QCheckBox;
class QListWidget;
class QPushButton;

namespace obx {

// The server-error window `TSE`: one line per failed upstream login (time, host, login,
// reply, "Code:" and the reply's code, TAB-separated), shown by its 150 ms timer while
// lines wait and NoErrors is off. Closing it empties the list. Its place and size are
// kept in the settings hive ("SELeft", "SETop", "SEWidth", "SEHeight").
class ServerErrorsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ServerErrorsWindow(SettingsAccess settings);

    // A line for `ERRS` (any time; it shows with the next tick). The list keeps the last
    // kMostLines: a server failing all night must not fill the memory.
    void AddLine(const QString& line);
    static constexpr int kMostLines = 1000;
    QStringList Lines() const;
    // Timer1 (150 ms).
    void Timer1Timer();
    bool TimerActive() const { return timer1_.isActive(); }

    // The list's tab stops in dialog units (a quarter of the font's average character
    // width each), and in pixels for the current font.
    static constexpr int kTabStops[4] = {10, 30, 50, 75};
    QList<qreal> TabStopPixels() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CDontShowErrorsClick();

    SettingsAccess settings_;
    QListWidget* errs_ = nullptr;
    QCheckBox* dontShow_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer timer1_;
};

}  // namespace obx
