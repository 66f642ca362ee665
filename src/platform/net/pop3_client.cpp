#include "platform/net/pop3_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QString>

#include "platform/net/relay_scan.h"

namespace obx {
namespace {

constexpr qint64 kChunk = 256 * 1024;
constexpr int kTlsRecord = 16 * 1024;  // the largest TLS record: less cannot be decrypted yet
constexpr int kPop3sPort = 995;

// The system's trusted certificates plus the extra ones of OBX_EXTRA_CA_FILE; read once.
const QList<QSslCertificate>* ExtraTrust() {
    static const QList<QSslCertificate>* trust = []() -> const QList<QSslCertificate>* {
        const char* file = std::getenv("OBX_EXTRA_CA_FILE");
        if (!file || !*file)
            return nullptr;
        auto* all = new QList<QSslCertificate>(QSslConfiguration::systemCaCertificates());
        all->append(QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem));
        return all;
    }();
    return trust;
}

std::string Describe(const QSslSocket& socket) {
    std::string text;
    for (const QSslError& e : socket.sslHandshakeErrors()) {
        if (!text.empty())
            text += "; ";
        text += e.errorString().toStdString();
    }
    if (text.empty())
        text = socket.errorString().toStdString();
    return text.empty() ? std::string("TLS handshake failed") : text;
}

bool ParseNumber(std::string_view s, long long& out) {
    if (s.empty() || s.size() > 18)
        return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Waits until fd is ready for events; false when the time-out passed first.
bool WaitFor(int fd, short events, int timeoutMs) {
    for (;;) {
        pollfd pfd{fd, events, 0};
        const int r = ::poll(&pfd, 1, timeoutMs);
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            throw Pop3Error(std::string("poll: ") + std::strerror(errno));
    }
}

// One read of whatever the server has sent, up to size bytes, waiting at most timeoutMs
// for the first byte; 0 when nothing came in that time.
size_t RawRead(int fd, char* to, size_t size, int timeoutMs) {
    for (;;) {
        const ssize_t got = ::recv(fd, to, size, 0);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got == 0)
            throw Pop3Error("Connection closed by server");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw Pop3Error(std::string("Connection closed by server: ") + std::strerror(errno));
        if (!WaitFor(fd, POLLIN, timeoutMs))
            return 0;
    }
}

void RawWrite(int fd, std::string_view bytes, int timeoutMs) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, timeoutMs))
            continue;
        throw Pop3Error("Write to server failed");
    }
}

}  // namespace

struct Pop3Client::Impl {
    std::unique_ptr<QSslSocket> socket;
    // Abort comes from another thread: it may only shut the descriptor down, and only
    // while the owning thread has not closed it.
    std::mutex abortMutex;
    int liveFd = -1;
    std::atomic<bool> aborted{false};

    // Makes the socket's descriptor reachable for Abort; throws once aborted.
    void Publish() {
        std::lock_guard lock(abortMutex);
        if (aborted)
            throw Pop3Error("Shutting down");
        liveFd = socket ? static_cast<int>(socket->socketDescriptor()) : -1;
    }
    // Received bytes not yet consumed are buf[begin, end).
    std::vector<char> buf;
    size_t begin = 0;
    size_t end = 0;

