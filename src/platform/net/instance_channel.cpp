/*
 * Lets a second start talk to the running copy over a local socket in the given folder. The
 * constructor listens there, answers the first line of each connection with the handler's reply
 * and then disconnects; Ask is the client side and waits at most 3 s at each step. Both ends cap a
 * line at kMaxLine bytes.
 */
#include "platform/net/instance_channel.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace obx {
namespace {

constexpr qint64 kMaxLine = 256;

QString SocketPath(const std::string& folder) {
    return QString::fromStdString(folder) + QStringLiteral("/obx_one_inst_memfile.sock");
}

}  // namespace

InstanceChannel::InstanceChannel(const std::string& folder,
                                 std::function<std::string(const std::string&)> handler)
    : server_(std::make_unique<QLocalServer>()), handler_(std::move(handler)) {
    // UserAccessOption limits the socket to the user running the server.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = SocketPath(folder);
    // We hold the single-instance lock: a socket file left there is a dead copy's.
    QLocalServer::removeServer(path);
    // On failure the server is left not listening, and Listening reports false.
    if (!server_->listen(path))
        return;
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            // Each socket frees itself in the event loop once the peer leaves; the handlers use
            // the socket as context, so they go with it.
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // The handler waits until a full line has come; more than kMaxLine bytes without a
                // newline drop the connection, so a sender cannot make the buffer grow.
                if (!s->canReadLine()) {
                    if (s->bytesAvailable() > kMaxLine)
                        s->abort();
                    return;
                }
                const QByteArray line = s->readLine(kMaxLine).trimmed();
                // Without a handler the reply is "-ERR".
                const std::string reply = handler_ ? handler_(line.toStdString()) : std::string("-ERR");
                s->write(QByteArray::fromStdString(reply + "\n"));
                s->flush();
                // One request and one reply per connection.
                s->disconnectFromServer();
            });
        }
    });
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::Listening() const {
    return server_->isListening();
}

bool InstanceChannel::Ask(const std::string& folder, const std::string& request, std::string& reply) {
    QLocalSocket s;
    s.connectToServer(SocketPath(folder));
    if (!s.waitForConnected(3000))
        return false;
    s.write(QByteArray::fromStdString(request + "\n"));
    if (!s.waitForBytesWritten(3000))
        return false;
    QByteArray got;
    // Reads until a newline or kMaxLine bytes; a time-out keeps what has arrived so far.
    while (!got.contains('\n') && got.size() < kMaxLine) {
        if (!s.waitForReadyRead(3000))
            break;
        got += s.read(kMaxLine - got.size());
    }
    // Nothing at all means no copy answered; a partial line without a newline still counts as a
    // reply.
    if (got.isEmpty())
        return false;
    reply = got.trimmed().toStdString();
    return true;
}

}  // namespace obx
