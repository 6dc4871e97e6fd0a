#pragma once

#include "engine/files/VFS.h"

namespace vostrel {

// The read-only file system inside archives ("arc" URLs), read from the listing cache.
class ArchiveVFS : public VFS
{
public:
    QCoro::Task<QList<FileItem>> list(QUrl url) override;
    QCoro::Task<std::optional<FileItem>> fileInfo(QUrl url) override;
    QCoro::Task<void> mkdir(QUrl url) override;
    QCoro::Task<void> remove(QUrl url) override;
    QCoro::Task<void> rename(QUrl from, QUrl to) override;
    QCoro::Task<void> chmod(QUrl url, int mode) override;
    QCoro::Task<qint64> directorySize(QUrl url) override;

    // The listing of a folder on the calling thread (a worker).
    static QList<FileItem> listNow(const QUrl &url);
    std::optional<QString> listingNotice(const QUrl &url) const override;
};

} // namespace vostrel
