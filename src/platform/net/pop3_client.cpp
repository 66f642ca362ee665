#include "platform/net/pop3_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QString>

namespace obx {
namespace {

constexpr qint64 kChunk = 256 * 1024;
constexpr int kPop3sPort = 995;

// The system's trusted certificates plus the extra ones of OBX_EXTRA_CA_FILE; read once.
const QList<QSslCertificate>* ExtraTrust() {
    static const QList<QSslCertificate>* trust = []() -> const QList<QSslCertificate>* {
        const char* file = std::getenv("OBX_EXTRA_CA_FILE");
        if (!file || !*file) return nullptr;
        auto* all = new QList<QSslCertificate>(QSslConfiguration::systemCaCertificates());
        all->append(QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem));
        return all;
    }();
    return trust;
}

std::string Describe(const QSslSocket& socket) {
    std::string text;
    for (const QSslError& e : socket.sslHandshakeErrors()) {
        if (!text.empty()) text += "; ";
        text += e.errorString().toStdString();
    }
    if (text.empty()) text = socket.errorString().toStdString();
    return text.empty() ? std::string("TLS handshake failed") : text;
}

bool ParseNumber(std::string_view s, long long& out) {
    if (s.empty() || s.size() > 18) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

struct Pop3Client::Impl {
    std::unique_ptr<QSslSocket> socket;
    std::string in;   // received, not yet consumed
    size_t pos = 0;   // start of the unconsumed part of `in`

    size_t Pending() const { return in.size() - pos; }
    void Compact() {
        if (pos > 0 && (pos >= in.size() || pos > kChunk)) {
            in.erase(0, pos);
            pos = 0;
        }
    }
};

Pop3Client::Pop3Client() : impl_(std::make_unique<Impl>()) {}

Pop3Client::~Pop3Client() {
    Close();
}

bool Pop3Client::Encrypted() const {
    return impl_->socket && impl_->socket->isEncrypted();
}

void Pop3Client::Close() {
    if (impl_->socket) {
        impl_->socket->abort();
        impl_->socket.reset();
    }
    impl_->in.clear();
    impl_->pos = 0;
}

bool Pop3Client::Connected() {
    QSslSocket* s = impl_->socket.get();
    if (!s || s->state() != QAbstractSocket::ConnectedState) return false;
    // Notices a close by the server (idle log-out) that arrived since the last read.
    if (s->bytesAvailable() == 0) s->waitForReadyRead(0);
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
    if (const auto* trust = ExtraTrust()) conf.setCaCertificates(*trust);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::SecureProtocols);
    s.setSslConfiguration(conf);
    s.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString host = QString::fromStdString(Host);
    s.setPeerVerifyName(host);
    s.setReadBufferSize(0);

    try {
        if (Port == kPop3sPort) {
            s.connectToHostEncrypted(host, static_cast<quint16>(Port), host);
            if (!s.waitForEncrypted(timeoutMs_)) {
                tlsError_ = Describe(s);
                throw Pop3Error(tlsError_);
            }
        } else {
            s.connectToHost(host, static_cast<quint16>(Port));
            if (!s.waitForConnected(timeoutMs_)) throw Pop3Error(s.errorString().toStdString());
        }
        if (!ParseStatus(ReadLine())) throw Pop3Error("Greeting refused");
        if (Port != kPop3sPort) StartTls();
        SendCmdOk("USER " + Username);
        SendCmdOk("PASS " + Password);
    } catch (...) {
        Close();
        throw;
    }
}

void Pop3Client::StartTls() {
    if (SendCmd("CAPA") != "+OK") return;
    bool offered = false;
    for (const std::string& line : ReadDataLines()) {
        std::string word = line.substr(0, line.find(' '));
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (word == "STLS") offered = true;
    }
    if (!offered) return;
    SendCmdOk("STLS");
    // Anything already received after "+OK" came in plain text and would pass as if
    // protected (command injection): refuse it.
    if (impl_->Pending() != 0) throw Pop3Error("Unexpected data before TLS");
    QSslSocket& s = *impl_->socket;
    s.startClientEncryption();
    if (!s.waitForEncrypted(timeoutMs_)) {
        tlsError_ = Describe(s);
        throw Pop3Error(tlsError_);
    }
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

void Pop3Client::WriteLine(std::string_view line) {
    QSslSocket* s = impl_->socket.get();
    if (!s || s->state() != QAbstractSocket::ConnectedState) throw Pop3Error("Not connected");
    std::string bytes(line);
    bytes += "\r\n";
    if (s->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw Pop3Error(s->errorString().toStdString());
    while (s->bytesToWrite() > 0) {
        if (!s->waitForBytesWritten(timeoutMs_)) throw Pop3Error("Write to server failed");
    }
}

void Pop3Client::ReadMore() {
    QSslSocket* s = impl_->socket.get();
    if (!s) throw Pop3Error("Not connected");
    if (s->bytesAvailable() == 0) {
        if (s->state() != QAbstractSocket::ConnectedState)
            throw Pop3Error("Connection closed by server");
        if (!s->waitForReadyRead(timeoutMs_) && s->bytesAvailable() == 0) {
            if (s->state() != QAbstractSocket::ConnectedState)
                throw Pop3Error("Connection closed by server");
            throw Pop3Error("Read timed out");
        }
    }
    impl_->Compact();
    const qint64 n = std::min<qint64>(s->bytesAvailable(), kChunk);
    const size_t old = impl_->in.size();
    impl_->in.resize(old + static_cast<size_t>(n));
    const qint64 got = s->read(impl_->in.data() + old, n);
    impl_->in.resize(old + static_cast<size_t>(got > 0 ? got : 0));
    if (got <= 0) throw Pop3Error("Connection closed by server");
}

std::string Pop3Client::ReadLine() {
    size_t scanned = 0;
    for (;;) {
        const size_t nl = impl_->in.find('\n', impl_->pos + scanned);
        if (nl != std::string::npos) {
            size_t end = nl;
            if (end > impl_->pos && impl_->in[end - 1] == '\r') --end;
            std::string line = impl_->in.substr(impl_->pos, end - impl_->pos);
            impl_->pos = nl + 1;
            return line;
        }
        scanned = impl_->Pending();  // counted from pos, which ReadMore keeps in step
        if (scanned > kMaxLine) throw Pop3Error("Line too long");
        ReadMore();
    }
}

Lines Pop3Client::ReadDataLines() {
    Lines lines;
    for (std::string line = ReadLine(); line != "."; line = ReadLine()) lines.push_back(line);
    return lines;
}

void Pop3Client::RelayData(const std::function<void(std::string_view)>& sink) {
    std::string out;
    bool lineStart = true;
    for (;;) {
        std::string& in = impl_->in;
        out.clear();
        size_t p = impl_->pos;
        bool done = false;
        while (p < in.size()) {
            const char* base = in.data();
            const void* hit = std::memchr(base + p, '\n', in.size() - p);
            if (!hit) break;
            const size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - base);
            const bool cr = nl > p && in[nl - 1] == '\r';
            const size_t end = cr ? nl - 1 : nl;
            if (lineStart && end == p + 1 && in[p] == '.') {
                out += ".\r\n";
                p = nl + 1;
                done = true;
                break;
            }
            if (cr) {
                out.append(in, p, nl + 1 - p);
            } else {
                out.append(in, p, end - p);
                out += "\r\n";
            }
            p = nl + 1;
            lineStart = true;
        }
        // A long run without a line end goes out as it is, keeping a final CR (the
        // next byte may be its LF) and anything that may still become the "." line.
        if (!done && in.size() - p > 8 * 1024) {
            size_t keep = in.back() == '\r' ? 1 : 0;
            out.append(in, p, in.size() - p - keep);
            p = in.size() - keep;
            lineStart = false;
        }
        impl_->pos = p;
        if (!out.empty()) sink(out);
        if (done) return;
        if (impl_->Pending() > kMaxLine * 4) throw Pop3Error("Line too long");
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
            if (blank == std::string::npos) return -1;
            std::string_view size(line);
            size = size.substr(blank + 1);
            size = size.substr(0, size.find(' '));
            long long v = 0;
            if (!ParseNumber(size, v)) return -1;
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

Lines Pop3Client::RetrieveHeader(int msg) {
    SendCmdOk("TOP " + std::to_string(msg) + " 0");
    Lines headers;
    for (std::string& line : ReadDataLines()) {
        if (line.empty()) continue;
        if (line[0] == '.') line.erase(0, 1);
        headers.push_back(std::move(line));
    }
    return headers;
}

}  // namespace obx
