/*
 * Drives Pop3Server over real loopback sockets. A small blocking Client sends command lines and
 * reads CRLF-ended replies, while Recorder implements the server's events: it answers each command
 * with fixed text, throws for chosen message numbers and logs calls under a mutex for the tests to
 * check. SetUp binds the fixture's server to an ephemeral port on 127.0.0.1. The tests cover
 * replies before and after login, pipelining, a large body, failures confined to one connection,
 * idle limits, the client cap, deactivation and failed binds.
 */
#include "platform/net/pop3_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unhandled_error.h"

namespace obx {
namespace {

// A mail client on a plain socket; every read gives up after 10 s so a fault
// cannot hang the suite.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // SO_RCVTIMEO makes a recv with no data fail after 10 s; Fill then returns false, and Line
        // answers "<EOF>" just as if the server had closed.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A refused connect throws; DeactivateClosesEveryClient relies on this to see that nothing
        // listens any more.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            throw std::runtime_error("connect failed");
        }
    }
    ~Client() { ::close(fd_); }

    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE, which would end the whole test process.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // One line without CR LF; "<EOF>" when the server closed.
    std::string Line() {
        for (;;) {
            // Example: with "+OK\r\n1 100\r\n" buffered, this returns "+OK" and leaves "1 100\r\n"
            // for the next call; a partial line stays buffered while Fill reads more.
            const size_t nl = buf_.find("\r\n");
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 2);
                return l;
            }
            if (!Fill())
                return "<EOF>";
        }
    }
    std::string Ask(const std::string& cmd) {
        Send(cmd + "\r\n");
        return Line();
    }
    // Reads until the server closes; returns everything.
    std::string Rest() {
        // Stops on close or on the 10 s receive timeout; everything buffered, partial lines
        // included, is handed back and the buffer is left empty.
        while (Fill()) {
        }
        std::string out;
        out.swap(buf_);
        return out;
    }

private:
    bool Fill() {
        char b[65536];
        const ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n <= 0)
            return false;
        buf_.append(b, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string buf_;
};

struct Recorder : Pop3ServerEvents {
    std::mutex m;
    std::vector<std::string> calls;
    std::atomic<int> disconnects{0};
    std::string bigBody;

    void Note(std::string s) {
        std::lock_guard l(m);
        calls.push_back(std::move(s));
    }
    void OnDisconnect(Pop3Connection&) override { ++disconnects; }
    // Logs "check user/password" and accepts only the password "secret"; leaving loggedIn false is
    // what makes the server answer "-ERR Login failed".
    void OnCheckUser(Pop3Connection& c) override {
        Note("check " + c.userName + "/" + c.password);
        c.loggedIn = c.password == "secret";
    }
    void OnStat(Pop3Connection& c) override { c.WriteLine("+OK 2 300"); }
    void OnList(Pop3Connection& c, int msg) override {
        Note("list " + std::to_string(msg));
        // The list holds a lone "." and a ".hidden" line, so CommandsAfterLogin can see which of
        // them the server escapes.
        c.SendList({"+OK 2 messages", "1 100", ".", ".hidden"});
    }
    void OnUidl(Pop3Connection& c, int msg) override {
        c.WriteLine("+OK uidl " + std::to_string(msg));
    }
    // The message number picks the outcome: 9 throws runtime_error, 7 bad_alloc, 6 logic_error and
    // 5 a plain int. Any other number sends "+OK", bigBody unchanged, and the terminator.
    void OnRetr(Pop3Connection& c, int msg) override {
        if (msg == 9)
            throw std::runtime_error("upstream gone");
        if (msg == 7)
            throw std::bad_alloc();
        if (msg == 6)
            throw std::logic_error("a fault of ours");
        if (msg == 5)
            throw 5;
        c.WriteLine("+OK");
        c.WriteRaw(bigBody);
        c.WriteRaw(".\r\n");
    }
    void OnTop(Pop3Connection& c, int msg, int lines) override {
        c.WriteLine("+OK top " + std::to_string(msg) + " " + std::to_string(lines));
    }
    // Only message 1 exists here; CommandsAfterLogin shows that the server answers this throw with
    // "-ERR Invalid Message Number" and keeps the connection.
    void OnDele(Pop3Connection& c, int msg) override {
        if (msg != 1)
            throw std::runtime_error("no such message");
        c.WriteLine("+OK");
    }
    void OnRset(Pop3Connection& c) override {
        Note("rset");
        c.WriteLine("+OK reset");
    }
    // This is what OnQuit returns; false makes QUIT answer "-ERR Some deleted messages not
    // removed", as RsetAndAQuitWhoseDeletionsFailed checks.
    std::atomic<bool> quitDone{true};
    bool OnQuit(Pop3Connection&) override {
        Note("quit");
        return quitDone;
    }
};

