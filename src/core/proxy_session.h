#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/net/pop3_server.h"

namespace obx {

class UpstreamSession;

// The login name split into its parts: login SEPARATOR host [":" port]. The host is a
// host name or IPv4 address (letters, digits, ".", "-") or an IPv6 address in brackets,
// which host then holds without them.
struct LoginParts {
    std::string login;
    std::string host;
    int port = 110;
    bool portValid = true;    // false when the port part is not a number
    bool portInRange = true;  // false for a number outside 1 to 65535
    bool hostValid = true;  // false when the host part is none of the above
};
LoginParts SplitLogin(const std::string& userName, const std::string& separator);

// Steps of the login that other parts of the program plug in.
struct LoginHooks {
    // Before the upstream login: the rule update when one is due.
    std::function<void()> ruleUpdate;
    // After the listings: pending deletions, hidden messages and the spam check. Returns
    // the number of new messages that passed and were not on the white list. Throwing
    // ends the login and the client's connection.
    std::function<int(UpstreamSession&)> checkMailbox;
};

// What the proxy does for each mail client: the upstream login when PASS arrives, and
// the transaction commands relayed to the upstream server for the visible messages.
class ProxySession : public Pop3ServerEvents {
public:
    explicit ProxySession(LoginHooks hooks = {});

    void SetHooks(LoginHooks hooks) { hooks_ = std::move(hooks); }

    void OnConnect(Pop3Connection& c) override;
    void OnDisconnect(Pop3Connection& c) override;
    void OnCheckUser(Pop3Connection& c) override;

    void OnStat(Pop3Connection& c) override;
    void OnList(Pop3Connection& c, int msg) override;
    void OnUidl(Pop3Connection& c, int msg) override;
    void OnRetr(Pop3Connection& c, int msg) override;
    void OnTop(Pop3Connection& c, int msg, int lines) override;
    void OnDele(Pop3Connection& c, int msg) override;
    void OnRset(Pop3Connection& c) override;
    bool OnQuit(Pop3Connection& c) override;
    // Aborts every session's upstream connection, so no session waits on its server.
    void OnServerStopping() override;

    // Upstream time-out for new sessions (milliseconds).
    void SetUpstreamTimeout(int ms) { upstreamTimeoutMs_ = ms; }
    // How often a session waiting for the preview sends NOOP upstream.
    void SetPreviewKeepAlive(std::chrono::milliseconds every) { previewKeepAlive_ = every; }

private:
    LoginHooks hooks_;
    std::mutex liveMutex_;  // live_
    std::set<UpstreamSession*> live_;
    int upstreamTimeoutMs_;
    std::chrono::milliseconds previewKeepAlive_{10000};

    bool Login(Pop3Connection& c, UpstreamSession& s);
    // failure: what went wrong when no reply tells it (a time-out, a lost connection).
    void LoginFailed(Pop3Connection& c, UpstreamSession& s, const std::string& failure);
    void LoginFailed(Pop3Connection& c, UpstreamSession& s, const std::string& text,
                     const std::string& code);
    void WaitForPreview(Pop3Connection& c, UpstreamSession& s);
};

// The session record attached to a connection (created on connect).
UpstreamSession& SessionOf(Pop3Connection& c);

}  // namespace obx
