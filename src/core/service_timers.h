#pragma once

#include <functional>
#include <memory>

#include <QTimer>

#include "analysis/claims.h"
#include "analysis/rule_update.h"
#include "platform/net/curl_http_client.h"
#include "platform/net/curl_smtp_client.h"

namespace obx {

class TMF;

// The timers of the service conversations and their clients: the one-second timer of the
// timed rules update and the claims monitor's timer. Lives on the main thread.
class ServiceTimers {
public:
    static constexpr int kClaimsIntervalMs = 60000;

    // saveSets saves the live settings (the settings store's owner knows how).
    ServiceTimers(TMF& tmf, std::function<void()> saveSets);
    ~ServiceTimers();
    ServiceTimers(const ServiceTimers&) = delete;
    ServiceTimers& operator=(const ServiceTimers&) = delete;

    void Start();
    void Stop();

    RuleUpdater& Rules() { return *rules_; }
    // At a client login, on its session thread: the update when it is due.
    bool UpdateRulesAtLogin() { return rules_->UpdateAtLogin(); }

    // Makes the claims monitor run soon: 100 ("Send to server", a drop), 500 ("Get from
    // file") or 2000 ms (end of a preview). Any thread.
    void ShortenClaimsTimer(int ms);
    int ClaimsInterval() const { return claims_.interval(); }

    // One run of the claims monitor (normally from its timer).
    void RunClaims();

private:
    void OnSecond();
    ServiceEnv MakeEnv();

    TMF& tmf_;
    std::function<void()> saveSets_;
    CurlHttpClient http_;
    CurlSmtpClient smtp_;
    std::unique_ptr<RuleUpdater> rules_;
    std::unique_ptr<TCM> claimsMonitor_;
    QTimer second_;
    QTimer claims_;
};

}  // namespace obx
