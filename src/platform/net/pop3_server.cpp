/*
 * Accepts POP3 clients on one or more listening sockets and serves each on its own thread,
 * splitting every command line and handing the mailbox commands to a Pop3ServerEvents object. One
 * accept thread polls the listening sockets together with a wake pipe; a connection thread writes
 * to that pipe when it ends, so the accept thread reaps and joins it. Each connection buffers its
 * replies and flushes them after every command, and its reads poll with an idle time-out that is
 * shorter before login. Deactivate stops accepting, shuts down every connection's descriptor,
 * tells the events to let go of upstream waits, then joins all threads. Bindings, listening
 * descriptors, ports and the connection list are shared under Impl::mutex, while the limits are
 * atomics that may change at any time.
 */
#include "platform/net/pop3_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/cp1251.h"
#include "platform/ole_date.h"
#include "platform/unhandled_error.h"

namespace obx {

namespace {

constexpr const char* kGreeting = "+OK Welcome to Ombrix V1.3 POP3 Server";
constexpr const char* kUnknown = "-ERR Sorry, Unknown Command";
constexpr std::string_view kTooMany = "-ERR Too many connections, try again later\r\n";
// The longest command line accepted, CR LF not counted; a longer one ends the session instead of
// being cut.
constexpr size_t kMaxLine = 64 * 1024;
// out_ is sent once it reaches this size, even in the middle of a long reply.
constexpr size_t kFlushAt = 64 * 1024;
// Relayed chunks from this size on are not copied into the output buffer.
constexpr size_t kDirectAt = 16 * 1024;

// Raised by writes to a client that is gone; it ends that connection only.
class ConnectionLost : public std::runtime_error {
public:
    ConnectionLost() : std::runtime_error("client connection lost") {}
};

// A whole number from the environment (a test's setting), or fallback.
int64_t EnvNumber(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    // Zero, negative or unparsable settings fall back, so "0" cannot switch a limit off.
    const auto n = ParseInt(v);
    return n && *n > 0 ? *n : fallback;
}

int PollTimeout(int64_t ms) {
    // Clamps to poll's int range, with negatives as 0 (no wait): 3000000000 ms becomes 2147483647,
    // so -1 (wait forever) is never passed.
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms < 0 ? 0 : ms);
}

std::string PeerOf(const sockaddr_storage& sa) {
    // Stays empty for any other address family, so such a peer reads as "".
    char host[INET6_ADDRSTRLEN] = "";
    if (sa.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, host, sizeof host);
    } else if (sa.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, host,
                    sizeof host);
    }
    return host;
}

// The first blank-separated word and the text after the blank that ends it.
void SplitCommand(const std::string& line, std::string& cmd, std::string& rest) {
    const size_t sp = line.find(' ');
    // With no blank, sp is npos and the whole line is the command: "top 1 0" gives cmd from "top"
    // and rest "1 0", while "NOOP" gives rest "". rest keeps its case and any further blanks.
    cmd = AnsiUpperCase(line.substr(0, sp));
    rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

// Splits on blanks and tabs, skipping runs of them: " 1\t 2 " gives {"1", "2"}.
std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > b)
            out.push_back(s.substr(b, i - b));
    }
    return out;
}

}  // namespace

// Answers for the commands a session does not handle.
void Pop3ServerEvents::OnStat(Pop3Connection& c) {
    // A session that does not override these answers every such command as an unknown one.
    c.WriteLine(kUnknown);
}
void Pop3ServerEvents::OnList(Pop3Connection& c, int) {
    c.WriteLine(kUnknown);
}
void Pop3ServerEvents::OnUidl(Pop3Connection& c, int) {
    c.WriteLine(kUnknown);
}
void Pop3ServerEvents::OnRetr(Pop3Connection& c, int) {
    c.WriteLine(kUnknown);
}
void Pop3ServerEvents::OnTop(Pop3Connection& c, int, int) {
    c.WriteLine(kUnknown);
}
void Pop3ServerEvents::OnDele(Pop3Connection& c, int) {
    c.WriteLine(kUnknown);
}
void Pop3ServerEvents::OnRset(Pop3Connection& c) {
    c.WriteLine(kUnknown);
}

