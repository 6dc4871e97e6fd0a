#pragma once

// Hidden partial files ".vsr-<UUID>.part" beside their targets, and the record of the ones
// that exist right now. The record is a small file of its own in the application-support
// folder ("pending-part-files"), rewritten by one write and a rename per change without a
// flush: it has to outlive a killed program, not a power cut. The next launch removes what a
// crash left.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace vostrel::PartFiles {

// A fresh partial-file URL beside the target, recorded as pending; creates nothing on disk.
QUrl begin(const QUrl &target);
// The same for several targets, recorded by one write.
QList<QUrl> beginMany(const QList<QUrl> &targets);
// Forgets the path; leaves the disk alone.
void end(const QUrl &part);
// The same, with the record written at the next change or flush() instead of at once: a
// forgotten name whose file has taken its target's place can stay listed for a while at no
// risk (the name is unique and exists no more), which saves a write per file of a large copy.
void endLater(const QUrl &part);
// Writes the record if endLater() left it behind.
void flush();
// Removes every recorded partial file (only names shaped ".vsr-….part") and empties the record.
void removeLeftovers();
// The recorded paths, oldest first.
QList<QByteArray> pending();
// Where the record lives.
QString recordPath();
// True for a name shaped like a partial file.
bool isPartName(const QByteArray &name);

} // namespace vostrel::PartFiles
