#include "core/proxy_session.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "config/settings.h"
#include "check/state_files.h"
#include "core/session/upstream_session.h"
#include "core/session_support.h"
#include "eventlog/event_log.h"
#include "platform/label_texts.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/window_port.h"
#include "review/preview_board.h"

namespace obx {
namespace {

// Label texts of the main window (a language file may change them).
std::string MF(const char* name) {
    return LabelText("MF", name);
}
const char* const kNoReply = "Can`t connect to server";

constexpr size_t kMaxRest = 255;

// A label used as a format template with one text argument.
std::string FormatTemplate(const std::string& templ, const std::string& arg) {
    const size_t at = templ.find("%s");
    if (at == std::string::npos)
        return templ;
    return templ.substr(0, at) + arg + templ.substr(at + 2);
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A field of a TAB-separated server-error line: a TAB from outside would add a field, and
// no control byte from a client or a server reaches the window or a terminal.
std::string Field(const std::string& s) {
    return ReplaceControls(s, ' ');
}

bool IsHostName(std::string_view host) {
    return !host.empty() && host.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789.-") == std::string_view::npos;
}

bool IsIpv6Text(std::string_view host) {
    return host.find(':') != std::string_view::npos &&
           host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

std::string ReplyText(const UpstreamSession& s) {
    return s.LastCmdResult.Text.empty() ? std::string() : s.LastCmdResult.Text.front();
}

// The upstream time-out of new sessions; OBX_UPSTREAM_TIMEOUT_MS changes it (slow links,
// tests of stalling servers).
int DefaultUpstreamTimeout() {
    const char* v = std::getenv("OBX_UPSTREAM_TIMEOUT_MS");
    const auto ms = v ? ParseInt(v) : std::nullopt;
    return ms && *ms >= 100 ? *ms : 60000;
}

// A waiting session as the preview board sees it: the session's own connection and lists.
class WaitingSession final : public PreviewSession {
public:
    WaitingSession(Pop3Connection& c, UpstreamSession& s) : c_(c), s_(s) {}

    Lines Top(int number, int lines) override {
        return s_.GetResult("top " + std::to_string(number) + " " + std::to_string(lines));
    }

    bool Delete(int number) override {
        MailRecord* record = s_.Box.ByNumber(number);
        if (!record || !record->shown)
            return false;
        try {
            s_.DeleteAtLogin(number);
        } catch (const Pop3Error& e) {
            Trace(std::string("Preview delete refused: ") + e.what());
            return false;
        }
        s_.Box.Hide(*record, MessageState::Gone);
        return true;
    }

    void Noop() override { s_.SendCmd("noop"); }
    bool ClientGone() override { return c_.PeerGone(); }

private:
    Pop3Connection& c_;
    UpstreamSession& s_;
};

// The passed messages whose senders are not on the white list, copied for the window.
PreviewBatch PreviewBatchOf(const UpstreamSession& s) {
    PreviewBatch batch;
    batch.account = s.Username;
    for (const MailRecord& r : s.Box.Records()) {
        if (r.shown && r.number > 0 && r.state == MessageState::Passed && r.header.Subject == "!!!")
            batch.messages.push_back(PreviewMessage{r.number, r.id, r.size, r.header.HeaderLines()});
    }
    return batch;
}

}  // namespace

LoginParts SplitLogin(const std::string& userName, const std::string& separator) {
    LoginParts parts;
    std::string rest;
    const size_t at = separator.empty() ? std::string::npos : userName.find(separator);
    if (at == std::string::npos) {
        rest = userName;  // no separator: an empty mailbox login
    } else {
        parts.login = userName.substr(0, at);
        rest = userName.substr(at + separator.size());
    }
    if (rest.size() > kMaxRest)
        rest.resize(kMaxRest);
    size_t colon;
    if (rest.starts_with('[')) {
        // An IPv6 address holds colons of its own: the port comes after the "]".
        const size_t close = rest.find(']');
        parts.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        parts.hostValid = close != std::string::npos && IsIpv6Text(parts.host);
        colon = close == std::string::npos ? std::string::npos : close + 1;
        if (colon < rest.size() && rest[colon] != ':')
            parts.hostValid = false;
        if (colon >= rest.size() || !parts.hostValid)
            return parts;
    } else {
        colon = rest.find(':');
        parts.host = rest.substr(0, colon);
        parts.hostValid = IsHostName(parts.host);
        if (colon == std::string::npos)
            return parts;
    }
    const std::string port = rest.substr(colon + 1);
    parts.portValid = !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
    if (parts.portValid) {
        const size_t digits = port.find_first_not_of('0');
        const bool small = digits == std::string::npos || port.size() - digits <= 5;
        const int value = small ? std::stoi(port) : 0;
        parts.portInRange = small && value >= 1 && value <= 65535;
        if (parts.portInRange)
            parts.port = value;
    }
    return parts;
}

UpstreamSession& SessionOf(Pop3Connection& c) {
    if (!c.session)
        throw std::logic_error("No session on this connection");
    return *static_cast<UpstreamSession*>(c.session.get());
}

ProxySession::ProxySession(LoginHooks hooks)
    : hooks_(std::move(hooks)), upstreamTimeoutMs_(DefaultUpstreamTimeout()) {}

void ProxySession::OnConnect(Pop3Connection& c) {
    Trace("----------START SESSION---------");
    auto session = std::make_shared<UpstreamSession>();
    session->SetTimeout(upstreamTimeoutMs_);
    {
        std::lock_guard lock(liveMutex_);
        live_.insert(session.get());
    }
    c.session = std::move(session);
}

void ProxySession::OnDisconnect(Pop3Connection& c) {
    Trace("----------END SESSION---------");
    // A client gone without QUIT: close upstream without QUIT, so nothing it marked
    // for deletion is deleted.
    if (c.session) {
        UpstreamSession& s = SessionOf(c);
        {
            std::lock_guard lock(liveMutex_);
            live_.erase(&s);
        }
        s.Close();
    }
}

void ProxySession::OnServerStopping() {
    std::lock_guard lock(liveMutex_);
    for (UpstreamSession* s : live_)
        s->Abort();
}

void ProxySession::OnCheckUser(Pop3Connection& c) {
    UpstreamSession& s = SessionOf(c);
    Trace("CheckUser");
    if (hooks_.ruleUpdate) {
        try {
            hooks_.ruleUpdate();
        } catch (const std::exception& e) {
            Trace(std::string("Rule update failed: ") + e.what());
        }
    }
    try {
        if (Login(c, s))
            c.loggedIn = true;
    } catch (const std::exception& e) {
        // A bad port or a failure after the upstream login (listings, check): the error
        // leaves the event, so the server drops the client without an answer to PASS.
        Trace(std::string("Login aborted: ") + e.what());
        c.loggedIn = false;
        throw;
    }
    if (!c.loggedIn)
        return;
    Trace("Proxy state to `trans`");
    Trace("Redirect to client");
    Windows().ShowHint(MF("Redir"));
}

bool ProxySession::Login(Pop3Connection& c, UpstreamSession& s) {
    const Settings sets = CurrentSets();
    const LoginParts parts = SplitLogin(c.userName, sets.LogSeparator);
    if (!parts.hostValid) {
        // Refused before any connection: whatever the text holds never reaches a server,
        // the log or the server errors.
        Trace("Login refused: the server part is not a host name");
        c.Close();
        return false;
    }
    if (!parts.portValid)
        throw std::runtime_error("Port is not a number");
    if (!parts.portInRange) {
        // A number, but no port: the client is told why rather than left guessing.
        Trace("Login refused: the port is out of range");
        c.loginError = "Port out of range (1 to 65535)";
        c.Close();
        return false;
    }
    s.Host = parts.host;
    s.Port = parts.port;
    s.Username = parts.login;
    s.Password = c.password;

    const std::string connecting = FormatTemplate(MF("Connecting"), parts.host);
    Windows().ShowHint(connecting);
    Log(EventKind::Pop3Connect, connecting);
    // The password never goes into the trace.
    Trace("Try connect to " + parts.host + " login " + parts.login + " pass ******");
    {
        std::string failure;
        try {
            s.Connect();
        } catch (const Pop3Error& e) {
            Trace(std::string("Upstream login failed: ") + e.what());
            failure = e.what();
        }
        if (!s.Connected()) {
            LoginFailed(c, s, failure);
            return false;
        }
    }
    Trace("Connected");
    if (ProgramShuttingDown())
        return false;

    Windows().ShowHint(MF("GetList"));
    // A mailbox whose listing cannot be read is not shown as an empty one: the login
    // fails like any other upstream failure.
    try {
        s.LoadListings();
    } catch (const Pop3Error& e) {
        Trace(std::string("Listing failed: ") + e.what());
        const bool refused = s.LastCmdResult.NumericCode == 2;
        LoginFailed(c, s, refused ? ReplyText(s) : e.what(), refused ? s.LastCmdResult.Code : "");
        return false;
    }

    const int passed = hooks_.checkMailbox ? hooks_.checkMailbox(s) : 0;
    // A connection lost meanwhile (the check gives up one that sent a poison header)
    // comes back before the preview and before the client sees any number, so what has
    // left the server since the listing is not shown at all.
    const auto reconnect = [&s] {
        try {
            s.EnsureConnected();
        } catch (const Pop3Error& e) {
            Trace(std::string("Reconnect failed: ") + e.what());
        }
    };
    if (passed > 0 && sets.PreviewMessages) {
        reconnect();
        WaitForPreview(c, s);
    }
    s.ReleaseHeaders();  // only the check and the preview read them
    reconnect();
    s.DropGone();
    s.StatLine = s.Box.StatLine();
    return true;
}

void ProxySession::LoginFailed(Pop3Connection& c, UpstreamSession& s, const std::string& failure) {
    if (!s.TlsError().empty())
        return LoginFailed(c, s, s.TlsError(), "");
    if (s.LastCmdResult.NumericCode == 0)
        return LoginFailed(c, s, kNoReply, "");
    // The last reply welcomed the step before: the failed one got none at all.
    if (s.LastCmdResult.NumericCode == 1)
        return LoginFailed(c, s, failure.empty() ? std::string(kNoReply) : failure, "");
    LoginFailed(c, s, ReplyText(s), s.LastCmdResult.Code);
}

void ProxySession::LoginFailed(Pop3Connection& c, UpstreamSession& s, const std::string& text,
                               const std::string& code) {
    Windows().AddServerError(FormatLongTime(Clock::Now()) + "\t" + Field(s.Host) + "\t" +
                             Field(s.Username) + "\t" + Trim(Field(text)) +
                             "\tCode:" + Field(code));
    Log(EventKind::ConnectError, MF("CantConnect") + s.Host);
    Trace("Connection error try to disconnect");
    c.Close();
}

void ProxySession::WaitForPreview(Pop3Connection& c, UpstreamSession& s) {
    PreviewBoard* board = PreviewBoardOfProgram();
    if (!board || !Windows().CanPreview())
        return;
    PreviewBatch batch = PreviewBatchOf(s);
    s.ReleaseHeaders();  // the batch has them: not held twice while the user looks
    if (batch.messages.empty())
        return;  // every passed message came from the white list
    batch.slot = board->Open();
    if (!Windows().AppendBox(batch)) {
        board->Cancel(batch.slot);
        return;
    }
    WaitingSession waiting(c, s);
    const auto end = board->Wait(batch.slot, waiting, previewKeepAlive_);
    if (end == PreviewBoard::WaitEnd::ClientGone)
        throw std::runtime_error("The client left during the preview");
}

}  // namespace obx
