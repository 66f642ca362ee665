#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QThread>
#include <QTimer>

#include "analysis/claims.h"
#include "analysis/rule_update.h"
#include "platform/net/curl_http_client.h"
#include "platform/net/curl_smtp_client.h"

namespace obx {

class ProgramState;

// The service conversations (timed rules update, claims, queued answers) on a thread of
// their own with its own event loop, so no window ever waits on the service or the SMTP
// server. Created and stopped by the main thread.
class ServiceTimers {
public:
    static constexpr int kClaimsIntervalMs = 60000;

    // saveSets saves the live settings (the settings store's owner knows how).
    ServiceTimers(ProgramState& program, std::function<void()> saveSets);
    ~ServiceTimers();
    ServiceTimers(const ServiceTimers&) = delete;
    ServiceTimers& operator=(const ServiceTimers&) = delete;

    // Starts the thread and its timers.
    void Start();
    // Ends any request in progress (within a second), stops the timers and joins the
    // thread. Nothing reaches the service after it.
    void Stop();

    RuleUpdater& Rules() { return *rules_; }
    // At a client login, on its session thread: the update when it is due.
    bool UpdateRulesAtLogin() { return rules_->UpdateAtLogin(); }
    // The update asked for by the user, run on the services thread.
    void UpdateRulesNow();

    // Runs f on the services thread, after what runs there already (nothing while it is
    // not running: false). The update check and the like use it so no window waits.
    bool Post(std::function<void()> f);
    HttpClient& Http() { return http_; }

    // Makes the claims monitor run soon: 100 ("Send to server", a drop), 500 ("Get from
    // file") or 2000 ms (end of a preview). Any thread.
    void ShortenClaimsTimer(int ms);

private:
    void OnSecond();
    void RunClaims();
    ServiceEnv MakeEnv();

    ProgramState& program_;
    std::function<void()> saveSets_;
    CurlHttpClient http_;
    CurlSmtpClient smtp_;
    std::unique_ptr<RuleUpdater> rules_;
    std::unique_ptr<ClaimsMonitor> claimsMonitor_;
    QThread thread_;
    // Live on thread_, deleted when it finishes.
    QPointer<QObject> worker_;
    QPointer<QTimer> second_;
    QPointer<QTimer> claims_;
};

}  // namespace obx
