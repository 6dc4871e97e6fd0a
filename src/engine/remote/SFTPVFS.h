#pragma once

// The file system of a remote host over ssh ("sftp"/"ssh" URLs). Each operation is one short
// POSIX shell command over the target's shared connection (the transfer worker's look-ups go
// to the SFTP subsystem first, see fileInfoSync), and a
// listing comes back as NUL-separated records, so no name (line breaks included) can forge a
// row. Remote names keep their exact bytes: a URL carries them percent-encoded, a name that
// is not valid UTF-8 reaches the remote command unchanged.

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "engine/remote/SFTPRequests.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace vostrel {

class SSHClient;

class SFTPVFS : public VFS
{
public:
    // Without a client each operation uses the shared client of its URL's target.
    SFTPVFS() = default;
    explicit SFTPVFS(std::shared_ptr<SSHClient> client)
        : m_client(std::move(client))
    { }

    QCoro::Task<QList<FileItem>> list(QUrl url) override;
    QCoro::Task<std::optional<FileItem>> fileInfo(QUrl url) override;
    QCoro::Task<void> mkdir(QUrl url) override;
    QCoro::Task<void> remove(QUrl url) override;
    QCoro::Task<void> rename(QUrl from, QUrl to) override;
    QCoro::Task<void> chmod(QUrl url, int mode) override;
    QCoro::Task<qint64> directorySize(QUrl url) override;

    // fileInfo, directorySize and remove blocking the calling thread, for the transfer
    // worker, which runs off the main thread. Same results and errors.
    // fileInfoSync asks the host's SFTP subsystem where it has one, which runs no command of
    // ours (a shell that talks as it starts the subsystem is an error that says so); makeFolder: a folder made as by mkdir -p first,
    // in the same round trip, whether or not that succeeds.
    std::optional<FileItem> fileInfoSync(const QUrl &url, const std::optional<QUrl> &makeFolder = std::nullopt) const;
    // Puts from in the place of to in one step through the SFTP subsystem; false when the host
    // did not (no subsystem, no such step, it failed, or afterwards the target is no file or
    // the source is still there), for the caller to do it in a shell, which says why not.
    bool renameReplacingSync(const QUrl &from, const QUrl &to) const;
    qint64 directorySizeSync(const QUrl &url) const;
    void removeSync(const QUrl &url) const;

    // The exact bytes of a remote URL's path, and the text a remote command carries them in
    // (invalid bytes as the lone surrogates that turn back into them when ssh is started).
    static QByteArray remoteBytes(const QUrl &url);
    static QString remoteText(const QUrl &url);
    // The URL of a name (exact bytes) in a remote folder.
    static QUrl appending(const QUrl &folder, const QByteArray &name);

    // The complete commands of the listing and of the one-entry look-up.
    static QString statCommand(const QUrl &dir);
    static QString statFileCommand(const QUrl &file);
    // Reader of the listing's records: "mode|size|mtime|name" NUL-terminated, and link
    // records ">name" NUL "target" NUL.
    static QList<FileItem> parseStat(const QByteArray &out, const QUrl &base,
                                     const std::optional<QString> &forceName = std::nullopt);
    // Reader of "ls -lAqL" lines, for hosts without stat.
    static QList<FileItem> parse(const QString &out, const QUrl &base,
                                 const std::optional<QString> &forceName = std::nullopt);

private:
    std::shared_ptr<SSHClient> clientFor(const QUrl &url) const;
    static std::optional<FileItem> infoFrom(const ProcessResult &result, const QUrl &url);
    static std::optional<FileItem> infoFrom(const SFTPRequests::Reply &reply, const QUrl &url);
    static qint64 sizeFrom(const QString &duOutput);
    static QString removeCommand(const QUrl &url);
    static QString sizeCommand(const QUrl &url);

    std::shared_ptr<SSHClient> m_client;
};

} // namespace vostrel
