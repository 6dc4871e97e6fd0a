#include "platform/SingleInstance.h"

#include "platform/PeerCredentials.h"
#include "platform/RuntimeFolder.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <unistd.h>

namespace vostrel::platform {

namespace {

constexpr int kConnectMs = 1000;
// A lock holder that is still starting (not yet listening) or just ending gets this many
// chances, 100 ms apart, before the launch gives up.
constexpr int kAttempts = 30;

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? privateRuntimeFolder(&m_failure) : folder)
    , m_lock(m_folder + QStringLiteral("/vostrel.lock"))
{
    // Only a dead owner makes the lock stale, never its age: an instance may run for weeks.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

SingleInstance::Role SingleInstance::start(bool raiseRunning)
{
    if (m_folder.isEmpty())
        return Role::failed;
    QDir().mkpath(m_folder);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (m_lock.tryLock(0)) {
            listen();
            return Role::primary;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            m_failure = QStringLiteral("Vostrel could not take its lock %1; it is not started.").arg(lockPath());
            return Role::failed;
        }
        if (!raiseRunning)
            return Role::secondary;
        switch (askPrimary()) {
        case Answer::raised:
            return Role::secondary;
        case Answer::stranger:
            m_failure = QStringLiteral("Vostrel is not started: %1 is held by a program of another user.").arg(socketPath());
            return Role::failed;
        case Answer::noAnswer:
            break;
        }
        QThread::msleep(100);
    }
    m_failure = QStringLiteral("Vostrel could not make sure it runs only once: the instance holding %1 does not answer.")
                    .arg(lockPath());
    return Role::failed;
}

bool SingleInstance::listen()
{
    // Holding the lock makes any socket left at this path a leftover of a dead instance.
    QLocalServer::removeServer(socketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer(socket)] {
                if (!socket)
                    return;
                const QByteArray message = socket->readAll();
                if (message.startsWith("activate"))
                    Q_EMIT activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
    return m_server->listen(socketPath());
}

SingleInstance::Answer SingleInstance::askPrimary() const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectMs))
        return Answer::noAnswer;
    // Only a process of our own user is our running instance.
    const std::optional<uid_t> peer = peerUid(int(socket.socketDescriptor()));
    if (!peer || *peer != currentUid())
        return Answer::stranger;
    socket.write("activate\n");
    if (!socket.waitForBytesWritten(kConnectMs))
        return Answer::noAnswer;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMs);
    return Answer::raised;
}

} // namespace vostrel::platform
