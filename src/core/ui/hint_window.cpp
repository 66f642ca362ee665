#include "core/ui/hint_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>

#include "platform/ui/pictures.h"

namespace obx {
namespace {
constexpr double kShownDays = 5.0 / 86400.0;  // five seconds
}

HintWindow::HintWindow(SettingsAccess settings, HintPlacement placement)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::ToolTip |
                           Qt::WindowDoesNotAcceptFocus),
      settings_(std::move(settings)),
      placement_(std::move(placement)) {
    setObjectName(QStringLiteral("HNT"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);

    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("H"));
    picture_->setGeometry(0, 0, kWidth, kHeight);
    const QString file = ResourcePath(QStringLiteral("res/hint.gif"));
    const QImage first = FirstFrame(file);
    if (first.isNull()) {
        picture_->setStyleSheet(QStringLiteral("background:#fffbd6; border:1px solid #786428;"));
        shape_ = QRegion(0, 0, kWidth, kHeight);
    } else {
        auto* movie = new QMovie(file, QByteArray(), this);
        picture_->setMovie(movie);
        movie->start();
        // Once, at creation: pure red is the transparent colour of the hint picture.
        shape_ = ShapeOf(first.copy(0, 0, kWidth, kHeight), qRgb(255, 0, 0));
    }
    setMask(shape_);

    label2_ = new QLabel(this);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setGeometry(9, 17, 224, 35);
    label2_->setAlignment(Qt::AlignCenter);
    label2_->setWordWrap(true);
    label2_->setStyleSheet(QStringLiteral("color:#3c2d0a;"));

    image2_ = new QLabel(this);
    image2_->setObjectName(QStringLiteral("Image2"));
    image2_->setGeometry(217, 4, 19, 18);
    image2_->setCursor(Qt::PointingHandCursor);
    image2_->setToolTip(QStringLiteral("Close"));

    timer1_.setInterval(1000);
    connect(&timer1_, &QTimer::timeout, this, &HintWindow::Timer1Timer);
    timer1_.start();
}

QString HintWindow::Text() const {
    return label2_->text();
}

void HintWindow::ShowHint(const QString& text) {
    const TSets s = settings_.get();
    if (!s.ShowHints)
        return;
    if (s.XPStyleHints && placement_.balloon && placement_.balloon(text))
        return;
    hideTime_ = Clock::Now() + kShownDays;
    label2_->setText(text);
    if (isVisible())
        return;  // a new text only; the window stays where it is
    showing_ = true;
    move(3000, 3000);
    show();
    raise();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QRect anchor;
    int overlap = 20;
    if (s.ShowShield && placement_.shield) {
        anchor = placement_.shield();
    } else if (placement_.trayArea) {
        anchor = placement_.trayArea();
        overlap = 25;
    }
    move(anchor.left() - width() + overlap, anchor.top() - height());
    showing_ = false;
}

void HintWindow::Timer1Timer() {
    if (showing_ || !isVisible())
        return;
    if (Clock::Now() > hideTime_)
        hide();
}

void HintWindow::mousePressEvent(QMouseEvent* event) {
    // The close box hides the hint at once.
    if (image2_->geometry().contains(event->position().toPoint()))
        hide();
}

}  // namespace obx
