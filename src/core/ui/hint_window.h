#pragma once

#include <functional>

#include <QRect>
#include <QTimer>
#include <QWidget>

#include "config/settings_access.h"
#include "platform/clock.h"

class QLabel;

namespace obx {

// Where the hint window goes and how the tray shows balloons.
struct HintPlacement {
    // The shield's frame while it is shown, else an empty rectangle.
    std::function<QRect()> shield;
    // The tray's area (the icon's place, or the corner of the screen where trays live)
    // while there is a tray, else an empty rectangle.
    std::function<QRect()> trayArea;
    // A balloon at the tray icon (title, text, 5000 ms); false when the tray cannot.
    std::function<bool(const QString& text)> balloon;
};

// The hint window `THNT`: a shaped 240 x 78 picture with a two-line text, shown for five
// seconds near the shield or the tray; a new text extends the time and keeps the place.
class HintWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 78;

    HintWindow(SettingsAccess settings, HintPlacement placement);

    void ShowHint(const QString& text);
    // The text as shown: on at most kLines lines of `width` pixels in `font`, broken at
    // blanks where it can and anywhere where it must, the rest cut with "...".
    static QString FitText(const QString& text, const QFont& font, int width);
    static constexpr int kLines = 2;
    // Timer1 (1000 ms): hides the window once the clock is past the hide time.
    void Timer1Timer();
    OleDate HideTime() const { return hideTime_; }
    QString Text() const { return text_; }
    // What the text label paints, and where it sits in the window.
    QString Shown() const;
    QRect TextRect() const;
    // The shape cut from the picture (pure red is transparent).
    QRegion Shape() const { return shape_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect Anchor(const Settings& s, int* overlap) const;

    SettingsAccess settings_;
    HintPlacement placement_;
    QLabel* picture_ = nullptr;  // H
    QLabel* label2_ = nullptr;
    QLabel* image2_ = nullptr;  // the close box
    QRegion shape_;
    QString text_;
    OleDate hideTime_ = 0;
    bool showing_ = false;
    QTimer timer1_;
};

}  // namespace obx
