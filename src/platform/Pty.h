#pragma once

// A child process on a pseudo-terminal, for the embedded terminal. The parent side of the
// terminal is non-blocking and watched from the main thread; the end of the child is heard
// through a process descriptor, so a background job that keeps the terminal open does not
// hide the shell's exit.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace vostrel::platform {

// The shell for the terminal: $SHELL when it names an executable by its full path, else the
// login shell of the password database, else "/bin/sh".
QByteArray loginShell();

// The environment for a terminal's shell, as "NAME=value" entries: the given one without the
// program's own variables (everything starting with "VSR_", and the askpass settings of the SSH
// support, which may carry secrets), with TERM=xterm-256color and COLORTERM=truecolor.
QList<QByteArray> terminalEnvironment(const QList<QByteArray> &base);
// The same from this process's own environment.
QList<QByteArray> terminalEnvironment();

// True when a process could make `folder` its current folder.
bool isEnterableFolder(const QByteArray &folder);

// True when the process's current folder is the given folder (same file, so a path through a
// link counts too). False when either cannot be read.
bool processInFolder(pid_t pid, const QByteArray &folder);

class Pty : public QObject
{
    Q_OBJECT
public:
    explicit Pty(QObject *parent = nullptr);
    // Hangs up on a child that still runs; what of its process group (and of the group in the
    // terminal's foreground) has not ended after a short grace is killed.
    ~Pty() override;

    // Starts `program` with argv[0] = `name` and the further `arguments`, on a new terminal of
    // the given size, in `folder` (else `fallbackFolder`, else "/"). Returns false with
    // errorString() when the terminal cannot be made or the program cannot be executed; in
    // that case nothing runs. Only once per object.
    bool start(const QByteArray &program, const QByteArray &name, const QList<QByteArray> &arguments,
        const QList<QByteArray> &environment, const QByteArray &folder, const QByteArray &fallbackFolder, int rows,
        int columns);
    QString errorString() const { return m_error; }

    // The parent side of the terminal (negative when there is none) and the child's process id.
    int masterFd() const { return m_master; }
    pid_t pid() const { return m_pid; }
    // The terminal's foreground process group; -1 when the query fails.
    pid_t foregroundProcessGroup() const;

    // Queues bytes as typed input; what the terminal cannot take now is written later.
    void write(const QByteArray &bytes);
    // Tells the terminal (and so the foreground job) its new size.
    void resize(int rows, int columns, int pixelWidth = 0, int pixelHeight = 0);

Q_SIGNALS:
    void dataReceived(const QByteArray &bytes);
    // The child ended and was reaped; everything it wrote has been delivered before. The exit
    // status, or -1 when a signal ended it.
    void finished(int exitCode);

private:
    void readMaster();
    void flush();
    void checkChild();
    void closeAll();
    void endChild();

    int m_master = -1;
    int m_pidfd = -1;
    pid_t m_pid = -1;
    QString m_error;
    QByteArray m_pending;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_exitNotifier = nullptr;
    QTimer *m_exitPoll = nullptr;
};

} // namespace vostrel::platform
