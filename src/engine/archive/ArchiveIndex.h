#pragma once

// The tree of members of one archive, built from bsdtar's verbose listing ("-tv").

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace vostrel {

struct ArchiveEntry
{
    // Components joined by "/", no empty, "." or ".." component; names that are not valid
    // UTF-8 keep their bytes as lone surrogates (platform::pathIdentity).
    QString path;
    // The exact bytes of the member's name as stored, link target and trailing "/" cut off;
    // the name handed back to bsdtar.
    QByteArray raw;
    bool isDir = false;
    bool isSymlink = false;
    qint64 size = 0;
    QDateTime date;
    QString attr;
    // A hard link: the stored name of the member it links to, as bsdtar lists it.
    QByteArray linkTarget;

    bool operator==(const ArchiveEntry &) const = default;
};

} // namespace vostrel

// Every field moves as plain memory, so the index of 100,000 members grows by copying bytes.
Q_DECLARE_TYPEINFO(vostrel::ArchiveEntry, Q_RELOCATABLE_TYPE);

namespace vostrel {

class ArchiveIndex
{
public:
    // Parses a whole listing at once, with the clock taken now.
    static ArchiveIndex parse(const QByteArray &listing);

    // Inserts one entry and any missing parent folders; a later entry of the same path
    // replaces the earlier one in its place.
    void add(ArchiveEntry entry);

    // The children of a folder in order of first appearance; nothing when the path is not a
    // folder of the archive. The empty path is the root.
    std::optional<QList<ArchiveEntry>> childEntries(const QString &path) const;
    // Everything below the path (nothing for a file or an unknown path).
    QList<ArchiveEntry> descendants(const QString &path) const;

    QHash<QString, ArchiveEntry> entries;
    QHash<QString, QList<QString>> children;
    // Why the listing stopped before the archive's end; empty when it is whole.
    QString incomplete;

private:
    // The parent folder of the member added last, whose ancestors all exist.
    QString m_lastParent;
};

// Feeds listing text as it arrives, in chunks of any size, and builds the index line by line.
class ArchiveListingParser
{
public:
    // now: the clock that places dates without a year and moves future ones back.
    explicit ArchiveListingParser(QDateTime now = QDateTime::currentDateTime());

    void feed(const char *data, qsizetype size);
    // Parses a last line without its line feed and hands over the index.
    ArchiveIndex finish();

    // One listing line (without its line feed) as an entry; nothing for a line to skip.
    std::optional<ArchiveEntry> parseLine(const QByteArray &line);

private:
    QDateTime dateOf(int month, int day, QByteArrayView field8);

    QDateTime m_now;
    int m_year;
    QByteArray m_pending;
    ArchiveIndex m_index;
    QByteArray m_lastDateKey;
    QDateTime m_lastDate;
    QByteArray m_lastAttrBytes;
    QString m_lastAttr;
};

// bsdtar writes unprintable bytes of names as "\ooo", "\n", "\t" … and a backslash as "\\";
// this gives back the stored bytes.
QByteArray decodeListedName(const QByteArray &text);

} // namespace vostrel