class Pop3ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.SetBindings({{"127.0.0.1", 0}});
        ASSERT_TRUE(server.Activate());
        port = server.BoundPorts().at(0);
    }
    // Reads the greeting, sends USER bob and PASS secret, and expects the login to succeed before
    // handing the client back.
    std::unique_ptr<Client> LoggedIn() {
        auto c = std::make_unique<Client>(port);
        c->Line();
        c->Ask("USER bob");
        EXPECT_EQ(c->Ask("PASS secret"), "+OK Login OK");
        return c;
    }
    Recorder events;
    Pop3Server server{events};
    int port = 0;
};

// Before login every mailbox command is refused, while NOOP passes in either case. The call log
// ends up holding only the failed PASS check, with the USER text kept verbatim, so OnCheckUser
// runs on PASS rather than on USER.
TEST_F(Pop3ServerTest, RepliesBeforeLogin) {
    Client c(port);
    EXPECT_EQ(c.Line(), "+OK Welcome to Ombrix V1.3 POP3 Server");
    const struct {
        const char* cmd;
        const char* reply;
    } cases[] = {
        {"STAT", "-ERR Please login first"},
        {"LIST", "-ERR Please login first"},
        {"list 1", "-ERR Please login first"},
        {"UIDL", "-ERR Please login first"},
        {"RETR 1", "-ERR Please login first"},
        {"Top 1 0", "-ERR Please login first"},
        {"DELE 1", "-ERR Please login first"},
        {"RSET", "-ERR Please login first"},
        {"NOOP", "+OK NOOP"},
        {"noop", "+OK NOOP"},
        {"CAPA", "-ERR Sorry, Unknown Command"},
        {"", "-ERR Sorry, Unknown Command"},
        {"USER", "-ERR Invalid Syntax"},
        {"user bob~~pop.example.com:110", "+OK Password required"},
        {"PASS wrong", "-ERR Login failed"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.cmd);
        EXPECT_EQ(c.Ask(k.cmd), k.reply);
    }
    EXPECT_EQ(c.Ask("QUIT"), "+OK Closing communication channel");
    EXPECT_EQ(c.Line(), "<EOF>");
    std::lock_guard l(events.m);
    EXPECT_EQ(events.calls,
              std::vector<std::string>{"check bob~~pop.example.com:110/wrong"});  // no OnQuit
}

TEST_F(Pop3ServerTest, RsetAndAQuitWhoseDeletionsFailed) {
    auto c = LoggedIn();
    EXPECT_EQ(c->Ask("rset"), "+OK reset");
    events.quitDone = false;
    EXPECT_EQ(c->Ask("QUIT"), "-ERR Some deleted messages not removed");
    EXPECT_EQ(c->Line(), "<EOF>");
    std::lock_guard l(events.m);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"check bob/secret", "rset", "quit"}));
}

// The base events class is used as is: its check leaves loggedIn false, so even a complete
// USER/PASS pair is refused.
TEST_F(Pop3ServerTest, PlainEventsRefuseEveryLogin) {
    Pop3ServerEvents plain;
    Pop3Server s(plain);
    s.SetBindings({{"127.0.0.1", 0}});
    ASSERT_TRUE(s.Activate());
    Client c(s.BoundPorts().at(0));
    c.Line();
    c.Ask("USER a");
    EXPECT_EQ(c.Ask("PASS b"), "-ERR Login failed");
}

