#pragma once

#include "engine/files/Process.h"

// Which files open as archives: by extension, and for local files by their first bytes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <utility>

#include <qcoro/qcorotask.h>

#include "engine/transfer/TransferTypes.h"

#include <functional>
#include <optional>

namespace vostrel {

class ArchiveIndex;

namespace ArchiveSupport {

// The 19 lower-case extensions (without the dot) whose files open as archives.
const QSet<QString> &exts();

// True when the local file's first bytes carry the signature of an archive format. Decided
// by content alone; false for anything that is not a readable regular file. Never fails.
bool looksLikeArchive(const QUrl &url);

// The one archiver of the program, for listing, extracting and packing alike.
QByteArray tarPath();
// The programs the archive runs start (tests point them elsewhere).
struct Programs
{
    QByteArray tar = "/usr/bin/bsdtar";
    QByteArray zip = "/usr/bin/zip";
    QByteArray script = "/usr/bin/script";
};
Programs &programs();
// How long an archiver may go without progress (output, or bytes it reads and writes): a
// listing, an extraction or a pack may take hours, but not minutes without a byte moving.
// VSR_CHILD_LIMIT_MS replaces it (childLimitMs).
constexpr int kArchiverStallMs = 10 * 60 * 1000;
// The environment every archiver run gets over ours: names and messages in UTF-8 whatever
// the user's locale.
QList<std::pair<QByteArray, QByteArray>> env();

// Runs bsdtar with the arguments (an extraction, which writes nothing on standard output),
// without a terminal, in the archiver environment; collects its standard error. False when it
// cannot start (status: the error number, err: its text). Throws CancelledError when the
// thread's job is cancelled and VFSError when bsdtar stalls past its limit or writes what an
// extraction never writes; the child is ended either way.
bool runArchiver(const QList<QByteArray> &args, int &status, QByteArray &err);

// Whether an archiver run must end now: its output cannot be valid (invalid), or its watch
// says so (then *stopped holds the verdict). The child's whole process group is ended then.
bool mustEnd(ChildWatch &watch, pid_t child, qint64 heard, bool invalid, std::optional<ChildWatch::Verdict> &stopped);

// Writes a name list for bsdtar exclusively and private to us, so that nobody can swap what
// gets extracted or packed. Throws VFSError.
void writeListFile(const QByteArray &path, const QByteArray &content);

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
// folder, and nothing outside it. Members named in leftOut (devices, FIFOs, sockets) are not
// made even when a listed folder holds them. Throws VFSError with archiverFailure's message.
QCoro::Task<void> extract(QList<QByteArray> members, QUrl from, QUrl to);
void extractNow(const QList<QByteArray> &members, const QUrl &from, const QUrl &to,
                const QList<QByteArray> &leftOut = {});

// The stored names of the archive's members that are neither files, folders nor links,
// sorted: of the archive's index (read when it is not cached), or of the given one.
QList<QByteArray> specialMembers(const QUrl &archive);
QList<QByteArray> specialMembers(const ArchiveIndex &index);

// What a failed bsdtar run says, in one short line: "<archive> is encrypted" when it asked
// for a passphrase, else its first line that is not a warning, else "tar failed".
QString archiverFailure(const QByteArray &err, const QUrl &archive);
// Whether a line of bsdtar reports something it did on its own and went on.
bool isArchiverWarning(QByteArrayView line);

// bsdtar arguments that keep the named members from being extracted (a private exclusion
// list is written at listPath when needed; the caller removes it). Throws VFSError.
QList<QByteArray> exclusionArgs(const QList<QByteArray> &leftOut, const QByteArray &listPath);

// The note for members left out of an unpacking: one line naming them, or nothing.
QString leftOutNote(const QList<QByteArray> &leftOut);

// A member name as a pattern of bsdtar's name list that matches only itself.
QByteArray escapeGlob(const QByteArray &name);

// --- Writing archives ---------------------------------------------------------------------------

// The formats the program writes, in the order they are offered.
using PackFormat = vostrel::PackFormat;
const QList<PackFormat> &allPackFormats();
// The format an archive's file name stands for (by its lower-cased suffix), or nothing when
// that kind cannot be written. Never touches the file.
std::optional<PackFormat> writableFormat(const QUrl &url);

QByteArray zipPath();
QByteArray scriptPath();

// What one packer run got to know: the entries it reported, its problem lines, its end.
struct PackOutcome
{
    bool started = true;
    int status = 0; // exit status, or the error number when it did not start
    bool cancelled = false;
    QString stopped; // why the run was ended before its end (no progress, output no packer writes)
    QStringList messages; // lines of the tools that report a problem, in order
};

// Splits a packer's output into lines (at CR and at LF alike) and sorts them into entries
// (bsdtar "a name", zip "adding: name (deflated 10%)") and problem lines ("tar:", "bsdtar:",
// "zip ", "zip:"). Output may come in chunks cut anywhere.
class PackOutput
{
public:
    explicit PackOutput(std::function<void(const QByteArray &name)> onEntry = {});
    void feed(const QByteArray &chunk);
    // The last line when the output ended without a line break.
    void finish();
    void handleLine(QByteArray line);
    const QStringList &messages() const { return m_messages; }

private:
    std::function<void(const QByteArray &)> m_onEntry;
    QByteArray m_buffer;
    QStringList m_messages;
};

// Writes `archive` (absolute path, created by the tool) from `names` inside `dir`. bsdtar reads
// the names from a NUL-separated list, zip gets them after "--" with wildcards off and runs on
// a pseudo-terminal through script(1). Each entry the tool reports goes to onEntry; cancelled()
// is looked at every 100 ms and ends the tool's whole process group. The caller removes what a
// failed run left.
PackOutcome runPacker(const QList<QByteArray> &names, const QByteArray &dir, const QByteArray &archive,
                      PackFormat format, const std::function<void(const QByteArray &)> &onEntry,
                      const std::function<bool()> &cancelled);
// The message for a failed run: its first problem line, else "pack failed (exit N)"; for a
// tool that did not start, "Cannot start <program>".
QString packFailure(const PackOutcome &outcome, PackFormat format);

// Makes a new archive at `to` from the names in `inDir`, through a hidden partial file beside
// it that replaces nothing: an existing entry at `to` fails the call and stays. Throws VFSError.
QCoro::Task<void> pack(QStringList names, QUrl inDir, QUrl to, PackFormat format);
void packNow(const QStringList &names, const QUrl &inDir, const QUrl &to, PackFormat format);

// Unpacks the whole archive into the existing folder `to`; nothing is written outside it and
// links in the archive are never written through. Only files, folders and links are made:
// the result is the note that names what was left out (empty when nothing was). Throws
// VFSError with archiverFailure's message. The archive is read once: with the index held for
// it, or else copied by one bsdtar as a tar stream that TarMemberFilter rids of the special
// members on its way to the extracting one.
QCoro::Task<void> extract(QUrl archive, QUrl to);
QString extractAllNow(const QUrl &archive, const QUrl &to);

} // namespace ArchiveSupport

} // namespace vostrel
