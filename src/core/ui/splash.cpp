/*
 * Shows a frameless, on-top splash of fixed size with an animated picture, or a styled name when
 * the picture cannot be read, centred on the primary screen. ShowForAWhile shows it, processes
 * events once so it paints, and schedules its own hide. The callback passed in runs on the first
 * show only.
 */
#include "core/ui/splash.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMovie>
#include <QScreen>
#include <QTimer>

#include "platform/ui/pictures.h"

namespace obx {

SplashWindow::SplashWindow(std::function<void()> shown)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen),
      shown_(std::move(shown)) {
    setObjectName(QStringLiteral("Title"));
    setFixedSize(kWidth, kHeight);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(0, 0, kWidth, kHeight);
    const QString file = ResourcePath(QStringLiteral("res/splash.gif"));
    // An unreadable picture falls back to the text label.
    if (!FirstFrame(file).isNull()) {
        auto* movie = new QMovie(file, QByteArray(), this);
        picture->setMovie(movie);
        movie->start();
    } else {
        // Without its picture the splash still says who is starting.
        picture->setAlignment(Qt::AlignCenter);
        picture->setText(QStringLiteral("Ombrix"));
        picture->setStyleSheet(
            QStringLiteral("background:#1c4ea0; color:white; font-size:28px; font-weight:bold; "
                           "border:2px solid #f0c43c;"));
    }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void SplashWindow::ShowForAWhile() {
    show();
    raise();
    QCoreApplication::processEvents();
    // The single-shot hide is tied to this window, so it is dropped if the window goes first.
    QTimer::singleShot(kShowMs, this, &QWidget::hide);
}

void SplashWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) {
        // The callback is moved out and the member cleared before the call, so it runs once even
        // if the window is shown again inside it.
        auto once = std::move(shown_);
        shown_ = nullptr;
        once();
    }
}

}  // namespace obx
