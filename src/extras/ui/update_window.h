#pragma once

#include <functional>
#include <optional>

#include <QTimer>
#include <QWidget>

#include "config/settings_access.h"
#include "extras/update_check.h"

namespace obx {

struct UpdateCheckHooks {
    SettingsAccess settings;
    // Runs the check off the UI thread and hands its result back on it; false when it
    // could not be started (done is then never called).
    std::function<bool(std::function<std::optional<Announcement>()> check,
                       std::function<void(std::optional<Announcement>)> done)>
        runOffUi;
    // The check itself (the service request when due; nothing without a service address).
    std::function<std::optional<Announcement>(const Settings&, const std::string& language)> check;
    std::function<void(const QString&)> openUrl;
    std::function<double()> now;  // the clock, as an OLE date
};

// `TCA`, "Online update": checks 5 s after start and then hourly, and shows a build on
// offer. Only its buttons move LastCheckUpdate on (in the live settings).
class UpdateWindow final : public QWidget {
    Q_OBJECT
public:
    explicit UpdateWindow(UpdateCheckHooks hooks, QWidget* parent = nullptr);

    void StartChecking();
    void Timer1Timer();
    void Show(const Announcement& a);
    void BNowClick();
    void BLaterClick();
    void LVisitsiteClick();
    QTimer& Timer() { return timer1_; }

private:
    UpdateCheckHooks hooks_;
    QTimer timer1_;
    bool checking_ = false;
};

}  // namespace obx
