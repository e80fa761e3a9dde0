#include "core/links/instance_channel.h"

#include "core/base/log_categories.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

namespace kovalin {

namespace {
constexpr int kConnectMs = 1000;
constexpr int kReplyMs = 2000;
constexpr int kSlowClientMs = 5000;
const QByteArray kLinkPrefix = QByteArrayLiteral("link\n");
const QByteArray kRaise = QByteArrayLiteral("raise");
const char kAck = '\x06';
} // namespace

QByteArray encodeInstanceMessage(const InstanceMessage &message)
{
    const QByteArray body = message.link ? kLinkPrefix + message.link->toUtf8() : kRaise;
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

std::optional<InstanceMessage> decodeInstanceMessage(const QByteArray &body)
{
    if (body.size() > kMaxInstanceMessageBytes)
        return std::nullopt;
    if (body == kRaise)
        return InstanceMessage{};
    if (!body.startsWith(kLinkPrefix))
        return std::nullopt;
    const QByteArray text = body.mid(kLinkPrefix.size());
    // Not QString::fromUtf8, which drops a leading byte-order mark: such a link would differ from
    // the one sent, and be refused below.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString link = utf8(text);
    if (link.toUtf8() != text) // not valid UTF-8
        return std::nullopt;
    return InstanceMessage{std::move(link)};
}

QString InstanceChannel::serverName(const Paths &paths, const QProcessEnvironment &env)
{
    const QByteArray id = QCryptographicHash::hash(paths.dataDir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return platform::instanceServerName(paths, env, QString::fromLatin1(id));
}

InstanceChannel::InstanceChannel(QString serverName, QString lockFile, DebugLog &log, QObject *parent)
    : QObject(parent), m_serverName(std::move(serverName)), m_lockFile(std::move(lockFile)), m_log(log)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::Role InstanceChannel::claimOrForward(const InstanceMessage &message)
{
    if (forward(message))
        return Role::Forwarded;
    // Two starts at the same moment must not both listen: listen() replaces even a live
    // server's socket, so the decision is taken under a lock and checked once more.
    QLockFile lock(m_lockFile);
    if (!lock.tryLock(kConnectMs * 3)) {
        m_log.write(lcLinks(), QStringLiteral("Cannot take the single-instance lock; running on its own"));
        return Role::Standalone;
    }
    if (forward(message))
        return Role::Forwarded;
    return listen() ? Role::Primary : Role::Standalone;
}

bool InstanceChannel::forward(const InstanceMessage &message)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kConnectMs))
        return false; // nobody listens (or only a stale socket file is left)
    socket.write(encodeInstanceMessage(message));
    socket.waitForBytesWritten(kReplyMs);
    // Once connected, the running program reads the message even when it is too busy to
    // confirm it now; taking its socket over then would cut it off from every later start.
    if (!socket.waitForReadyRead(kReplyMs) || socket.read(1) != QByteArray(1, kAck))
        m_log.write(lcLinks(), QStringLiteral("The running program did not confirm the hand-over in time"));
    socket.disconnectFromServer();
    return true;
}

bool InstanceChannel::listen()
{
    // Nobody answered: a socket file left here belongs to a program that has crashed.
    QLocalServer::removeServer(m_serverName);
    if (m_server.listen(m_serverName))
        return true;
    m_log.write(lcLinks(),
                QStringLiteral("Cannot listen for later starts (%1); running on its own").arg(m_server.errorString()));
    return false;
}

void InstanceChannel::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        if (!platform::isSameUserPeer(socket->socketDescriptor())) {
            m_log.write(lcLinks(), QStringLiteral("Rejected a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kMaxInstanceMessageBytes + 4);
        QPointer<QLocalSocket> guarded(socket);
        QTimer::singleShot(kSlowClientMs, socket, [this, guarded] {
            if (guarded) {
                m_log.write(lcLinks(), QStringLiteral("Dropped a later start that sent no complete message"));
                guarded->abort();
                guarded->deleteLater();
            }
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 4)
                return;
            const auto length = qFromBigEndian<quint32>(socket->peek(4).constData());
            if (length > quint32(kMaxInstanceMessageBytes)) {
                m_log.write(lcLinks(), QStringLiteral("Rejected a message over 64 KiB from a later start"));
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (socket->bytesAvailable() < qint64(length) + 4)
                return;
            socket->read(4);
            const auto message = decodeInstanceMessage(socket->read(length));
            if (!message) {
                m_log.write(lcLinks(), QStringLiteral("Rejected a malformed message from a later start"));
                socket->abort();
                socket->deleteLater();
                return;
            }
            socket->write(QByteArray(1, kAck));
            socket->flush();
            socket->disconnectFromServer();
            socket->deleteLater();
            Q_EMIT messageReceived(*message);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace kovalin