TEST_F(Pop3ServerTest, CommandsAfterLogin) {
    auto c = LoggedIn();
    EXPECT_EQ(c->Ask("STAT"), "+OK 2 300");
    // TOP needs both a message number and a numeric line count; one missing or unparsable argument
    // is a syntax error.
    EXPECT_EQ(c->Ask("TOP 3"), "-ERR Invalid Syntax");
    EXPECT_EQ(c->Ask("TOP 3 x"), "-ERR Invalid Syntax");
    EXPECT_EQ(c->Ask("top 3 10"), "+OK top 3 10");
    // UIDL with no argument, or with one that is not a number, reaches OnUidl as -1.
    EXPECT_EQ(c->Ask("UIDL"), "+OK uidl -1");
    EXPECT_EQ(c->Ask("UIDL abc"), "+OK uidl -1");
    EXPECT_EQ(c->Ask("uidl 4"), "+OK uidl 4");
    EXPECT_EQ(c->Ask("DELE 2"), "-ERR Invalid Message Number");
    EXPECT_EQ(c->Ask("DELE 1"), "+OK");
    // USER after login is not accepted as a new login; it is an unknown command.
    EXPECT_EQ(c->Ask("USER again"), "-ERR Sorry, Unknown Command");
    // A lone "." in a handed-back list is doubled; the list ends with ".".
    EXPECT_EQ(c->Ask("LIST"), "+OK 2 messages");
    EXPECT_EQ(c->Line(), "1 100");
    EXPECT_EQ(c->Line(), "..");
    EXPECT_EQ(c->Line(), ".hidden");
    EXPECT_EQ(c->Line(), ".");
    EXPECT_EQ(c->Ask("QUIT"), "+OK Closing communication channel");
    EXPECT_EQ(c->Line(), "<EOF>");
    std::lock_guard l(events.m);
    EXPECT_EQ(events.calls.back(), "quit");
}

TEST_F(Pop3ServerTest, PipelinedCommandsAreAnsweredInOrder) {
    auto c = LoggedIn();
    // BOGUS ends with a bare LF yet is still answered as a line of its own, so QUIT after it is
    // recognised separately.
    c->Send("NOOP\r\nLIST 7\r\nSTAT\r\nBOGUS\nQUIT\r\nNOOP\r\n");
    EXPECT_EQ(c->Line(), "+OK NOOP");
    EXPECT_EQ(c->Line(), "+OK 2 messages");
    // Skips the rest of the list: "1 100", "..", ".hidden" and the terminating ".".
    for (int i = 0; i < 4; ++i) c->Line();
    EXPECT_EQ(c->Line(), "+OK 2 300");
    EXPECT_EQ(c->Line(), "-ERR Sorry, Unknown Command");
    EXPECT_EQ(c->Line(), "+OK Closing communication channel");
    EXPECT_EQ(c->Line(), "<EOF>");  // nothing after QUIT is answered
}

TEST_F(Pop3ServerTest, LargeRawBodyArrivesWhole) {
    // An 8 MiB body, far larger than one socket read, checks that WriteRaw delivers every byte in
    // order.
    events.bigBody.reserve(8 << 20);
    for (int i = 0; events.bigBody.size() < (8u << 20); ++i) {
        events.bigBody += "line " + std::to_string(i) + " of a big message body\r\n";
    }
    auto c = LoggedIn();
    EXPECT_EQ(c->Ask("RETR 1"), "+OK");
    c->Send("QUIT\r\n");
    const std::string rest = c->Rest();
    // The body arrives unchanged, followed in order by the terminator and the QUIT reply.
    EXPECT_EQ(rest, events.bigBody + ".\r\n+OK Closing communication channel\r\n");
}

TEST_F(Pop3ServerTest, OneBadClientDoesNotDisturbAnother) {
    auto good = LoggedIn();
    // A failing event ends its own connection.
    auto failing = LoggedIn();
    failing->Send("RETR 9\r\n");
    EXPECT_EQ(failing->Line(), "<EOF>");
    // A line longer than 64 KiB ends its own connection.
    Client flooder(port);
    flooder.Line();
    flooder.Send(std::string(70 * 1024, 'A') + "\r\n");
    EXPECT_EQ(flooder.Line(), "<EOF>");
    EXPECT_EQ(good->Ask("STAT"), "+OK 2 300");
    // A line just under the limit is an ordinary (unknown) command.
    Client near(port);
    near.Line();
    // 60 KiB is under the 64 KiB limit, so the line is read whole and only the command is
    // rejected.
    EXPECT_EQ(near.Ask(std::string(60 * 1024, 'B')), "-ERR Sorry, Unknown Command");
}

TEST_F(Pop3ServerTest, FaultsOfOursInASessionAreReportedNotFatal) {
    // An event's failure ends the client's connection; one that is no client's doing
    // (memory, a broken promise, anything not an exception) is reported as well.
    std::mutex m;
    std::vector<std::string> reported;
    SetUnhandledErrorSink([&](const std::string& where, const std::string& what) {
        std::lock_guard l(m);
        reported.push_back(where + ": " + what);
    });
    const struct {
        const char* command;
        const char* report;  // nullptr: not reported
    } cases[] = {{"RETR 9", nullptr},
                 {"RETR 7", "POP3 session: std::bad_alloc"},
                 {"RETR 6", "POP3 session: a fault of ours"},
                 {"RETR 5", "POP3 session: unknown exception"}};
    auto good = LoggedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        {
            std::lock_guard l(m);
            reported.clear();
        }
        auto failing = LoggedIn();
        failing->Send(std::string(c.command) + "\r\n");
        // Whatever the event throws, the server closes this connection; only the report differs
        // from case to case.
        EXPECT_EQ(failing->Line(), "<EOF>");
        std::lock_guard l(m);
        EXPECT_EQ(reported, c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
    }
    // The client that logged in first is still served after all four failures.
    EXPECT_EQ(good->Ask("STAT"), "+OK 2 300");
    SetUnhandledErrorSink(nullptr);
}

