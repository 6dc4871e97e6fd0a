#include "platform/SingleInstance.h"

#include "platform/PeerCredentials.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

constexpr int kConnectMs = 1000;
// A lock holder that is still starting (not yet listening) or just ending gets this many
// chances, 100 ms apart, before the launch gives up.
constexpr int kAttempts = 30;

// Without a runtime folder from the session or from Qt, the lock and the socket go into a
// folder of our own under the temporary folder. A shared name there would let any other user
// hold it and keep us from starting; a folder of that name that is not ours, or that others
// may enter, is refused rather than used.
QString runtimeFolder(QString *failure)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!dir.isEmpty())
        return dir;
    const uid_t uid = ::getuid();
    const QString own = QDir::tempPath() + QStringLiteral("/vostrel-") + QString::number(uid);
    const QByteArray path = QFile::encodeName(own);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *failure = QStringLiteral("Vostrel cannot make its folder %1 (%2); it is not started.")
                       .arg(own, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        *failure = QStringLiteral("Vostrel is not started: %1 is not a folder of yours; another user may have made it.")
                       .arg(own);
        return {};
    }
    if ((st.st_mode & 077) != 0) {
        *failure = QStringLiteral("Vostrel is not started: others may open your folder %1 (mode %2); it should be 700.")
                       .arg(own)
                       .arg(st.st_mode & 07777, 3, 8, QLatin1Char('0'));
        return {};
    }
    return own;
}

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? runtimeFolder(&m_failure) : folder)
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
