// The floor of the login benchmark: what a plain POP3 client costs a server when the client
// itself costs next to nothing. USER, PASS, STAT, UIDL, LIST, then TOP n 0 for every message,
// one by one or pipelined; the socket is read in blocks of 1 MiB and answers are found in the
// buffer (a multi-line answer ends at CR LF "." CR LF, so dot-stuffed lines never end one).
//
//   pop3_floor HOST PORT USER PASSWORD [--window N]
//     no --window: each command waits for its answer; N > 0: at most N TOP commands
//     outstanding; N = 0: all of them at once.
//
// Prints one line: elapsed_ms (connect to the last TOP answer), listed_ms (connect to the end
// of LIST), cpu_ms (this process over the whole span), messages, bytes (read from the socket).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr int kTimeoutMs = 600 * 1000;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

class Connection {
public:
    Connection(const char* host, const char* port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, port, &hints, &found) != 0 || !found)
            Fail(std::string("cannot resolve ") + host);
        fd_ = socket(found->ai_family, SOCK_STREAM, 0);
        const int rc = fd_ < 0 ? -1 : connect(fd_, found->ai_addr, found->ai_addrlen);
        freeaddrinfo(found);
        if (rc != 0)
            Fail(std::string("connect: ") + std::strerror(errno));
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval bound{kTimeoutMs / 1000, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        buf_.resize(2 * kBlock);
    }
    ~Connection() {
        if (fd_ >= 0)
            close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends as much of out as the socket takes now (all of it when wait is set).
    size_t Send(const char* out, size_t size, bool wait) {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd_, out + sent, size - sent, wait ? 0 : MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !wait) {
                break;
            } else {
                Fail(std::string("send: ") + std::strerror(errno));
            }
        }
        return sent;
    }
    void Command(const std::string& line) {
        const std::string out = line + "\r\n";
        Send(out.data(), out.size(), true);
    }

    // The next complete answer in the buffer, if there is one; multi: a multi-line answer
    // (its status line then data). status receives the status line without CR LF.
    bool Next(bool multi, std::string* status) {
        const char* base = buf_.data();
        const char* first = base + start_;
        const char* last = base + end_;
        const char* eol = static_cast<const char*>(memmem(first, size_t(last - first), "\r\n", 2));
        if (!eol)
            return false;
        const bool ok = eol - first >= 3 && std::memcmp(first, "+OK", 3) == 0;
        size_t next = size_t(eol - base) + 2;
        if (multi && ok) {
            // From the status line's CR LF on, so that empty data ("+OK\r\n.\r\n") ends too;
            // a search that failed resumes where the mark could still begin.
            const char* from = std::max(eol, first + scan_);
            const void* mark = memmem(from, size_t(last - from), "\r\n.\r\n", 5);
            if (!mark) {
                scan_ = std::max(size_t(eol - first), end_ - start_ >= 4 ? end_ - start_ - 4 : 0);
                return false;
            }
            next = size_t(static_cast<const char*>(mark) - base) + 5;
        }
        if (!ok)
            Fail("refused: " + std::string(first, eol));
        if (status)
            status->assign(first, eol);
        start_ = next;
        scan_ = 0;
        return true;
    }

    // Reads one block (waiting at most the time bound for it).
    void Fill() {
        if (buf_.size() - end_ < kBlock) {
            // Keep only the answer being read; grow when that answer alone is that large.
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            if (buf_.size() - end_ < kBlock)
                buf_.resize(end_ + 2 * kBlock);
        }
        for (;;) {
            const ssize_t n = recv(fd_, buf_.data() + end_, kBlock, 0);
            if (n > 0) {
                end_ += size_t(n);
                read_ += size_t(n);
                return;
            }
            if (n == 0)
                Fail("the server closed the connection");
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                Fail("no answer in time");
            Fail(std::string("recv: ") + std::strerror(errno));
        }
    }

    std::string Answer(bool multi) {
        std::string status;
        while (!Next(multi, &status))
            Fill();
        return status;
    }

    // Waits until the socket is ready for any of events; returns what it is ready for.
    short Wait(short events) {
        pollfd p{fd_, events, 0};
        for (;;) {
            const int n = poll(&p, 1, kTimeoutMs);
            if (n > 0)
                return p.revents;
            if (n == 0)
                Fail("no answer in time");
            if (errno != EINTR)
                Fail(std::string("poll: ") + std::strerror(errno));
        }
    }

    size_t BytesRead() const { return read_; }

private:
    int fd_ = -1;
    std::vector<char> buf_;
    size_t start_ = 0;  // first byte not yet parsed
    size_t end_ = 0;    // end of what was read
    size_t scan_ = 0;   // where the search for the current answer's end resumes, from start_
    size_t read_ = 0;
};

struct Options {
    const char* host = nullptr;
    const char* port = nullptr;
    std::string user, password;
    bool pipelined = false;
    long window = 0;
};

void TopsOneByOne(Connection& c, long count) {
    char cmd[32];
    for (long k = 1; k <= count; ++k) {
        const int n = std::snprintf(cmd, sizeof cmd, "TOP %ld 0\r\n", k);
        c.Send(cmd, size_t(n), true);
        c.Answer(true);
    }
}

void TopsPipelined(Connection& c, long count, long window) {
    std::string commands;
    std::vector<size_t> ends;  // end of command k in commands
    ends.reserve(size_t(count));
    char cmd[32];
    for (long k = 1; k <= count; ++k) {
        commands.append(cmd, size_t(std::snprintf(cmd, sizeof cmd, "TOP %ld 0\r\n", k)));
        ends.push_back(commands.size());
    }
    if (window <= 0)
        window = count;
    size_t written = 0;  // bytes of commands sent
    long allowed = 0;    // commands released to be sent
    long done = 0;
    for (;;) {
        while (done < count && c.Next(true, nullptr))
            ++done;
        if (done == count)
            break;
        if (allowed < count && allowed - done <= window / 2)
            allowed = std::min(count, done + window);
        const size_t target = allowed ? ends[size_t(allowed - 1)] : 0;
        if (written < target)
            written += c.Send(commands.data() + written, target - written, false);
        const short ready = c.Wait(written < target ? POLLIN | POLLOUT : POLLIN);
        if (ready & (POLLIN | POLLHUP | POLLERR))
            c.Fill();
    }
}

int Run(const Options& o) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    Connection c(o.host, o.port);
    c.Answer(false);  // greeting
    c.Command("USER " + o.user);
    c.Answer(false);
    c.Command("PASS " + o.password);
    c.Answer(false);
    c.Command("STAT");
    const std::string stat = c.Answer(false);
    const long count = std::strtol(stat.c_str() + 3, nullptr, 10);
    c.Command("UIDL");
    c.Answer(true);
    c.Command("LIST");
    c.Answer(true);
    const double listed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.pipelined)
        TopsPipelined(c, count, o.window);
    else
        TopsOneByOne(c, count);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    c.Command("QUIT");
    std::printf("elapsed_ms=%.3f listed_ms=%.3f cpu_ms=%.3f messages=%ld bytes=%zu\n", elapsed * 1000,
                listed * 1000, cpu * 1000, count, c.BytesRead());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc != 5 && !(argc == 7 && std::strcmp(argv[5], "--window") == 0)) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD [--window N]\n", argv[0]);
        return 2;
    }
    o.host = argv[1];
    o.port = argv[2];
    o.user = argv[3];
    o.password = argv[4];
    if (argc == 7) {
        o.pipelined = true;
        o.window = std::strtol(argv[6], nullptr, 10);
    }
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pop3_floor: %s\n", e.what());
        return 1;
    }
}
