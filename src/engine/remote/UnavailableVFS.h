#pragma once

#include "engine/files/VFS.h"

namespace vostrel {

// A file system whose subsystem is not built yet: every operation fails with one message and
// does nothing else.
class UnavailableVFS : public VFS
{
public:
    explicit UnavailableVFS(QString message)
        : m_message(std::move(message))
    { }

    QCoro::Task<QList<FileItem>> list(QUrl url) override;
    QCoro::Task<std::optional<FileItem>> fileInfo(QUrl url) override;
    QCoro::Task<void> mkdir(QUrl url) override;
    QCoro::Task<void> remove(QUrl url) override;
    QCoro::Task<void> rename(QUrl from, QUrl to) override;
    QCoro::Task<void> chmod(QUrl url, int mode) override;
    QCoro::Task<qint64> directorySize(QUrl url) override;

private:
    QString m_message;
};

} // namespace vostrel
