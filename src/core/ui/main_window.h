#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "config/settings_access.h"
#include "core/ui/claim_drop.h"
#include "core/ui/main_menu.h"

class QLabel;
class QMimeData;
class QMovie;
class QSystemTrayIcon;
class QThread;

namespace obx {

// What the main window needs of the running program.
struct MainWindowHooks {
    SettingsAccess settings;
    std::function<std::filesystem::path()> dataFolder;  // "OBX/DATA": the ".del" files
    std::function<void(int ms)> shortenClaimsTimer;     // the claims monitor's next run
    std::function<void()> shutdown;                     // the orderly shutdown
    std::function<bool()> autostartState;
    std::function<void(bool)> setAutostart;
};

// The total size of the "*.del" files in a folder (0 when there is none).
uintmax_t DelFilesSize(const std::filesystem::path& folder);

// Where a window of `size` whose top-left was saved at `pos` goes: kept when it lies
// whole on one of the screens, else moved onto the screen that holds most of it (or,
// off every screen, the nearest one) and clamped inside it.
QPoint ClampOntoScreen(QPoint pos, QSize size, const QList<QRect>& screens);

// The main window `ProgramState` as the user sees it: the shield (frameless, on top, opacity
// 160/255, cut to its picture), the tray icon and the menu they share, the drop target
// and the two timers of the main window.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    // trayAvailable: the desktop has a system tray. Without one the shield stays
    // visible whatever the settings say, so that the menu can always be reached.
    MainWindow(MenuWindows windows, MainWindowHooks hooks, bool trayAvailable);
    ~MainWindow() override;

    // The window's part of the set-up (run again after the settings dialog's OK): place
    // at ShieldX/ShieldY (clamped onto a screen), shape from ShieldFile, the menu's
    // check marks, the tray icon.
    void Setup();
    // Shutdown: the shield's place into ShieldX/ShieldY of the live settings.
    void StorePosition();

    // The shield picture's file and the shape cut from its first frame.
    void SetFormTransparent(const QString& file);
    QRegion Shape() const { return shape_; }

    // Timer2 (1000 ms): tray picture, "Stoped messages", the shield's visibility.
    void Timer2Timer();
    // Timer1 (6000 ms): the first-run question. Neither asked nor marked as asked while
    // the menu has no accounts window to open (MenuWindows::accounts unset).
    void Timer1Timer();

    // Drops: files (a URI list), "message/rfc822" data, or the shell's
    // "FileGroupDescriptor" with "FileContents". False when it carried nothing usable.
    // Dropped files are moved only when the user agrees to lose the originals (the
    // question "Get from file" asks), else copied; either way on a worker thread.
    bool DMTextTarget1Drop(const QMimeData& data);
    static bool CanDrop(const QMimeData& data);
    // The chosen files copied into the claims folder on a worker thread.
    void GetfromfileClick();
    // Files handed in are still being copied or moved.
    bool IntakeRunning() const { return !intakes_.empty(); }

    MainMenu& Menu() { return *menu_; }
    QSystemTrayIcon& Tray() { return *tray_; }
    bool TrayAvailable() const { return trayAvailable_; }
    int StateImage() const { return stateImage_; }
    QIcon StateIcon(int image) const { return stateIcons_[image]; }
    // Where a hint goes: the shield's frame, when it is shown.
    QRect ShieldRect() const { return frameGeometry(); }
    bool ShieldShown() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OpenSoftwarePage();
    void UpdateShieldVisibility();
    // Runs the file work off the UI thread; then hints at refused files and makes the
    // claims monitor run after claimsTimerMs.
    void StartIntake(std::function<ClaimIntake(const std::atomic<bool>& stop)> work,
                     int claimsTimerMs);

    MainWindowHooks hooks_;
    bool trayAvailable_;
    QLabel* gif1_ = nullptr;
    QMovie* movie_ = nullptr;
    QRegion shape_;
    MainMenu* menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QIcon stateIcons_[2];
    int stateImage_ = -1;
    QTimer timer1_;
    QTimer timer2_;
    // Dragging by hand where the window system cannot move the window itself.
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    QPoint dragOffset_;
    // Intakes running; told to stop and waited for when the window goes.
    std::vector<QThread*> intakes_;
    std::atomic<bool> stopIntakes_{false};
};

}  // namespace obx
