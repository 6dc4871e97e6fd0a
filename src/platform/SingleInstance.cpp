#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

namespace vostrel::platform {

namespace {

constexpr int kConnectMs = 1000;
// A lock holder that is still starting (not yet listening) or just ending gets this many
// chances, 100 ms apart, before the launch gives up.
constexpr int kAttempts = 30;

QString runtimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? runtimeFolder() : folder)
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
    QDir().mkpath(m_folder);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (m_lock.tryLock(0)) {
            listen();
            return Role::primary;
        }
        if (m_lock.error() != QLockFile::LockFailedError)
            return Role::failed;
        if (!raiseRunning)
            return Role::secondary;
        if (askPrimary())
            return Role::secondary;
        QThread::msleep(100);
    }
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

bool SingleInstance::askPrimary() const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectMs))
        return false;
    socket.write("activate\n");
    if (!socket.waitForBytesWritten(kConnectMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMs);
    return true;
}

} // namespace vostrel::platform
