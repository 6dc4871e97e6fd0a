#pragma once

// One running instance per user session. Start-up clears caches, password-prompt files and
// partial files that a running instance may be using, so a second launch must not get that
// far: it asks the first instance to bring its window to the front and ends.
//
// The first instance holds a lock file in the user's runtime folder (the lock dies with its
// process, so a crash leaves no stale lock behind) and listens on a local socket beside it;
// a later launch that finds the lock taken connects to that socket and says "activate".

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace vostrel::platform {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        primary,   // this process holds the lock and listens
        secondary, // another instance runs; it has been asked to come to the front
        failed,    // the lock could not be taken nor the running instance reached
    };

    // `folder` holds the lock file and the socket; empty means the user's private runtime
    // folder (privateRuntimeFolder: the session's, else one in the user's cache folder).
    explicit SingleInstance(const QString &folder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock; when another instance holds it, asks that one to come to the front
    // (unless `raiseRunning` is false) and answers secondary. Call once.
    Role start(bool raiseRunning = true);
    // Why start() failed, in one line for the user.
    QString failure() const { return m_failure; }

    QString lockPath() const { return m_folder + QStringLiteral("/vostrel.lock"); }
    QString socketPath() const { return m_folder + QStringLiteral("/vostrel.socket"); }

Q_SIGNALS:
    // A later launch asked this (primary) instance to bring its window to the front.
    void activationRequested();

private:
    bool listen();
    enum class Answer { raised, noAnswer, stranger };
    Answer askPrimary() const;

    QString m_failure; // before m_folder: finding the folder may set it
    QString m_folder;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace vostrel::platform
