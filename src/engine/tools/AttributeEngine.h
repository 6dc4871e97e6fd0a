#pragma once

// Changes the permission bits, the hidden and locked state and the dates of local files and
// folders, optionally of everything inside the given folders too. Synchronous; every failure
// becomes one error line "<name>: <reason>".
//
// On this system "locked" is the immutable inode flag (settable only with CAP_LINUX_IMMUTABLE,
// on regular files and folders), "hidden" is a leading dot in the name (not a flag that can be
// set), and a birth time cannot be set at all: asking for a change of hidden or created, or for
// a lock without the right, gives each entry an error line with the system's text.

#include <QDateTime>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace vostrel {

class Flag;

namespace AttributeEngine {

struct Change
{
    // One permission bit (0400 = owner read ...) each; true sets it, false clears it.
    QMap<quint16, bool> modeBits;
    std::optional<bool> hidden;
    std::optional<bool> locked;
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
    bool recursive = false;
};

struct Result
{
    int changed = 0; // entries handled without error
    QStringList errors; // one line per failed entry, in the order handled
    bool cancelled = false; // stopped by the flag; the entries after that were left as they were
};

// Reports the entries handled so far out of all entries of the work; while a recursive change
// still lists its tree, now and then (0, 0).
using Progress = std::function<void(qint64 done, qint64 total)>;

// Safe on any thread. The cancel flag, when given, is tested while the tree is listed and before
// each entry.
Result apply(const Change &change, const QList<QUrl> &urls, Flag *cancel = nullptr, const Progress &progress = {});

} // namespace AttributeEngine

} // namespace vostrel
