#pragma once

// A saved copy or move job of the transfer queue, and the queue file: JSON in the
// application-support folder ("transfer-queue.json", mode 0600), written to a temporary name,
// flushed and renamed over, so a crash leaves the old or the new list, never a torn one.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace vostrel {

// How the program logged in to one host of a saved job, so that a resumed job logs in the
// same way: the connection's extra ssh arguments (identity file, options) and jump hosts.
// Never a secret.
struct SavedLogin
{
    QString target; // SSHTarget::key()
    QStringList args;
    QStringList jumpHosts;

    bool operator==(const SavedLogin &) const = default;
};

struct QueuedTransfer
{
    bool move = false;
    QStringList src; // absolute URL strings
    QStringList dst;
    QString title;
    bool interrupted = false; // the job was running when the queue was saved
    QList<SavedLogin> logins; // the job's hosts reached through a connection of their own
    QStringList roots; // the job's destination roots (TransferJob::destinationRoots), absolute URL strings

    bool operator==(const QueuedTransfer &) const = default;
};

namespace QueueFile {

// A record whose "src" and "dst" lists are already JSON arrays: a long job's lists are encoded
// in pieces on several threads, straight from its URLs. The fields' own lists are not read.
struct EncodedTransfer
{
    QueuedTransfer fields;
    QByteArray src; // "[...]"
    QByteArray dst;
};

// Appends the URL's fully encoded form as a JSON string: a list's element as encode() writes it.
void appendURL(QByteArray &json, const QUrl &url);

// Compact JSON array of objects with the keys "move", "src", "dst", "title", "interrupted",
// "logins" (objects of "target", "args", "jumpHosts") when a job has any, and "roots" when a
// job has any.
QByteArray encode(const QList<QueuedTransfer> &records);
QByteArray encodeLists(const QList<EncodedTransfer> &records);
// Nothing when the text is not such an array (a missing key or a wrong type anywhere).
std::optional<QList<QueuedTransfer>> decode(const QByteArray &json);

QString path();
// Writes the list, or removes the file for an empty one. False when writing failed.
bool write(const QList<QueuedTransfer> &records);
bool writeLists(const QList<EncodedTransfer> &records);
// The saved list; empty when absent or unreadable. Never changes the file.
QList<QueuedTransfer> read();

} // namespace QueueFile

} // namespace vostrel