    size_t Pending() const { return end - begin; }
    // The descriptor to read and write directly while the connection is unencrypted and
    // Qt holds nothing of it: a plain relay then skips Qt's buffer and its copy. -1 for
    // TLS, which only Qt can speak.
    int PlainDescriptor() const {
        if (!socket || socket->mode() != QSslSocket::UnencryptedMode ||
            socket->bytesAvailable() != 0)
            return -1;
        return static_cast<int>(socket->socketDescriptor());
    }
    const char* Data() const { return buf.data() + begin; }
    void Clear() { begin = end = 0; }
    // Room for one more chunk after end, keeping what is pending.
    void MakeRoom() {
        if (begin == end)
            begin = end = 0;
        if (buf.size() - end >= static_cast<size_t>(kChunk))
            return;
        if (begin > 0) {
            std::memmove(buf.data(), buf.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (buf.size() - end < static_cast<size_t>(kChunk))
            buf.resize(std::max(buf.size() * 2, end + static_cast<size_t>(kChunk)));
    }
};

Pop3Client::Pop3Client() : impl_(std::make_unique<Impl>()) {}

Pop3Client::~Pop3Client() {
    Close();
}

bool Pop3Client::Encrypted() const {
    return impl_->socket && impl_->socket->isEncrypted();
}

void Pop3Client::Abort() {
    std::lock_guard lock(impl_->abortMutex);
    impl_->aborted = true;
    if (impl_->liveFd >= 0)
        ::shutdown(impl_->liveFd, SHUT_RDWR);
}

bool Pop3Client::Live() const {
    return impl_->socket != nullptr;
}

void Pop3Client::Close() {
    pipelining_ = Capability::Unknown;
    {
        std::lock_guard lock(impl_->abortMutex);
        impl_->liveFd = -1;
    }
    if (impl_->socket) {
        impl_->socket->abort();
        impl_->socket.reset();
    }
    impl_->Clear();
}

bool Pop3Client::Connected() {
    QSslSocket* s = impl_->socket.get();
    if (!s || s->state() != QAbstractSocket::ConnectedState)
        return false;
    // Notices a close by the server (idle log-out) that arrived since the last read.
    if (s->bytesAvailable() == 0)
        s->waitForReadyRead(0);
    // Between commands a server speaks only to say goodbye ("-ERR Disconnected for
    // inactivity"): such a connection is no longer usable.
    if (s->bytesAvailable() > 0 || impl_->Pending() > 0) {
        Close();
        return false;
    }
    return s->state() == QAbstractSocket::ConnectedState;
}

void Pop3Client::Connect() {
    Close();
    tlsError_.clear();
    LastCmdResult = {};
    impl_->socket = std::make_unique<QSslSocket>();
    QSslSocket& s = *impl_->socket;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (const auto* trust = ExtraTrust())
        conf.setCaCertificates(*trust);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::SecureProtocols);
    s.setSslConfiguration(conf);
    s.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString host = QString::fromStdString(Host);
    s.setPeerVerifyName(host);
    s.setReadBufferSize(0);
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    try {
        impl_->Publish();
        BeginCommand();  // the greeting is the first answer
        if (Port == kPop3sPort) {
            s.connectToHostEncrypted(host, static_cast<quint16>(Port), host);
            impl_->Publish();
            if (!s.waitForEncrypted(timeoutMs_)) {
                tlsError_ = Describe(s);
                throw Pop3Error(tlsError_);
            }
        } else {
            s.connectToHost(host, static_cast<quint16>(Port));
            impl_->Publish();
            if (!s.waitForConnected(timeoutMs_))
                throw Pop3Error(s.errorString().toStdString());
        }
        impl_->Publish();
        if (!ParseStatus(ReadLine()))
            throw Pop3Error("Greeting refused");
        if (Port != kPop3sPort)
            StartTls();
        SendCmdOk("USER " + Username);
        SendCmdOk("PASS " + Password);
    } catch (...) {
        Close();
        throw;
    }
}

void Pop3Client::ReadCapabilities(bool& pipelining, bool& stls) {
    pipelining = stls = false;
    for (const std::string& line : ReadDataLines()) {
        std::string word = line.substr(0, line.find(' '));
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        pipelining = pipelining || word == "PIPELINING";
        stls = stls || word == "STLS";
    }
}

void Pop3Client::StartTls() {
    if (SendCmd("CAPA") != "+OK") {
        pipelining_ = Capability::No;
        return;
    }
    bool pipelining = false, offered = false;
    ReadCapabilities(pipelining, offered);
    if (!offered) {
        pipelining_ = pipelining ? Capability::Yes : Capability::No;
        return;
    }
    SendCmdOk("STLS");
    // Anything already received after "+OK" came in plain text and would pass as if
    // protected (command injection): refuse it.
    if (impl_->Pending() != 0)
        throw Pop3Error("Unexpected data before TLS");
    QSslSocket& s = *impl_->socket;
    s.startClientEncryption();
    if (!s.waitForEncrypted(timeoutMs_)) {
        tlsError_ = Describe(s);
        throw Pop3Error(tlsError_);
    }
}

bool Pop3Client::Pipelining() {
    if (pipelining_ == Capability::Unknown) {
        bool pipelining = false, stls = false;
        if (SendCmd("CAPA") == "+OK")
            ReadCapabilities(pipelining, stls);
        pipelining_ = pipelining ? Capability::Yes : Capability::No;
    }
    return pipelining_ == Capability::Yes;
}

void Pop3Client::Disconnect() {
    if (Connected()) {
        try {
            WriteLine("QUIT");
        } catch (const Pop3Error&) {
        }
    }
    Close();
}

bool Pop3Client::Quit() {
    bool ok = false;
    try {
        ok = SendCmd("QUIT") == "+OK";
    } catch (const Pop3Error&) {
    }
    Close();
    return ok;
}

bool Pop3Client::ParseStatus(const std::string& line) {
    Pop3Reply r;
    size_t blank = line.find(' ');
    r.Code = line.substr(0, blank);
    r.Text.push_back(blank == std::string::npos ? std::string() : line.substr(blank + 1));
    if (r.Code == "+OK") {
        r.NumericCode = 1;
    } else if (r.Code == "-ERR") {
        r.NumericCode = 2;
    } else {
        r.NumericCode = 3;
    }
    LastCmdResult = std::move(r);
    return LastCmdResult.NumericCode == 1;
}

void Pop3Client::CheckOk(const char* what) {
    if (LastCmdResult.NumericCode != 1) {
        std::string text = LastCmdResult.Text.empty() ? std::string() : LastCmdResult.Text[0];
        throw Pop3Error(std::string(what) + ": " + LastCmdResult.Code + " " + text);
    }
}

void Pop3Client::BeginCommand() {
    commandStart_ = std::chrono::steady_clock::now();
    commandBytes_ = 0;
}

int Pop3Client::ReadWait() {
    using namespace std::chrono;
    const auto allowed = milliseconds(timeoutMs_) +
                         milliseconds(static_cast<long long>(commandBytes_ * 1000 / kMinRate));
    const auto left = duration_cast<milliseconds>(commandStart_ + allowed - steady_clock::now());
    if (left.count() <= 0)
        throw Pop3Error("Command timed out");
    return static_cast<int>(std::min<long long>(timeoutMs_, left.count()));
}

void Pop3Client::WriteLine(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    WriteBytes(std::move(bytes));
}

void Pop3Client::WriteBytes(std::string bytes) {
    QSslSocket* s = impl_->socket.get();
    BeginCommand();
    // Any failure closes: commands sent ahead must not wait for answers that cannot come.
    try {
        if (!s || s->state() != QAbstractSocket::ConnectedState)
            throw Pop3Error("Not connected");
        if (impl_->aborted)
            throw Pop3Error("Shutting down");
        if (const int fd = impl_->PlainDescriptor(); fd >= 0 && s->bytesToWrite() == 0) {
            RawWrite(fd, bytes, timeoutMs_);
            return;
        }
        if (s->write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()))
            throw Pop3Error(s->errorString().toStdString());
        while (s->bytesToWrite() > 0) {
            if (!s->waitForBytesWritten(timeoutMs_))
                throw Pop3Error("Write to server failed");
        }
    } catch (const Pop3Error&) {
        Close();
        throw;
    }
}

