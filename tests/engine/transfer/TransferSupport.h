#pragma once

#include "TestSupport.h"
#include "platform/FileCopy.h"
#include "platform/Paths.h"
#include "engine/transfer/TransferJob.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace vostrel::test {

// The text of a symbolic link, "<none>" when the path is not one.
inline QByteArray linkText(const QByteArray &path)
{
    QByteArray text;
    return platform::readLinkText(path, text) == 0 ? text : QByteArray("<none>");
}

// Runs one job to its end on the event loop; `answer` replies to every question it asks (a
// job that asks without one fails the test and is cancelled).
inline std::shared_ptr<TransferJob> runJob(TransferKind kind, const QList<TransferItem> &items,
                                           std::optional<ConflictChoice> preset = std::nullopt,
                                           std::function<ConflictChoice(const ConflictInfo &)> answer = {},
                                           int *asked = nullptr)
{
    auto job = std::make_shared<TransferJob>(kind, items, QStringLiteral("t"), false);
    job->setPresetPolicy(preset);
    TransferJob *raw = job.get();
    QObject::connect(raw, &TransferJob::conflictChanged, raw, [raw, answer, asked] {
        if (!raw->conflict())
            return;
        if (asked)
            ++*asked;
        raw->resolveConflict(answer ? answer(*raw->conflict()) : ConflictChoice::cancel);
    });
    job->start();
    waitUntil([&] { return job->isFinished(); }, 120000);
    return job;
}

inline TransferItem item(const TempDir &dir, const QByteArray &src, const QByteArray &dst)
{
    return {platform::localURL(dir.file(src)), platform::localURL(dir.file(dst))};
}

// Gives the file this length in allocated blocks (no holes); 0 or the error.
inline int allocated(const QByteArray &path, qint64 length)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ::posix_fallocate(fd, 0, off_t(length));
    ::close(fd);
    return rc;
}

// Names in a folder that look like partial files.
inline QStringList partNames(const QByteArray &folder)
{
    return QDir(QString::fromUtf8(folder)).entryList({QStringLiteral(".vsr-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// A private folder on /dev/shm (tmpfs): another volume than the test's own folder.
class ShmDir
{
public:
    ShmDir()
    {
        QByteArray pattern("/dev/shm/vsr-test-XXXXXX");
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ShmDir()
    {
        if (!m_path.isEmpty())
            test::removeTree(m_path);
    }
    QByteArray file(const QByteArray &rel) const { return m_path + "/" + rel; }
    QByteArray write(const QByteArray &rel, const QByteArray &content) const
    {
        const QByteArray path = file(rel);
        QDir().mkpath(QString::fromUtf8(path.left(path.lastIndexOf('/'))));
        QFile f(QString::fromUtf8(path));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        return path;
    }
    bool ok() const { return !m_path.isEmpty(); }

private:
    QByteArray m_path;
};

} // namespace vostrel::test
