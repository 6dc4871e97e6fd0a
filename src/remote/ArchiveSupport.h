#pragma once

// Which files open as archives: by extension, and for local files by their first bytes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <utility>

#include <qcoro/qcorotask.h>

namespace vostrel {

namespace ArchiveSupport {

// The 19 lower-case extensions (without the dot) whose files open as archives.
const QSet<QString> &exts();

// True when the local file's first bytes carry the signature of an archive format. Decided
// by content alone; false for anything that is not a readable regular file. Never fails.
bool looksLikeArchive(const QUrl &url);

// The one archiver of the program, for listing, extracting and packing alike.
QByteArray tarPath();
// The environment every archiver run gets over ours: names and messages in UTF-8 whatever
// the user's locale.
QList<std::pair<QByteArray, QByteArray>> env();

// Runs bsdtar with the arguments, without a terminal, in the archiver environment; collects
// its standard error. False when it cannot start (status: the error number, err: its text).
bool runArchiver(const QList<QByteArray> &args, int &status, QByteArray &err);

// Where extracted members live while something uses them (~/.cache/Vostrel/archives, 0700);
// created on demand.
QString cacheRoot();
// Removes the whole archive cache folder (at the application's end).
void clearCache();

struct Staged
{
    QUrl root; // the staging folder, owned by the caller after success
    QHash<QUrl, QUrl> map; // each requested member URL -> the extracted file's URL
};

// Extracts the members named by "arc" URLs into a new staging folder ("stage-<UUID>") in the
// cache, one extraction folder per archive and one bsdtar run each. URLs of no archive are
// ignored. On failure nothing is left behind. Throws VFSError.
QCoro::Task<Staged> stage(QList<QUrl> urls);
Staged stageNow(const QList<QUrl> &urls);

// Extracts the listed members (their exact stored names) of the archive into an existing
// folder, and nothing outside it. Throws VFSError with bsdtar's message.
QCoro::Task<void> extract(QList<QByteArray> members, QUrl from, QUrl to);
void extractNow(const QList<QByteArray> &members, const QUrl &from, const QUrl &to);

// A member name as a pattern of bsdtar's name list that matches only itself.
QByteArray escapeGlob(const QByteArray &name);

} // namespace ArchiveSupport

} // namespace vostrel