struct Pop3Server::Impl {
    class Conn;

    explicit Impl(Pop3ServerEvents& e) : events(e) {}

    Pop3ServerEvents& events;
    mutable std::mutex mutex;  // everything below
    std::vector<Pop3Binding> bindings;
    std::vector<int> listenFds;
    std::vector<int> ports;
    // The read end is polled by AcceptLoop; the write end is written by Wake from ending
    // connections and from Deactivate.
    int wake[2] = {-1, -1};
    std::thread acceptThread;
    std::atomic<bool> running{false};
    std::list<std::unique_ptr<Conn>> conns;
    std::atomic<int64_t> idleMs{10 * 60 * 1000};
    // Before login a connection waits at most the smaller of this and idleMs for its next line.
    std::atomic<int64_t> loginIdleMs{EnvNumber("OBX_LOGIN_IDLE_MS", 60 * 1000)};
    std::atomic<size_t> maxClients{static_cast<size_t>(EnvNumber("OBX_MAX_CLIENTS", 100))};
    // Raised by the accept thread before a connection's thread starts and lowered at the end of
    // Run; compared with maxClients to refuse clients.
    std::atomic<size_t> serving{0};  // connections whose threads have not ended

    void AcceptLoop();
    void Reap();
    void Wake() {
        const char b = 1;
        // The pipe is non-blocking, so when it is full the byte is dropped while the bytes already
        // in it still wake the loop.
        [[maybe_unused]] const ssize_t n = ::write(wake[1], &b, 1);
    }
};

class Pop3Server::Impl::Conn final : public Pop3Connection {
public:
    Conn(Impl& server, int fd, std::string peer)
        : server_(server), fd_(fd), peer_(std::move(peer)) {}
    // Destroying a Conn waits for Run to return; Reap destroys only those marked finished.
    ~Conn() override {
        if (thread.joinable())
            thread.join();
    }

    std::thread thread;
    // Set last in Run; Reap and ConnectionCount read it from the accept and other threads.
    std::atomic<bool> finished{false};

    void WriteLine(std::string_view line) override {
        // Throws once a send has failed, so a session stops producing replies for a client that is
        // gone.
        Check();
        out_.append(line);
        out_.append("\r\n");
        if (out_.size() >= kFlushAt)
            Flush();
    }

    void WriteRaw(std::string_view bytes) override {
        Check();
        // A chunk is buffered only when it is small and fits below the flush size: 1000 bytes with
        // 2000 pending are appended, while 20000 bytes go out right after the 2000 pending ones in
        // one sendmsg.
        if (bytes.size() < kDirectAt && out_.size() + bytes.size() < kFlushAt) {
            out_.append(bytes);
            return;
        }
        // Large bodies go straight to the socket without another copy, behind what is
        // pending in one call.
        SendAll(out_, bytes);
        out_.clear();
    }

    void SendList(const Lines& lines) override {
        for (const auto& l : lines) {
            // A data line that is exactly "." is doubled so the client cannot take it for the end
            // of the list.
            WriteLine(l == "." ? std::string_view("..") : std::string_view(l));
        }
        WriteLine(".");
    }

    // Only sets the flag: Run's loop ends after the current command, whose replies are still
    // flushed.
    void Close() override { closing_ = true; }
    std::string PeerAddress() const override { return peer_; }
    bool Closed() const override { return closing_ || broken_; }

