#pragma once

#include <functional>

#include <QWidget>

namespace obx {

// The splash window `TTitle`: 254 x 158, frameless, on top, centred, "res/splash.gif".
// `shown` runs when it is first shown (the program logs "Ombrix started" there).
class SplashWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 254;
    static constexpr int kHeight = 158;
    static constexpr int kShowMs = 1500;

    explicit SplashWindow(std::function<void()> shown);
    // Shows it, lets it paint and hides it again after kShowMs without holding the loop.
    void ShowForAWhile();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> shown_;
};

}  // namespace obx