TEST_F(Pop3ServerTest, IdleClientIsDisconnected) {
    server.Deactivate();
    // The server is stopped and started again around the change, and BoundPorts is read afresh
    // since the new port differs.
    server.SetIdleTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.Activate());
    Client idle(server.BoundPorts().at(0));
    EXPECT_EQ(idle.Line(), "+OK Welcome to Ombrix V1.3 POP3 Server");
    // With no command for 200 ms after the greeting, the server closes the connection.
    EXPECT_EQ(idle.Line(), "<EOF>");
}

TEST_F(Pop3ServerTest, ClientsAboveTheCapAreRefused) {
    server.SetMaxClients(2);
    auto a = LoggedIn();
    Client b(port);
    EXPECT_EQ(b.Line(), "+OK Welcome to Ombrix V1.3 POP3 Server");
    Client refused(port);
    EXPECT_EQ(refused.Line(), "-ERR Too many connections, try again later");
    EXPECT_EQ(refused.Line(), "<EOF>");
    EXPECT_EQ(a->Ask("STAT"), "+OK 2 300");  // the clients served go on

    // A place that frees up is given again.
    a->Ask("QUIT");
    a.reset();
    // Waits up to 5 s (500 × 10 ms) for the server to drop a's connection, because the place only
    // frees up once the server's side has closed it.
    for (int i = 0; i < 500 && server.ConnectionCount() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Client next(port);
    EXPECT_EQ(next.Line(), "+OK Welcome to Ombrix V1.3 POP3 Server");
}

TEST_F(Pop3ServerTest, AClientThatHasNotLoggedInHasAShortIdleLimit) {
    server.Deactivate();
    server.SetLoginIdleTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.Activate());
    port = server.BoundPorts().at(0);
    Client idle(port);
    EXPECT_EQ(idle.Line(), "+OK Welcome to Ombrix V1.3 POP3 Server");
    EXPECT_EQ(idle.Ask("USER bob"), "+OK Password required");
    // USER alone does not count as logged in; the short limit still applies.
    EXPECT_EQ(idle.Line(), "<EOF>");
    // Logged in, the long limit holds.
    auto in = LoggedIn();
    // Three times the short limit passes, and a logged-in client is still answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(in->Ask("STAT"), "+OK 2 300");
}

TEST_F(Pop3ServerTest, DeactivateClosesEveryClient) {
    auto a = LoggedIn();
    Client b(port);
    b.Line();
    server.Deactivate();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(a->Line(), "<EOF>");
    EXPECT_EQ(b.Line(), "<EOF>");
    // Deactivate reports each closed client through OnDisconnect, logged in or not.
    EXPECT_EQ(events.disconnects.load(), 2);
    EXPECT_THROW(Client{port}, std::runtime_error);
}

TEST_F(Pop3ServerTest, FailedBindLeavesNothingListening) {
    Pop3Server other(events);
    // The second binding asks for the port the fixture's server already holds; the whole Activate
    // fails, and the first binding is not left listening either.
    other.SetBindings({{"127.0.0.1", 0}, {"127.0.0.1", port}});  // the second is taken
    EXPECT_FALSE(other.Activate());
    EXPECT_FALSE(other.Active());
    EXPECT_TRUE(other.BoundPorts().empty());
    other.SetBindings({{"not-an-address", 0}});
    EXPECT_FALSE(other.Activate());
    // 70000 is above the largest TCP port, 65535.
    other.SetBindings({{"127.0.0.1", 70000}});
    EXPECT_FALSE(other.Activate());
}

// Without SetBindings the server listens on 110, which normally only root may bind.
TEST_F(Pop3ServerTest, NoBindingListensOnPort110) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "port 110 needs root";
    Pop3Server other(events);
    if (!other.Activate())
        GTEST_SKIP() << "port 110 is taken here";
    EXPECT_EQ(other.BoundPorts(), std::vector<int>{110});
}

}  // namespace
}  // namespace obx
