/*
 * Runs the login-time mailbox check of a proxy session. It adapts the session's UpstreamSession to
 * the CheckUpstream interface that the check talks to. CheckMailbox gathers the account's files
 * and a fresh check environment from the main program state, then passes them with the adapter to
 * RunLoginCheck.
 */
#include "app/session_check.h"

#include <stdexcept>

#include "app/main_env.h"
#include "check/spam_check.h"
#include "core/session/upstream_session.h"
#include "core/session_support.h"
#include "core/program_state.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

// The check's upstream commands on the session's own connection.
class SessionUpstream : public CheckUpstream {
public:
    explicit SessionUpstream(UpstreamSession& s) : s_(s) {}
    void EnsureConnected() override { s_.EnsureConnected(); }
    // A failed CAPA is traced and treated as no pipelining, so the Pop3Error does not end the
    // check.
    bool Pipelining() override {
        try {
            return s_.Pipelining();
        } catch (const Pop3Error& e) {
            Trace(std::string("CAPA failed: ") + e.what());
            return false;
        }
    }
    void Send(const std::vector<std::string>& commands) override { s_.SendCommands(commands); }
    std::string ReadStatus() override { return s_.ReadStatusLine(); }
    Lines ReadTop(int n) override {
        // The session reports through cut whether the header was truncated. n is used only in the
        // trace text.
        bool cut = false;
        Lines header = s_.ReadHeader(&cut);
        if (cut)
            Trace("Header of message " + std::to_string(n) + " cut to what fits");
        return header;
    }
    std::string ReadTopBlock(int n) override {
        bool cut = false;
        std::string header = s_.ReadHeaderBlock(&cut);
        if (cut)
            Trace("Header of message " + std::to_string(n) + " cut to what fits");
        return header;
    }
    bool Live() override { return s_.Live(); }
    void Close() override { s_.Close(); }
    void Noop() override { s_.SendCmd("noop"); }
    void Dele(const std::string& number) override {
        // The check passes message numbers as text, and anything ParseInt rejects throws
        // runtime_error.
        const auto n = ParseInt(number);
        if (!n) {
            throw std::runtime_error("Not a message number: " + number);
        }
        s_.DeleteAtLogin(*n);
    }

private:
    UpstreamSession& s_;
};

}  // namespace

int CheckMailbox(UpstreamSession& s) {
    ProgramState* program = MainState();
    // With no main state, as before SetMainState or after it is cleared, nothing is checked and
    // zero new messages are reported.
    if (!program) {
        return 0;
    }
    const AccountFiles files(program->DataFolder(), s.Host, s.Username, s.Port);
    SessionUpstream upstream(s);
    CheckEnv env = MainCheckEnv(*program);
    int n = 0;
    // A false result becomes an exception, so the login ends without an answer. Otherwise n holds
    // the count RunLoginCheck set.
    if (!RunLoginCheck(s.Box, upstream, files, env, n)) {
        throw std::runtime_error("Shutting down");
    }
    return n;
}

}  // namespace obx