void Pop3Client::ReadMore() {
    QSslSocket* s = impl_->socket.get();
    if (!s)
        throw Pop3Error("Not connected");
    if (impl_->aborted)
        throw Pop3Error("Shutting down");
    // A failed read leaves the answer half read: the connection cannot serve another
    // command, so it goes (the next command connects afresh).
    try {
        const int wait = ReadWait();
        // The time-out that ends the wait: the idle one, or the end of the command's time.
        const char* const timedOut = wait < timeoutMs_ ? "Command timed out" : "Read timed out";
        size_t received = 0;
        if (const int fd = impl_->PlainDescriptor(); fd >= 0) {
            if (s->state() != QAbstractSocket::ConnectedState)
                throw Pop3Error("Connection closed by server");
            impl_->MakeRoom();
            const size_t first =
                RawRead(fd, impl_->buf.data() + impl_->end, impl_->buf.size() - impl_->end, wait);
            if (first == 0)
                throw Pop3Error(timedOut);
            impl_->end += first;
            received += first;
            // Whatever else has arrived meanwhile comes along: fewer, larger writes to the
            // client, and fewer wake-ups on both sides.
            while (impl_->end < impl_->buf.size()) {
                const ssize_t more = ::recv(fd, impl_->buf.data() + impl_->end,
                                            impl_->buf.size() - impl_->end, MSG_DONTWAIT);
                if (more <= 0)
                    break;
                impl_->end += static_cast<size_t>(more);
                received += static_cast<size_t>(more);
            }
        } else {
            if (s->bytesAvailable() == 0) {
                if (s->state() != QAbstractSocket::ConnectedState)
                    throw Pop3Error("Connection closed by server");
                if (!s->waitForReadyRead(wait) && s->bytesAvailable() == 0) {
                    if (s->state() != QAbstractSocket::ConnectedState)
                        throw Pop3Error("Connection closed by server");
                    throw Pop3Error(timedOut);
                }
            }
            impl_->MakeRoom();
            const int raw = static_cast<int>(s->socketDescriptor());
            for (;;) {
                const qint64 room = static_cast<qint64>(impl_->buf.size() - impl_->end);
                const qint64 got = s->read(impl_->buf.data() + impl_->end, room);
                if (got <= 0) {
                    if (received > 0)
                        break;
                    throw Pop3Error("Connection closed by server");
                }
                impl_->end += static_cast<size_t>(got);
                received += static_cast<size_t>(got);
                // What has arrived meanwhile comes along, as on the plain path: fewer,
                // larger writes to the client and fewer wake-ups. Qt decrypts it when
                // asked to read without waiting.
                int waiting = 0;
                if (received >= static_cast<size_t>(kChunk) || impl_->end == impl_->buf.size() ||
                    raw < 0 || ::ioctl(raw, FIONREAD, &waiting) != 0 || waiting < kTlsRecord ||
                    !s->waitForReadyRead(0) || s->bytesAvailable() == 0)
                    break;
            }
        }
        commandBytes_ += received;
    } catch (const Pop3Error&) {
        Close();
        throw;
    }
}

