#pragma once

#include "engine/files/FileItem.h"

#include <QException>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

// The one error of the file-system layer: a user-readable message and, when a system call
// failed, its error number (0 otherwise). Derives from QException so that it survives the trip
// out of a QtConcurrent worker.
class VFSError : public QException
{
public:
    explicit VFSError(QString message, int code = 0)
        : message(std::move(message))
        , code(code)
        , m_what(this->message.toUtf8())
    {
    }
    void raise() const override { throw *this; }
    VFSError *clone() const override { return new VFSError(*this); }
    const char *what() const noexcept override { return m_what.constData(); }

    QString message;
    int code = 0;

private:
    QByteArray m_what;
};

// Thrown by work that the user stopped; callers tell it apart from a failure.
class CancelledError : public QException
{
public:
    void raise() const override { throw *this; }
    CancelledError *clone() const override { return new CancelledError(*this); }
    const char *what() const noexcept override { return "Operation cancelled"; }
};

// The user-readable text of any exception the file-system layer or a worker may throw.
QString errorText(const std::exception &error);

// The file-system interface of panes and transfers. Every operation runs away from the main
// thread and may throw VFSError.
class VFS
{
public:
    virtual ~VFS() = default;

    // The entries of a folder, unsorted, without "." and "..".
    virtual QCoro::Task<QList<FileItem>> list(QUrl url) = 0;
    // What the user should know about the last listing of the URL, if anything (a damaged
    // archive listed only in part).
    virtual std::optional<QString> listingNotice(const QUrl &) const { return std::nullopt; }
    // The entry at a URL, or nothing when it does not exist.
    virtual QCoro::Task<std::optional<FileItem>> fileInfo(QUrl url) = 0;
    // Creates the folder and its missing parents.
    virtual QCoro::Task<void> mkdir(QUrl url) = 0;
    // Deletes the item, folders with everything in them; never follows a link out of the tree.
    virtual QCoro::Task<void> remove(QUrl url) = 0;
    // Moves or renames one item; fails when the destination exists.
    virtual QCoro::Task<void> rename(QUrl from, QUrl to) = 0;
    // Sets the permission bits.
    virtual QCoro::Task<void> chmod(QUrl url, int mode) = 0;
    // Total bytes of every file below the folder.
    virtual QCoro::Task<qint64> directorySize(QUrl url) = 0;
};

// The file system that serves a URL: "arc" archives, "sftp"/"ssh" remote hosts, else local.
std::shared_ptr<VFS> vfs(const QUrl &url);

} // namespace vostrel