    // Checks without blocking whether the client has hung up: a zero-wait poll, then a one-byte
    // peek where 0 means an orderly close. The lock keeps Run from closing fd_ during the check.
    bool PeerGone() override {
        if (Closed())
            return true;
        std::lock_guard lock(fdMutex_);
        if (fd_ < 0)
            return true;
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        // Nothing arrived and no hang-up: the client is still there.
        if (::poll(&p, 1, 0) <= 0)
            return false;
        if (p.revents & (POLLHUP | POLLERR | POLLRDHUP))
            return true;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // Deactivate: wakes a blocked read or write of this connection's thread.
    void Abort() {
        closing_ = true;
        // Under the lock, shutdown can never hit a descriptor number that Run has closed and the
        // system may have given to another socket.
        std::lock_guard lock(fdMutex_);
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
    }

    void Run() {
        bool connected = false;
        try {
            server_.events.OnConnect(*this);
            // Only a session whose OnConnect returned gets OnDisconnect.
            connected = true;
            // OnConnect may have closed the connection; it then gets no greeting.
            if (!closing_) {
                WriteLine(kGreeting);
                Flush();
            }
            std::string line;
            while (!closing_ && ReadLine(line)) {
                Handle(line);
                // Each command's replies go out before the next line is read, so a client sending
                // commands ahead gets its answers as they are made.
                Flush();
            }
            Flush();
        } catch (const std::bad_alloc&) {
            // bad_alloc and logic_error are caught before std::exception, which both derive from;
            // otherwise they would end the session without a report.
            ReportCurrentException("POP3 session");
        } catch (const std::logic_error&) {
            ReportCurrentException("POP3 session");  // a fault of ours, not the client's
        } catch (const std::exception&) {
            // An event's failure (upstream gone, login given up, client gone) ends this
            // client's connection only, as the server's contract says.
        } catch (...) {
            ReportCurrentException("POP3 session");
        }
        {
            // Closed under fdMutex_ so Abort and PeerGone never act on a descriptor already
            // closed; -1 marks it gone.
            std::lock_guard lock(fdMutex_);
            ::close(fd_);
            fd_ = -1;
        }
        // From here Closed() reads true for OnDisconnect and for any other thread.
        closing_ = true;
        if (connected) {
            RunAtEdge("POP3 session end", [this] { server_.events.OnDisconnect(*this); });
        }
        // Whatever the session attached goes with the connection, on this thread.
        session.reset();
        --server_.serving;
        finished = true;
        // Wake makes the accept thread run Reap, which joins this thread and destroys the Conn;
        // nothing of it may be used after finished is set.
        server_.Wake();
    }

private:
    void Check() {
        if (broken_)
            throw ConnectionLost();
    }

    void Flush() {
        if (out_.empty())
            return;
        SendAll(out_.data(), out_.size());
        out_.clear();
    }

    void SendAll(const char* p, size_t n) { SendAll(std::string_view(p, n), {}); }

    // first, then second, with as few calls as the socket allows.
    void SendAll(std::string_view first, std::string_view second) {
        Check();
        while (!first.empty() || !second.empty()) {
            iovec iov[2];
            int count = 0;
            for (const std::string_view part : {first, second}) {
                if (!part.empty()) {
                    iov[count].iov_base = const_cast<char*>(part.data());
                    iov[count].iov_len = part.size();
                    ++count;
                }
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<size_t>(count);
            // Two iovecs send the pending buffer and a large body in one call without joining
            // them; MSG_NOSIGNAL turns a vanished client into an error return instead of SIGPIPE.
            const ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
            if (w > 0) {
                const size_t done = static_cast<size_t>(w);
                // Example: first 100 bytes, second 5000, 3000 written: first is emptied and second
                // loses its first 2900 bytes.
                const size_t fromFirst = std::min(done, first.size());
                first.remove_prefix(fromFirst);
                second.remove_prefix(done - fromFirst);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            // The socket is non-blocking (accept4 with SOCK_NONBLOCK), so a full send buffer waits
            // in poll up to the idle time-out; a time-out, error or hang-up marks the connection
            // broken.
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd pfd{fd_, POLLOUT, 0};
                const int r = ::poll(&pfd, 1, PollTimeout(server_.idleMs.load()));
                if (r > 0 && !(pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
                    continue;
                if (r < 0 && errno == EINTR)
                    continue;
            }
            // A zero-byte write and every other error also end here.
            broken_ = true;
            throw ConnectionLost();
        }
    }

    // One line without its CR LF; false on end of input, an idle client or a line
    // longer than the limit.
    bool ReadLine(std::string& line) {
        for (;;) {
            // scan_ is where the last search stopped, so each received chunk is searched for LF
            // only once.
            const size_t nl = in_.find('\n', scan_);
            if (nl != std::string::npos) {
                size_t end = nl;
                // A CR is dropped only when it lies inside the current line, never one before
                // start_.
                if (end > start_ && in_[end - 1] == '\r')
                    --end;
                if (end - start_ > kMaxLine)
                    return false;
                line.assign(in_, start_, end - start_);
                start_ = scan_ = nl + 1;
                if (start_ == in_.size()) {
                    in_.clear();
                    start_ = scan_ = 0;
                }
                return true;
            }
            scan_ = in_.size();
            // More than kMaxLine bytes plus room for a CR with no LF can no longer become an
            // accepted line, so reading stops.
            if (in_.size() - start_ > kMaxLine + 1)
                return false;
            // Consumed bytes are dropped once they are more than half of in_: start_ 600 of 1000
            // erases, 400 of 1000 waits, so erasing costs little per byte read.
            if (start_ > 0 && start_ * 2 > in_.size()) {
                in_.erase(0, start_);
                scan_ -= start_;
                start_ = 0;
            }
            pollfd pfd{fd_, POLLIN, 0};
            // A client that never logs in is dropped after loginIdleMs even when idleMs is longer.
            const int64_t idle = loggedIn
                                     ? server_.idleMs.load()
                                     : std::min(server_.idleMs.load(), server_.loginIdleMs.load());
            const int r = ::poll(&pfd, 1, PollTimeout(idle));
            if (r < 0 && errno == EINTR)
                continue;
            // 0 is the idle time-out; both it and a poll error end the session.
            if (r <= 0)
                return false;
            char buf[16384];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // A non-blocking recv may still find nothing after poll; it simply waits again.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            // 0 is the client's orderly close.
            if (n <= 0)
                return false;
            in_.append(buf, static_cast<size_t>(n));
        }
    }

    // -1 when there is no argument or ParseInt rejects the first word; the events get -1 as it is,
    // so "LIST" alone passes -1.
    static int NumberArg(const std::string& rest) {
        const auto w = Words(rest);
        if (w.empty())
            return -1;
        return ParseInt(w[0]).value_or(-1);
    }

    void Handle(const std::string& line) {
        std::string cmd, rest;
        SplitCommand(line, cmd, rest);
        Pop3ServerEvents& ev = server_.events;
        if (cmd == "NOOP") {
            WriteLine("+OK NOOP");
        } else if (cmd == "QUIT") {
            // Without login QUIT just says goodbye; after login OnQuit picks the reply, and any
            // failure of it other than a lost client gives the "-ERR" one.
            bool done = true;
            if (loggedIn) {
                try {
                    done = ev.OnQuit(*this);
                } catch (const ConnectionLost&) {
                    // A vanished client ends Run at once: writing a reply would only throw again.
                    throw;
                } catch (...) {
                    done = false;
                }
            }
            WriteLine(done ? "+OK Closing communication channel"
                           : "-ERR Some deleted messages not removed");
            // The loop in Run ends after this reply is flushed.
            closing_ = true;
        } else if (cmd == "USER" || cmd == "PASS") {
            // After login USER and PASS answer as unknown commands.
            if (loggedIn) {
                WriteLine(kUnknown);
            } else if (cmd == "USER") {
                if (rest.empty()) {
                    WriteLine("-ERR Invalid Syntax");
                    return;
                }
                // Kept on the connection for the PASS that follows; a later USER replaces it.
                userName = rest;
                WriteLine("+OK Password required");
            } else {
                password = rest;
                // OnCheckUser reports through loggedIn and loginError; cleared first so an earlier
                // failure's text is not repeated.
                loginError.clear();
                ev.OnCheckUser(*this);
                WriteLine(loggedIn            ? std::string("+OK Login OK")
                          : loginError.empty() ? std::string("-ERR Login failed")
                                               : "-ERR " + loginError);
            }
        } else if (cmd == "STAT" || cmd == "LIST" || cmd == "UIDL" || cmd == "RETR" ||
                   cmd == "TOP" || cmd == "DELE" || cmd == "RSET") {
            if (!loggedIn) {
                WriteLine("-ERR Please login first");
            } else if (cmd == "RSET") {
                ev.OnRset(*this);
            } else if (cmd == "STAT") {
                ev.OnStat(*this);
            } else if (cmd == "LIST") {
                ev.OnList(*this, NumberArg(rest));
            } else if (cmd == "UIDL") {
                ev.OnUidl(*this, NumberArg(rest));
            } else if (cmd == "RETR") {
                ev.OnRetr(*this, NumberArg(rest));
            } else if (cmd == "TOP") {
                const auto w = Words(rest);
                // TOP needs two numbers: "TOP 1" or "TOP x 0" answer "-ERR Invalid Syntax" without
                // reaching the events; words after the second are ignored.
                const auto msg = w.size() >= 2 ? ParseInt(w[0]) : std::nullopt;
                const auto lines = w.size() >= 2 ? ParseInt(w[1]) : std::nullopt;
                if (!msg || !lines) {
                    WriteLine("-ERR Invalid Syntax");
                } else {
                    ev.OnTop(*this, *msg, *lines);
                }
            } else {
                try {
                    ev.OnDele(*this, NumberArg(rest));
                } catch (const ConnectionLost&) {
                    throw;
                } catch (...) {
                    // Any failure of OnDele other than a lost client becomes this reply, and the
                    // session goes on.
                    WriteLine("-ERR Invalid Message Number");
                }
            }
        } else {
            WriteLine(kUnknown);
        }
    }

    Impl& server_;
    std::mutex fdMutex_;  // the descriptor against Abort from another thread
    int fd_;
    std::string peer_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> broken_{false};
    std::string in_;
    // start_ is the first unconsumed byte of in_, scan_ where the next LF search begins.
    size_t start_ = 0, scan_ = 0;
    std::string out_;
};

void Pop3Server::Impl::Reap() {
    // Finished connections are moved out under the lock and destroyed after it, so their joins
    // never hold the mutex that the accept thread and ConnectionCount take.
    std::list<std::unique_ptr<Conn>> done;
    {
        std::lock_guard lock(mutex);
        for (auto it = conns.begin(); it != conns.end();) {
            if ((*it)->finished) {
                done.splice(done.end(), conns, it++);
            } else {
                ++it;
            }
        }
    }
    done.clear();  // joins threads that have already ended
}

void Pop3Server::Impl::AcceptLoop() {
    std::vector<pollfd> pfds;
    // pfds[0] is the wake pipe, the rest the listening sockets in order.
    pfds.push_back({wake[0], POLLIN, 0});
    for (int fd : listenFds) pfds.push_back({fd, POLLIN, 0});
    while (running) {
        for (auto& p : pfds) p.revents = 0;
        // No time-out: only a client or a wake byte ends the wait.
        const int r = ::poll(pfds.data(), pfds.size(), -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Any other poll error stops accepting for good.
            break;
        }
        if (pfds[0].revents) {
            char buf[256];
            // Drains the non-blocking pipe so the next poll blocks again; several ending
            // connections cost one Reap.
            while (::read(wake[0], buf, sizeof buf) > 0) {
            }
            Reap();
        }
        // Deactivate clears running before waking the loop, so no client is accepted once stopping
        // has begun.
        if (!running)
            break;
        for (size_t i = 1; i < pfds.size(); ++i) {
            if (!(pfds[i].revents & POLLIN))
                continue;
            sockaddr_storage sa{};
            socklen_t len = sizeof sa;
            const int fd = ::accept4(pfds[i].fd, reinterpret_cast<sockaddr*>(&sa), &len,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: give finished connections a moment to go.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                // Other accept failures, such as a client that reset before being accepted, are
                // skipped.
                continue;
            }
            // serving counts threads that have not ended yet, sessions past their end included;
            // the busy line is sent without waiting and may be lost.
            if (serving.load() >= maxClients.load()) {
                // Refused on this thread: no thread is made and the descriptor goes at once.
                [[maybe_unused]] const ssize_t n =
                    ::send(fd, kTooMany.data(), kTooMany.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                continue;
            }
            // Replies end in short writes (".\r\n"); Nagle would hold them back until the
            // client's delayed ACK.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_unique<Conn>(*this, fd, PeerOf(sa));
            Conn* c = conn.get();
            // The lock covers starting the thread and listing it, so Deactivate never swaps the
            // list between the two.
            std::lock_guard lock(mutex);
            // Counted before the thread exists, so its decrement at the end of Run cannot come
            // first.
            ++serving;
            try {
                c->thread = std::thread([c] { c->Run(); });
                conns.push_back(std::move(conn));
            } catch (const std::system_error&) {
                --serving;
                ::close(fd);  // no thread to serve it
            }
        }
    }
}

Pop3Server::Pop3Server(Pop3ServerEvents& events) : impl_(std::make_unique<Impl>(events)) {}

Pop3Server::~Pop3Server() {
    Deactivate();
}

void Pop3Server::SetBindings(std::vector<Pop3Binding> bindings) {
    std::lock_guard lock(impl_->mutex);
    impl_->bindings = std::move(bindings);
}

void Pop3Server::SetIdleTimeout(std::chrono::milliseconds timeout) {
    // Used by the next poll of every connection, those already running included.
    impl_->idleMs = timeout.count();
}

void Pop3Server::SetLoginIdleTimeout(std::chrono::milliseconds timeout) {
    impl_->loginIdleMs = timeout.count();
}

void Pop3Server::SetMaxClients(size_t count) {
    // Checked only at accept: connections already served stay when the limit drops.
    impl_->maxClients = count;
}

namespace {

// One listening socket for a binding: its descriptor and the port it got, or why not.
bool ListenOn(const Pop3Binding& b, int& fdOut, int& portOut, std::string& why) {
    // Port 0 passes: the system picks a free port, reported through portOut.
    if (b.port < 0 || b.port > 65535) {
        why = "no such port";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    // An empty address listens on every IPv4 address; AI_NUMERICSERV keeps the port from being
    // looked up as a service name.
    const std::string host = b.address.empty() ? "0.0.0.0" : b.address;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(b.port).c_str(), &hints, &res);
        rc != 0 || !res) {
        why = rc != 0 ? ::gai_strerror(rc) : "no such address";
        return false;
    }
    // Only the first address getaddrinfo returns is used.
    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        ::freeaddrinfo(res);
        return false;
    }
    // A restart must not wait for the old connections' TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = ::bind(fd, res->ai_addr, res->ai_addrlen) == 0 && ::listen(fd, 1000) == 0;
    // errno is saved before freeaddrinfo, which may change it.
    const int err = errno;
    ::freeaddrinfo(res);
    if (!ok) {
        why = std::strerror(err);
        ::close(fd);
        return false;
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // The port actually bound, which differs from b.port when that was 0.
    portOut = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(sa).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(sa).sin_port);
    fdOut = fd;
    return true;
}

}  // namespace

std::vector<Pop3Binding> Pop3Server::ListenBindings() const {
    std::vector<Pop3Binding> bindings;
    {
        std::lock_guard lock(impl_->mutex);
        bindings = impl_->bindings;
    }
    if (bindings.empty())
        bindings.push_back(Pop3Binding{"", 110});  // none set: every address, port 110
    return bindings;
}

bool Pop3Server::Activate() {
    // All or nothing: the first binding that fails closes those already open and returns false
    // with nothing listening.
    Deactivate();
    const std::vector<Pop3Binding> bindings = ListenBindings();
    std::vector<int> fds, ports;
    for (const auto& b : bindings) {
        int fd = -1, port = 0;
        std::string why;
        if (!ListenOn(b, fd, port, why)) {
            for (int f : fds) ::close(f);
            return false;
        }
        fds.push_back(fd);
        ports.push_back(port);
    }
    return Start(fds, ports);
}

// Listens on whatever it can and returns one text per failure, an IPv6 address in brackets, such
// as "[::1]:110: Address already in use"; empty when every binding succeeded. When all fail,
// nothing starts.
std::vector<std::string> Pop3Server::ActivateEach() {
    Deactivate();
    const std::vector<Pop3Binding> bindings = ListenBindings();
    std::vector<int> fds, ports;
    std::vector<std::string> failures;
    for (const auto& b : bindings) {
        int fd = -1, port = 0;
        std::string why;
        if (ListenOn(b, fd, port, why)) {
            fds.push_back(fd);
            ports.push_back(port);
        } else {
            const std::string host =
                b.address.find(':') != std::string::npos ? "[" + b.address + "]" : b.address;
            failures.push_back(host + ":" + std::to_string(b.port) + ": " + why);
        }
    }
    if (!fds.empty() && !Start(fds, ports))
        failures.push_back("cannot start listening: " + std::string(std::strerror(errno)));
    return failures;
}

bool Pop3Server::Start(const std::vector<int>& fds, const std::vector<int>& ports) {
    Impl& m = *impl_;
    // Non-blocking so Wake never blocks and the drain loop in AcceptLoop ends; on failure the
    // listening sockets are closed and nothing starts.
    if (::pipe2(m.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int fd : fds) ::close(fd);
        return false;
    }
    {
        std::lock_guard lock(m.mutex);
        m.listenFds = fds;
        m.ports = ports;
    }
    m.running = true;
    // The thread holds Impl by reference; Deactivate, run by the destructor, joins it before Impl
    // goes.
    m.acceptThread = std::thread([&m] { RunAtEdge("POP3 accept loop", [&m] { m.AcceptLoop(); }); });
    return true;
}

void Pop3Server::Deactivate() {
    Impl& m = *impl_;
    // Never started or already stopped: nothing to do, which keeps the destructor harmless after a
    // failed Activate.
    if (!m.acceptThread.joinable())
        return;
    m.running = false;
    // Makes poll return so the loop sees running false.
    m.Wake();
    m.acceptThread.join();
    std::list<std::unique_ptr<Impl::Conn>> conns;
    {
        std::lock_guard lock(m.mutex);
        for (int fd : m.listenFds) ::close(fd);
        m.listenFds.clear();
        m.ports.clear();
        // The list is taken out under the lock; its threads are joined outside it.
        conns.swap(m.conns);
    }
    // Abort sets closing_ and shuts down the descriptor, so a blocked poll, recv or sendmsg
    // returns and Run ends.
    for (auto& c : conns) c->Abort();
    // Sessions blocked on their upstream servers must let go too, or the join below
    // waits for a stalled server's time-out.
    m.events.OnServerStopping();
    conns.clear();  // joins every connection thread
    ::close(m.wake[0]);
    ::close(m.wake[1]);
    // Marks the pipe closed before the next Start makes a new one.
    m.wake[0] = m.wake[1] = -1;
}

bool Pop3Server::Active() const {
    return impl_->running;
}

std::vector<int> Pop3Server::BoundPorts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ports;
}

size_t Pop3Server::ConnectionCount() const {
    std::lock_guard lock(impl_->mutex);
    size_t n = 0;
    // Only connections whose Run has not ended count; finished ones only wait for Reap.
    for (const auto& c : impl_->conns) n += c->finished ? 0 : 1;
    return n;
}

}  // namespace obx
