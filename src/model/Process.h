#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

#include <qcoro/qcorotask.h>

namespace vostrel {

struct ProcessResult
{
    int status = 0; // exit status, or the signal number for a child ended by a signal
    QByteArray out;
    QByteArray err;

    // UTF-8 with replacement characters; nothing trimmed.
    QString outString() const;
    // UTF-8 with replacement characters, white space trimmed at both ends.
    QString errString() const;
};

// Lets another party stop a running child. One box serves one run.
class ProcessBox
{
public:
    // Called by the runner with the started child.
    void set(pid_t pid);
    // Stops the child (now, or as soon as it starts); never cleared.
    void cancel();
    bool isCancelled() const;
    std::optional<pid_t> pid() const;
    // Called by the runner when the child has been reaped, so a late cancel signals nobody.
    void finished();

private:
    mutable std::mutex lock;
    std::optional<pid_t> proc;
    bool cancelled = false;
    bool done = false;
};

// Runs an executable by absolute path with an argument vector (never through a shell), an
// environment merged over the application's own (empty: inherited unchanged), an optional
// working folder and an optional box. Standard input is /dev/null; both output streams are
// read to their end while the child runs. Throws VFSError with the system's text when the
// child cannot be started; a non-zero status is not an error.
QCoro::Task<ProcessResult> runProcess(QString path, QStringList args, QMap<QString, QString> env = {},
                                      std::optional<QUrl> cwd = std::nullopt,
                                      std::shared_ptr<ProcessBox> box = nullptr);

// The same, synchronously on the calling thread (for code that already runs on a worker).
ProcessResult runProcessSync(const QString &path, const QStringList &args, const QMap<QString, QString> &env = {},
                             const std::optional<QUrl> &cwd = std::nullopt,
                             const std::shared_ptr<ProcessBox> &box = nullptr);

} // namespace vostrel