std::string_view Pop3Client::ReadLineBounded(size_t max, bool& whole) {
    size_t scanned = 0;
    for (;;) {
        Impl& m = *impl_;
        const char* data = m.Data();
        // A line of max bytes may still be followed by its CR LF.
        const size_t window = std::min(m.Pending(), max + 2);
        const void* hit =
            window > scanned ? std::memchr(data + scanned, '\n', window - scanned) : nullptr;
        if (hit) {
            const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - data);
            const size_t len = nl > 0 && data[nl - 1] == '\r' ? nl - 1 : nl;
            whole = len <= max;
            const std::string_view line(data, std::min(len, max));
            m.begin += whole ? nl + 1 : line.size();
            return line;
        }
        scanned = window;
        if (m.Pending() >= max + 2) {
            whole = false;
            const std::string_view line(data, max);
            m.begin += max;
            return line;
        }
        ReadMore();
    }
}

std::string Pop3Client::ReadLine() {
    size_t scanned = 0;  // counted from begin, which MakeRoom keeps in step
    for (;;) {
        Impl& m = *impl_;
        const char* data = m.Data();
        const void* hit = m.Pending() > scanned
                              ? std::memchr(data + scanned, '\n', m.Pending() - scanned)
                              : nullptr;
        if (hit) {
            const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - data);
            const size_t len = nl > 0 && data[nl - 1] == '\r' ? nl - 1 : nl;
            std::string line(data, len);
            m.begin += nl + 1;
            return line;
        }
        scanned = m.Pending();
        if (scanned > kMaxLine) {
            Close();
            throw Pop3Error("Line too long");
        }
        ReadMore();
    }
}

