#include "engine/remote/UnavailableVFS.h"

namespace vostrel {

// The message is copied before the first suspension point, so the tasks never read the object
// after it may have gone.
QCoro::Task<QList<FileItem>> UnavailableVFS::list(QUrl)
{
    throw VFSError(m_message);
    co_return {};
}

QCoro::Task<std::optional<FileItem>> UnavailableVFS::fileInfo(QUrl)
{
    throw VFSError(m_message);
    co_return std::nullopt;
}

QCoro::Task<void> UnavailableVFS::mkdir(QUrl)
{
    throw VFSError(m_message);
    co_return;
}

QCoro::Task<void> UnavailableVFS::remove(QUrl)
{
    throw VFSError(m_message);
    co_return;
}

QCoro::Task<void> UnavailableVFS::rename(QUrl, QUrl)
{
    throw VFSError(m_message);
    co_return;
}

QCoro::Task<void> UnavailableVFS::chmod(QUrl, int)
{
    throw VFSError(m_message);
    co_return;
}

QCoro::Task<qint64> UnavailableVFS::directorySize(QUrl)
{
    throw VFSError(m_message);
    co_return 0;
}

} // namespace vostrel
