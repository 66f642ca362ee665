/*
 * Shows a shaped, always-on-top hint popup that never takes focus, with its text fitted to two
 * lines over an animated picture. ShowHint reads the settings on every call. When XP-style hints
 * are on it hands the text to the tray balloon. Otherwise it sets the hide time five seconds ahead
 * and, only if the window is hidden, shows it and places it above its anchor, clamped onto a
 * screen. A one-second timer hides the window once the clock passes the hide time, and a click on
 * the close box hides it at once.
 */
#include "core/ui/hint_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QScreen>
#include <QTextLayout>

#include "core/ui/main_window.h"
#include "platform/ui/pictures.h"

namespace obx {
namespace {
// Clock times are counted in days, so five seconds is 5 of the 86400 seconds in a day.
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
    // Without a readable picture the window becomes a plain coloured rectangle with a full
    // rectangular mask.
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
    // Hints carry host names and service texts: plain text, broken into lines by FitText.
    label2_->setTextFormat(Qt::PlainText);
    label2_->setWordWrap(false);
    label2_->setStyleSheet(QStringLiteral("color:#3c2d0a;"));

    image2_ = new QLabel(this);
    image2_->setObjectName(QStringLiteral("Image2"));
    image2_->setGeometry(217, 4, 19, 18);
    image2_->setCursor(Qt::PointingHandCursor);
    image2_->setToolTip(QStringLiteral("Close"));

    // Because the check runs once a second, a hint stays visible for between five and six seconds
    // after its last text.
    timer1_.setInterval(1000);
    connect(&timer1_, &QTimer::timeout, this, &HintWindow::Timer1Timer);
    timer1_.start();
}

QString HintWindow::FitText(const QString& text, const QFont& font, int width) {
    // Line breaks and tabs become blanks, so only the layout decides where lines break.
    QString flat = text;
    for (QChar& c : flat) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int lastStart = 0;
    bool rest = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line beyond kLines means text remains that does not fit: stop, and mark the last kept
        // line to be cut.
        if (lines.size() == kLines) {
            rest = true;
            break;
        }
        line.setLineWidth(width);
        // Remembers where the last kept line starts, so the cut text below runs from there to the
        // very end.
        lastStart = line.textStart();
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Example: text worth three lines keeps line one, and line two becomes everything from its
    // start onward, elided to the width with an ellipsis at the right.
    if (rest)
        lines.last() = QFontMetrics(font).elidedText(flat.mid(lastStart).trimmed(),
                                                     Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

QString HintWindow::Shown() const {
    return label2_->text();
}

QRect HintWindow::TextRect() const {
    return label2_->geometry();
}

void HintWindow::ShowHint(const QString& text) {
    const Settings s = settings_.get();
    if (!s.ShowHints)
        return;
    // A balloon that succeeds replaces the window. A false return falls through to the window.
    if (s.XPStyleHints && placement_.balloon && placement_.balloon(text))
        return;
    // Set before the visibility check, so a new text arriving while the window is shown still
    // extends its time.
    hideTime_ = Clock::Now() + kShownDays;
    text_ = text;
    label2_->setText(FitText(text, label2_->font(), label2_->width()));
    if (isVisible())
        return;  // a new text only; the window stays where it is
    showing_ = true;
    // Shown off screen first so its size settles before placing. showing_ keeps the timer from
    // hiding it while events are processed.
    move(3000, 3000);
    show();
    raise();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    int overlap = 20;
    const QRect anchor = Anchor(s, &overlap);
    // Whole on a screen, however near its edge the anchor is.
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
    // The right edge sits overlap pixels past the anchor's left edge, and the bottom edge sits on
    // the anchor's top. Example: anchor at (1000, 700) with overlap 20 puts the 240 x 78 window at
    // (780, 622) before clamping.
    move(ClampOntoScreen(QPoint(anchor.left() - width() + overlap, anchor.top() - height()),
                         size(), screens));
    showing_ = false;
}

QRect HintWindow::Anchor(const Settings& s, int* overlap) const {
    const QRect shield = placement_.shield ? placement_.shield() : QRect();
    const QRect tray = placement_.trayArea ? placement_.trayArea() : QRect();
    // Above whichever of the two the user sees: the shield while it is on and shown,
    // else the tray; a desktop without a tray keeps the shield shown.
    *overlap = 20;
    if (s.ShowShield && !shield.isEmpty())
        return shield;
    // A tray anchor takes 25 pixels of overlap, against 20 for the shield.
    if (!tray.isEmpty()) {
        *overlap = 25;
        return tray;
    }
    if (!shield.isEmpty())
        return shield;
    // Neither: the corner where trays live.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 1024 x 768 area is assumed.
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    *overlap = 25;
    // A 24 x 24 square just below the free area's bottom-right corner. With a 1024 x 768 area it
    // is at (999, 768), so the hint lands above the lower right of the screen.
    return QRect(free.right() - 24, free.bottom() + 1, 24, 24);
}

void HintWindow::Timer1Timer() {
    // Skips while ShowHint is still placing the window, and when nothing is shown.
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
