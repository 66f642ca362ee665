/*
 * Places top-level widgets within a screen's available area, allowing for the frame the window
 * system adds. RoomOnScreen and KeepWithinScreen both rely on FrameOf, which may create the native
 * window early so that frame margins are known before showing.
 */
#include "platform/ui/window_placement.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace obx {

void CentreOnScreen(QWidget& window) {
    // Without a primary screen, the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

namespace {

const QScreen* ScreenOf(const QWidget& window) {
    return window.screen() ? window.screen() : QGuiApplication::primaryScreen();
}

// The frame the window system adds: known once the window exists there, where the
// window system tells it before the window is shown.
QMargins FrameOf(QWidget& window) {
    // winId forces the native window into existence, so windowHandle becomes available.
    if (!window.windowHandle())
        window.winId();
    return window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
}

}  // namespace

QSize RoomOnScreen(QWidget& window) {
    const QScreen* screen = ScreenOf(window);
    // No screen means no limit: QWIDGETSIZE_MAX in both directions.
    if (!screen)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    const QRect free = screen->availableGeometry();
    const QMargins m = FrameOf(window);
    // Each side is at least 1, so a frame as large as the screen still leaves a positive size.
    return {std::max(1, free.width() - m.left() - m.right()),
            std::max(1, free.height() - m.top() - m.bottom())};
}

void KeepWithinScreen(QWidget& window) {
    const QScreen* screen = ScreenOf(window);
    if (!screen || !window.isWindow())
        return;
    const QSize most = RoomOnScreen(window);
    if (window.width() > most.width() || window.height() > most.height())
        window.resize(window.size().boundedTo(most));
    const QRect free = screen->availableGeometry();
    const QRect outer = window.geometry().marginsAdded(FrameOf(window));
    // The upper bound keeps the frame's right edge inside the free area. The max with free.left
    // pins a too-wide window to the left. For example, with free 0..1919, outer width 800 and x
    // 1500, clamp(1500, 0, 1120) gives 1120.
    const int x = std::clamp(outer.left(), free.left(),
                             std::max(free.left(), free.right() + 1 - outer.width()));
    const int y = std::clamp(outer.top(), free.top(),
                             std::max(free.top(), free.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != outer.topLeft())
        window.move(x, y);
}

void BringToFront(QWidget& window) {
    window.show();
    // Only the minimised bit is cleared, so a maximised window stays maximised.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
}

}  // namespace obx
