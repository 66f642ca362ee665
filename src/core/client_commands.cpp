// The transaction commands of a logged-in mail client, answered for the visible
// messages (renumbered from 1) and relayed to the upstream server.
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/proxy_session.h"
#include "core/session/upstream_session.h"
#include "core/session_support.h"

namespace obx {
namespace {

const char* const kInvalidNumber = "-ERR Invalid Message Number";
// A message that left the server since the login (another client deleted it).
const char* const kGone = "-ERR No such message";

// Every command but QUIT first brings the upstream connection back if it dropped; a
// failure there ends the client's connection (DELE: answered as an invalid number).
UpstreamSession& Prologue(Pop3Connection& c, const char* trace) {
    UpstreamSession& s = SessionOf(c);
    s.EnsureConnected();
    Trace(trace);
    return s;
}

std::string ListHeader(const UpstreamSession& s) {
    return "+OK " + std::to_string(s.Count()) + " messages (" + std::to_string(s.Box.Octets()) +
           " octets)";
}

std::string StatusLine(const Pop3Reply& r) {
    const std::string text = r.Text.empty() ? std::string() : r.Text.front();
    return text.empty() ? r.Code : r.Code + " " + text;
}

// Relays a multi-line upstream answer. A refusal reaches the client as it came, with
// no data to wait for.
void Relay(Pop3Connection& c, UpstreamSession& s, const std::string& command, bool plainOk) {
    if (s.SendCmd(command) != "+OK") {
        c.WriteLine(StatusLine(s.LastCmdResult));
        return;
    }
    c.WriteLine(plainOk ? std::string("+OK") : StatusLine(s.LastCmdResult));
    s.RelayData([&c](std::string_view chunk) { c.WriteRaw(chunk); });
}

}  // namespace

void ProxySession::OnStat(Pop3Connection& c) {
    UpstreamSession& s = Prologue(c, "STAT command from client");
    if (ProgramShuttingDown())
        return;
    c.WriteLine(s.StatLine);
}

void ProxySession::OnList(Pop3Connection& c, int msg) {
    UpstreamSession& s = Prologue(c, "List command from client");
    if (msg == -1) {
        Lines lines{ListHeader(s)};
        for (int i = 1; i <= s.Count(); ++i) lines.push_back(std::to_string(i) + " " + s.SizeOf(i));
        c.SendList(lines);
        return;
    }
    if (msg <= 0)
        return c.WriteLine(kInvalidNumber);
    if (s.UpstreamNumber(msg) < 0)
        return c.Close();
    c.WriteLine("+OK " + std::to_string(msg) + " " + s.SizeOf(msg));
}

void ProxySession::OnUidl(Pop3Connection& c, int msg) {
    UpstreamSession& s = Prologue(c, "UIDL command from client");
    if (ProgramShuttingDown())
        return;
    if (msg == -1) {
        Lines lines{ListHeader(s)};
        for (int i = 1; i <= s.Count(); ++i)
            lines.push_back(std::to_string(i) + " " + s.IdOf(i));
        c.SendList(lines);
        return;
    }
    if (msg <= 0)
        return c.WriteLine(kInvalidNumber);
    if (s.UpstreamNumber(msg) < 0)
        return c.Close();
    c.WriteLine("+OK " + std::to_string(msg) + " " + s.IdOf(msg));
}

void ProxySession::OnRetr(Pop3Connection& c, int msg) {
    UpstreamSession& s = Prologue(c, "RETR command from client");
    if (ProgramShuttingDown())
        return;
    if (msg <= 0)
        return c.WriteLine(kInvalidNumber);
    const int n = s.UpstreamNumber(msg);
    if (n < 0)
        return c.Close();
    if (n == 0)
        return c.WriteLine(kGone);
    Relay(c, s, "RETR " + std::to_string(n), true);
}

void ProxySession::OnTop(Pop3Connection& c, int msg, int lines) {
    UpstreamSession& s = Prologue(c, "TOP command from client");
    if (ProgramShuttingDown())
        return;
    if (msg <= 0)
        return c.WriteLine(kInvalidNumber);
    const int n = s.UpstreamNumber(msg);
    if (n < 0)
        return c.Close();
    if (n == 0)
        return c.WriteLine(kGone);
    // Streamed like RETR: "TOP n 99999999" fetches whole messages (fetchmail does).
    Relay(c, s, "TOP " + std::to_string(n) + " " + std::to_string(lines), false);
}

void ProxySession::OnDele(Pop3Connection& c, int msg) {
    UpstreamSession& s = Prologue(c, "Delete command from client");
    s.DeleteForClient(msg);
    c.WriteLine("+OK");
}

void ProxySession::OnRset(Pop3Connection& c) {
    UpstreamSession& s = Prologue(c, "RSET command from client");
    if (!s.Reset())
        return c.WriteLine(StatusLine(s.LastCmdResult));
    c.WriteLine(ListHeader(s));
}

bool ProxySession::OnQuit(Pop3Connection& c) {
    Trace("Quit command from client");
    UpstreamSession& s = SessionOf(c);
    // The client must learn when its deletions did not happen upstream.
    const bool done = s.Commit();
    if (!done)
        Trace("Upstream did not confirm QUIT");
    return done;
}

}  // namespace obx