Lines Pop3Client::ReadDataLines(size_t maxBytes) {
    Lines lines;
    size_t total = 0;
    for (std::string line = ReadLine(); line != "."; line = ReadLine()) {
        total += line.size() + sizeof(std::string);  // what the line costs in memory
        if (total > maxBytes) {
            Close();
            throw Pop3Error("Answer too long");
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void Pop3Client::RelayData(const std::function<void(std::string_view)>& sink) {
    RelayState state;
    for (;;) {
        Impl& m = *impl_;
        m.begin += RelayScan(std::string_view(m.Data(), m.Pending()), state, sink);
        if (state.done)
            return;
        if (m.Pending() > kMaxLine * 4) {
            Close();
            throw Pop3Error("Line too long");
        }
        ReadMore();
    }
}

std::string Pop3Client::SendCmd(std::string_view line) {
    WriteLine(line);
    ParseStatus(ReadLine());
    return LastCmdResult.Code;
}

void Pop3Client::SendCmdOk(std::string_view line) {
    SendCmd(line);
    std::string verb(line.substr(0, line.find(' ')));
    CheckOk(verb.c_str());
}

void Pop3Client::Dele(int msg) {
    SendCmdOk("DELE " + std::to_string(msg));
}

int Pop3Client::RetrieveMailBoxSize() {
    try {
        SendCmdOk("LIST");
        long long total = 0;
        for (const std::string& line : ReadDataLines()) {
            const size_t blank = line.find(' ');
            if (blank == std::string::npos)
                return -1;
            std::string_view size(line);
            size = size.substr(blank + 1);
            size = size.substr(0, size.find(' '));
            long long v = 0;
            if (!ParseNumber(size, v))
                return -1;
            total += v;
        }
        // The size is a 32-bit number; a larger mailbox reads as the largest one.
        return total > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(total);
    } catch (const Pop3Error&) {
        return -1;
    }
}

Lines Pop3Client::UidlListing() {
    SendCmdOk("UIDL");
    return ReadDataLines();
}

Lines Pop3Client::ListListing() {
    SendCmdOk("LIST");
    return ReadDataLines();
}

Lines Pop3Client::RetrieveHeader(int msg, bool* cut) {
    WriteLine("TOP " + std::to_string(msg) + " 0");
    return ReadHeader(cut);
}

void Pop3Client::SendTops(const std::vector<int>& msgs) {
    std::string bytes;
    for (const int msg : msgs) {
        bytes += "TOP ";
        bytes += std::to_string(msg);
        bytes += " 0\r\n";
    }
    WriteBytes(std::move(bytes));
}

void Pop3Client::SendCommands(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    WriteBytes(std::move(bytes));
}

std::string Pop3Client::ReadStatusLine() {
    BeginCommand();
    std::string line = ReadLine();
    ParseStatus(line);
    return line;
}

void Pop3Client::ReadHeaderLines(bool* cut, const std::function<void(std::string_view)>& add) {
    if (cut)
        *cut = false;
    // Each answer has its own time, counted from when it is waited for: answers to
    // commands sent ahead wait while the ones before them are read.
    BeginCommand();
    if (!ParseStatus(ReadLine()) && LastCmdResult.NumericCode != 2) {
        // Neither "+OK" nor "-ERR": what follows cannot be told from the next answer.
        Close();
    }
    CheckOk("TOP");
    size_t room = kMaxHeader;  // bytes left, each line counted with its CR LF
    for (;;) {
        bool whole = true;
        // With no room left only the final "." can still come. The line stays in the
        // receive buffer until the next read.
        std::string_view line = ReadLineBounded(room >= 3 ? room - 2 : 1, whole);
        if (whole && line == ".")
            return;
        if (!whole || room < 3) {
            if (room >= 3) {
                if (line[0] == '.')
                    line.remove_prefix(1);
                add(line);
            }
            // The rest of the answer stays unread: a poison header costs no more memory
            // or time than this, and the next command starts on a new connection.
            Close();
            if (cut)
                *cut = true;
            return;
        }
        if (line.empty())
            continue;
        if (line[0] == '.')
            line.remove_prefix(1);
        room -= line.size() + 2;
        add(line);
    }
}

Lines Pop3Client::ReadHeader(bool* cut) {
    Lines headers;
    ReadHeaderLines(cut, [&headers](std::string_view line) { headers.emplace_back(line); });
    return headers;
}

std::string Pop3Client::ReadHeaderBlock(bool* cut) {
    std::string block;
    ReadHeaderLines(cut, [&block](std::string_view line) {
        block.append(line);
        block += "\r\n";
    });
    return block;
}

}  // namespace obx
