#pragma once

// Why the system refused to delete items, and the permission test that tells those refusals
// from other failures.

#include <QList>
#include <QString>
#include <QUrl>

#include <exception>

namespace vostrel::DeleteBlock {

// The error says the system refused for lack of permission (EACCES, EPERM).
bool isPermission(const std::exception &error);
bool isPermission(int errorNumber);

// The verdict of a diagnosis.
struct Verdict
{
    enum class Kind { readOnly, otherOwner, unknown };
    Kind kind = Kind::unknown;
    qint64 count = 0; // readOnly: places not writable by their owner (at least 1)
    QString owner; // otherOwner: a user name, "uid N", or the immutable-flag text

    static Verdict readOnly(qint64 count) { return { Kind::readOnly, count, {} }; }
    static Verdict otherOwner(const QString &owner) { return { Kind::otherOwner, 0, owner }; }
    static Verdict unknown() { return {}; }
    bool operator==(const Verdict &) const = default;
};

// The owner text of an entry carrying the immutable or append-only inode flag: only root can
// clear those.
QString immutableOwner();

// Walks the refused local items, what lies below them and the folders that hold them; stops at
// the first entry of another user or with an inode flag. Blocking: never on the main thread.
Verdict diagnose(const QList<QUrl> &urls);

} // namespace vostrel::DeleteBlock
