// The controller's remote operations: connecting a pane to a saved connection and
// disconnecting it, local copies of remote files, and editing files in the user's editor with
// saved changes of remote files uploaded back.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "engine/files/DesktopApps.h"
#include "platform/FileSystem.h"
#include "engine/files/OpenWith.h"
#include "platform/Paths.h"
#include "platform/AppIdentity.h"
#include "engine/remote/ConnectionProfile.h"
#include "engine/remote/RemoteCache.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <sys/stat.h>

namespace vostrel {

namespace {

// The profile is taken by value and both objects through QPointer, because the coroutine outlives
// the call in Kestrom::connect: after the first suspension a reference to the caller's profile
// could dangle, and the controller or the pane may have been destroyed.
QCoro::Task<void> connectTask(QPointer<Kestrom> self, ConnectionProfile profile, QPointer<PaneModel> pane)
{
    SSHTarget target;
    if (!profile.user.isEmpty())
        target.user = profile.user;
    target.host = profile.host;
    target.port = profile.port;
    // The profile's arguments are registered under the target's key before shared(target) is asked
    // for a client, so they are on record by the time the first command runs.
    SSHClient::registerProfile(target.key(), SSHClient::profileArgs(profile), SSHClient::jumpHostNames(profile.jumpHost));
    // The error is only stored in the catch block. Showing it needs the controller, which has to
    // be checked first.
    std::optional<QString> failure;
    QString folder;
    try {
        // The command opens the connection and also turns the start path into the absolute folder
        // that the pane's URL needs. The && keeps pwd from reporting the login folder when cd
        // fails.
        const QString out = co_await SSHClient::shared(target)->exec(
            QStringLiteral("cd ") + SSHClient::remotePath(profile.startPath) + QStringLiteral(" && pwd"));
        folder = out.trimmed();
        if (folder.isEmpty())
            folder = QStringLiteral("/");
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    // A pane that has gone while connecting is skipped without a message, but the busy text set by
    // Kestrom::connect is still cleared below.
    if (failure)
        self->showError(QStringLiteral("Connection failed"), *failure);
    else if (pane)
        pane->navigate(target.url(folder), std::nullopt, true, std::nullopt);
    self->setBusyText(std::nullopt);
}

QCoro::Task<void> disconnectTask(QPointer<Kestrom> self, SSHTarget target)
{
    co_await SSHClient::shared(target)->disconnect();
    if (!self)
        co_return;
    // Both panes may be showing this host, so both are checked and not just the one the user
    // disconnected from. A pane on a local folder or another host stays where it is.
    for (PaneModel *pane : {&self->left(), &self->right()}) {
        const QUrl at = pane->currentURL();
        if (!at.host().isEmpty() && !detail::isLocal(at) && at.host() == target.host)
            pane->navigate(detail::homeURL(), std::nullopt, true, std::nullopt);
    }
    self->showToast(QStringLiteral("Disconnected from ") + target.host);
}

// --- Editing ----------------------------------------------------------------------------------

// One remote file being edited: its local copy, where it came from, the local modification
// time last uploaded (or downloaded) and the remote one we expect to find.
struct RemoteEdit
{
    QUrl local;
    FileItem remote;
    // Milliseconds since the epoch. It moves forward only after a successful upload, so any local
    // time above it means a save that has not reached the server.
    qint64 lastLocalMs = 0;
    qint64 expectedRemote = 0; // seconds; 0 when unknown
    // Set before an upload starts and cleared only when the script exits with 0. Until then the
    // edit is listed by unsentRemoteEditNames and handled by flushRemoteEdits.
    bool unsent = false;
    // Set when the script exits with 5. It ends the watch for this file, and at quit the copy is
    // kept locally without another upload attempt.
    bool conflict = false;
};

// The list shared by all controllers' edits. Entries are shared pointers, so a suspended watchTask
// and flushRemoteEdits work on the same record and see each other's changes.
QList<std::shared_ptr<RemoteEdit>> &edits()
{
    static QList<std::shared_ptr<RemoteEdit>> list;
    return list;
}

// Raised once by flushRemoteEdits and not lowered again; every watchTask loop ends when it next
// looks at it.
bool &quitting()
{
    static bool flag = false;
    return flag;
}

// Gives nothing when the file cannot be examined, which callers treat as "no change to see" and
// not as an error.
std::optional<qint64> localModifiedMs(const QUrl &url)
{
    const auto st = platform::status(platform::nativePath(url));
    if (!st)
        return std::nullopt;
    // Seconds and nanoseconds are joined into milliseconds: 5 s and 250000000 ns give 5250.
    return st->mtimeSec * 1000 + st->mtimeNsec / 1000000;
}

// Reads a listing's mode text, such as "-rw-r--r--", into permission bits. The first character is
// the file type and is skipped; the other nine each shift in one bit, so the example gives 110 100
// 100, or 0644. Lower-case "s" and "t" include the execute bit, while "S" and "T" mean it is
// absent. The special bits themselves are not returned.
int modeBits(const QString &attr)
{
    // Without a full mode text the upload falls back to owner read and write, and read for the
    // rest.
    if (attr.size() < 10)
        return 0644;
    int mode = 0;
    for (int i = 1; i <= 9; ++i) {
        mode <<= 1;
        const QChar c = attr[i];
        if (c != u'-' && c != u'S' && c != u'T')
            mode |= 1;
    }
    return mode;
}

// The upload: the new content goes to a hidden name beside the file and takes its place in
// one rename, so the file is never half written; a file that changed on the server since we
// last saw it is left alone (exit 5). Prints the file's new modification time.
QString uploadScript(const QByteArray &path, qint64 expected, int mode)
{
    const QString p = SSHClient::quote(platform::pathIdentity(path));
    // A fresh UUID for each upload keeps two uploads into the same folder from writing to one
    // temporary file.
    const QString tmp = QStringLiteral(".vsr-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    // For "/notes.txt" the part before the last slash is empty, so d becomes "/". The mt function
    // tries the GNU form of stat first and then the BSD and macOS form. Both values go in through
    // a single arg() call, so a "%2" inside the path is not mistaken for a placeholder.
    QString script = QStringLiteral(
        "p=%1; d=${p%/*}; [ -n \"$d\" ] || d=/; t=\"$d/%2\"; "
        "mt() { stat -c %Y -- \"$1\" 2>/dev/null || stat -f %m -- \"$1\"; }; ")
                         .arg(p, tmp);
    // The test is for a different time, not a later one, so a file replaced by an older version
    // also counts as changed. A file that no longer exists passes and is created again. With an
    // expected time of 0 there is nothing to compare and the test is left out.
    if (expected > 0)
        script += QStringLiteral("if [ -e \"$p\" ] && [ \"$(mt \"$p\")\" != %1 ]; then "
                                 "echo 'The file was changed on the server' >&2; exit 5; fi; ")
                      .arg(expected);
    // The mode is set before the rename, so the file never appears under its real name with the
    // wrong permissions. A failed cat or mv removes the temporary file and exits with 1, which
    // stays distinct from the 5 of a conflict. The mode is written in octal: 420 becomes "644".
    script += QStringLiteral("cat > \"$t\" || { rm -f -- \"$t\"; exit 1; }; chmod %1 \"$t\"; "
                             "mv -f -- \"$t\" \"$p\" || { rm -f -- \"$t\"; exit 1; }; mt \"$p\"")
                  .arg(mode, 0, 8);
    // The script is quoted once more as a single word, so the account's login shell only has to
    // start sh and need not understand the script's syntax itself.
    return QStringLiteral("sh -c ") + SSHClient::quote(script);
}

// The status is the script's exit code, or -1 when the upload could not run or stalled. A
// remoteMtime of 0 means that no time was read.
struct UploadOutcome
{
    int status = -1;
    QString error;
    qint64 remoteMtime = 0;
};

// Builds the arguments for a local /bin/sh that opens the edited file as standard input and then
// replaces itself with ssh; the remote cat reads that stream. The path is $1 and the ssh command
// line follows it, so neither is parsed as shell text and blanks in them do no harm.
QStringList uploadArgs(const RemoteEdit &edit, const SSHClient &client)
{
    QStringList args {QStringLiteral("-c"), QStringLiteral("in=$1; shift; exec \"$@\" < \"$in\""), QStringLiteral("sh"),
                      platform::pathIdentity(platform::nativePath(edit.local)), SSHClient::program()};
    args += client.sshArgs(uploadScript(SFTPVFS::remoteBytes(edit.remote.url()), edit.expectedRemote, modeBits(edit.remote.attr())));
    return args;
}

// An upload ends when no byte has moved for a while.
std::shared_ptr<ProcessBox> uploadBox()
{
    auto box = std::make_shared<ProcessBox>();
    box->setStallLimit(childLimitMs(SSHClient::kStreamStallMs));
    return box;
}

UploadOutcome outcomeOf(const ProcessResult &result)
{
    UploadOutcome outcome;
    outcome.status = result.status;
    outcome.error = result.errString();
    // A stalled upload is forced to -1, so whatever status the stopped process left cannot be read
    // as success or conflict. The limit is rounded up to whole seconds for the message: 1500 ms
    // gives "2 s".
    if (result.timedOut) {
        outcome.status = -1;
        outcome.error = QStringLiteral("the upload made no progress for %1 s")
                            .arg((childLimitMs(SSHClient::kStreamStallMs) + 999) / 1000);
    }
    // Output that is not a number converts to 0, which applyOutcome does not store.
    outcome.remoteMtime = result.outString().trimmed().toLongLong();
    return outcome;
}

// Turns a missing host, a refused target and an exception into an outcome with status -1, so
// watchTask can treat them like any other failed upload and try again. The shared pointer keeps
// the edit alive while the process runs.
QCoro::Task<UploadOutcome> upload(std::shared_ptr<RemoteEdit> edit)
{
    const auto target = SSHTarget::fromURL(edit->remote.url());
    if (!target || target->refusal()) {
        UploadOutcome refused;
        refused.error = target ? *target->refusal() : QStringLiteral("No host");
        co_return refused;
    }
    const std::shared_ptr<SSHClient> client = SSHClient::shared(*target);
    try {
        co_return outcomeOf(co_await runProcess(
            QStringLiteral("/bin/sh"), uploadArgs(*edit, *client), client->environment(), std::nullopt, uploadBox()));
    } catch (const std::exception &error) {
        UploadOutcome failed;
        failed.error = errorText(error);
        co_return failed;
    }
}

// uploadedMs must be the local time read before the upload began. A save made during the transfer
// is then still newer than lastLocalMs and goes up on the next pass.
void applyOutcome(RemoteEdit &edit, const UploadOutcome &outcome, qint64 uploadedMs)
{
    if (outcome.status == 0) {
        edit.unsent = false;
        edit.lastLocalMs = uploadedMs;
        // The upload itself changed the server's time. Without taking it over, the next save would
        // look like a conflict with our own upload.
        if (outcome.remoteMtime > 0)
            edit.expectedRemote = outcome.remoteMtime;
    } else if (outcome.status == 5) {
        edit.conflict = true;
        edit.unsent = true;
    } else {
        edit.unsent = true;
    }
}

// Looks at the local copy once a second and uploads it when it is newer than the last one sent.
// The controller is needed only for the messages: if it goes away, uploading continues without
// them.
QCoro::Task<void> watchTask(QPointer<Kestrom> self, std::shared_ptr<RemoteEdit> edit)
{
    int sinceFailure = 0;
    while (!quitting()) {
        co_await QCoro::sleepFor(std::chrono::seconds(1));
        // Checked again after the sleep, because quitting may have begun meanwhile;
        // flushRemoteEdits then takes care of whatever is left.
        if (quitting() || edit->conflict)
            break;
        const std::optional<qint64> now = localModifiedMs(edit->local);
        // The copy can be missing for a moment, for instance while an editor replaces it with a
        // new file, so the watch goes on.
        if (!now)
            continue;
        const bool changed = *now > edit->lastLocalMs;
        // A failed upload is tried again every few seconds until it goes through.
        const bool retry = edit->unsent && ++sinceFailure >= 5;
        if (!changed && !retry)
            continue;
        sinceFailure = 0;
        // Marked before the upload is awaited, so a quit in the middle of the transfer still
        // counts this edit as unsent.
        edit->unsent = true;
        const UploadOutcome outcome = co_await upload(edit);
        applyOutcome(*edit, outcome, *now);
        if (!self)
            continue;
        if (outcome.status == 0)
            self->showToast(QStringLiteral("Uploaded ") + edit->remote.fileName());
        else if (outcome.status == 5)
            self->showToast(QStringLiteral("Not uploaded: “%1” was changed on the server since it was opened. "
                                           "Your edited copy is kept: %2")
                                .arg(edit->remote.fileName(), platform::displayPath(platform::nativePath(edit->local))));
        else
            self->showToast(QStringLiteral("Upload failed: ") + outcome.error);
    }
}

QCoro::Task<void> runEditorCommand(QPointer<Kestrom> self, QString text, QUrl file)
{
    // The user's text is left unquoted so that it may carry options, while the file is quoted and
    // stays one argument even with blanks in its path.
    const QString line = text + u' ' + SSHClient::quote(platform::pathIdentity(platform::nativePath(file)));
    QString toast = QStringLiteral("F4 editor “") + text + QStringLiteral("” failed");
    QStringList args;
    args << QStringLiteral("-c") << line;
    try {
        const ProcessResult result = co_await runProcess(QStringLiteral("/bin/sh"), args);
        if (result.status == 0)
            co_return;
        // The command's own error output is added when there is some. If the shell could not be
        // run at all, the catch below leaves the message without a reason.
        if (!result.errString().isEmpty())
            toast += QStringLiteral(": ") + result.errString();
    } catch (const std::exception &) {
    }
    if (self)
        self->showToast(toast + QStringLiteral(" — choose it in Settings › Editor & Keys"));
}

// Gathers from a desktop file what launchApplication needs. An entry that cannot be read or has no
// Exec line gives nothing, which openInEditor reports as a failed start.
std::optional<platform::OpenWithApp> openWithApp(const QString &desktopFile)
{
    const QHash<QString, QString> group = platform::readDesktopGroup(desktopFile, QStringLiteral("Desktop Entry"));
    const auto app = platform::readDesktopEntry(desktopFile);
    if (!app || group.value(QStringLiteral("Exec")).isEmpty())
        return std::nullopt;
    platform::OpenWithApp out;
    out.app = *app;
    out.id = QFileInfo(desktopFile).fileName();
    out.exec = group.value(QStringLiteral("Exec"));
    out.terminal = group.value(QStringLiteral("Terminal")) == QLatin1String("true");
    out.workingDir = group.value(QStringLiteral("Path"));
    return out;
}

} // namespace

// --- Connecting -------------------------------------------------------------------------------

void Kestrom::connect(const ConnectionProfile &profile, PaneModel &pane)
{
    // connectTask clears this text again, whether the connection succeeds or fails.
    setBusyText(QStringLiteral("Connecting to ") + profile.host + QStringLiteral("…"));
    connectTask(this, profile, &pane);
}

void Kestrom::disconnect(PaneModel &pane)
{
    const QUrl at = pane.currentURL();
    const bool remote = (at.scheme() == QLatin1String("sftp") || at.scheme() == QLatin1String("ssh")) && !at.host().isEmpty();
    const auto target = remote ? SSHTarget::fromURL(at) : std::nullopt;
    if (!target) {
        showToast(QStringLiteral("This panel is not connected to a server"));
        return;
    }
    // The target is handed over by value, so the task does not depend on where the pane goes in
    // the meantime.
    disconnectTask(this, *target);
}

// --- Local copies -----------------------------------------------------------------------------

QCoro::Task<std::optional<QUrl>> Kestrom::localCopy(FileItem item)
{
    // A local file is its own copy and is returned without touching the cache or the busy text.
    if (detail::isLocal(item.url()))
        co_return item.url();
    QPointer<Kestrom> self(this);
    setBusyText(QStringLiteral("Downloading ") + item.fileName() + QStringLiteral("…"));
    co_await RemoteCache::shared().ensure(item, true, true);
    const QUrl local = RemoteCache::shared().localURL(item);
    std::optional<QUrl> result;
    // The cache only ever holds regular files; anything else there is not our copy.
    if (const auto st = platform::linkStatus(platform::nativePath(local)); st && st->isRegular())
        result = local;
    // The download may outlast the controller. The result is still returned then, only without any
    // messages.
    if (self) {
        if (!result)
            self->showError(QStringLiteral("Download failed"), item.fileName());
        self->setBusyText(std::nullopt);
    }
    co_return result;
}

// --- Editing ----------------------------------------------------------------------------------

std::optional<QString> Kestrom::editorApp(const QString &text)
{
    const auto app = platform::findApplication(blanksTrimmed(text));
    if (!app)
        return std::nullopt;
    // This is the path of the application's desktop file, not of its program; openInEditor reads
    // the launch details from it.
    return app->path;
}

// An empty setting leads to the first application registered for plain text, then to the terminal
// editors. Otherwise the text is tried as the name of an installed application, and only if none
// matches is it run as a shell command.
void Kestrom::openInEditor(const QUrl &url)
{
    const QString text = blanksTrimmed(AppSettings::shared().editorCommand());
    if (text.isEmpty()) {
        // The desktop's text editor; without one, $VISUAL or $EDITOR in the terminal.
        const QList<platform::OpenWithApp> apps = platform::applicationsForMimeType(QStringLiteral("text/plain"));
        if (!apps.isEmpty()) {
            platform::launchApplication(apps.first(), {url});
            return;
        }
        QString editor = QString::fromLocal8Bit(qgetenv("VISUAL"));
        if (editor.isEmpty())
            editor = QString::fromLocal8Bit(qgetenv("EDITOR"));
        if (!editor.isEmpty())
            runInTerminal(editor + u' ' + SSHClient::quote(platform::pathIdentity(platform::nativePath(url))),
                          platform::parentURL(url));
        else
            showToast(QStringLiteral("No text editor found — choose one in Settings › Editor & Keys"));
        return;
    }
    if (const auto desktopFile = editorApp(text)) {
        const auto app = openWithApp(*desktopFile);
        QString error;
        // The error text stays empty when the desktop file could not be used, and the message then
        // falls back to a general reason and the file's base name.
        if (!app || !platform::launchApplication(*app, {url}, &error)) {
            const QString name = app ? app->app.name : QFileInfo(*desktopFile).completeBaseName();
            showToast(QStringLiteral("Could not open ") + name + QStringLiteral(": ")
                      + (error.isEmpty() ? QStringLiteral("the application cannot be started") : error));
        }
        return;
    }
    runEditorCommand(this, text, url);
}

void Kestrom::watchRemoteEdit(const QUrl &local, const FileItem &remote, const QDateTime &since)
{
    auto edit = std::make_shared<RemoteEdit>();
    edit->local = local;
    edit->remote = remote;
    // The starting point for spotting saves: a local modification time later than `since` is
    // uploaded.
    edit->lastLocalMs = since.toMSecsSinceEpoch();
    // Whole seconds, to match what stat prints on the server. An invalid date gives 0, which
    // leaves the conflict test out of the first upload.
    edit->expectedRemote = remote.modDate().isValid() ? remote.modDate().toSecsSinceEpoch() : 0;
    edits().append(edit);
    watchTask(this, edit);
}

int Kestrom::unsentRemoteEdits()
{
    return int(unsentRemoteEditNames().size());
}

QStringList Kestrom::unsentRemoteEditNames()
{
    QStringList names;
    for (const auto &edit : edits()) {
        // The file's time is read afresh, so a save that watchTask has not yet noticed is counted
        // too.
        const std::optional<qint64> now = localModifiedMs(edit->local);
        if (edit->unsent || (now && *now > edit->lastLocalMs))
            names.append(edit->remote.fileName());
    }
    return names;
}

// Makes a last, blocking attempt to upload each unsent edit, and moves the copies that still could
// not be sent to a folder that outlives the cache.
void Kestrom::flushRemoteEdits()
{
    // Raised first, so that no watch loop waking up later starts its own upload of a file handled
    // here.
    quitting() = true;
    for (const auto &edit : edits()) {
        const std::optional<qint64> now = localModifiedMs(edit->local);
        if (!now || !(edit->unsent || *now > edit->lastLocalMs))
            continue;
        const auto target = SSHTarget::fromURL(edit->remote.url());
        // An edit in conflict is not offered to the server again; it goes straight to the kept
        // copies, as does one whose target is refused.
        if (!edit->conflict && target && !target->refusal()) {
            const std::shared_ptr<SSHClient> client = SSHClient::shared(*target);
            auto box = uploadBox();
            try {
                applyOutcome(*edit, outcomeOf(runProcessSync(QStringLiteral("/bin/sh"), uploadArgs(*edit, *client),
                                                             client->environment(), std::nullopt, box)),
                             *now);
            } catch (const std::exception &) {
                edit->unsent = true;
            }
            if (!edit->unsent)
                continue;
        }
        // Still not on the server: the cache goes at quit, the user's work must not.
        const QByteArray keep = QFile::encodeName(platform::appDataDir()) + "/unsent-edits";
        QDir().mkpath(QFile::decodeName(keep));
        ::chmod(keep.constData(), 0700);
        const QByteArray from = platform::nativePath(edit->local);
        const QByteArray name = from.mid(from.lastIndexOf('/') + 1);
        QByteArray to = keep + '/' + name;
        // rename replaces an existing file, so a free name is looked for first. If "notes.txt" is
        // taken, "2-notes.txt" and then "3-notes.txt" are tried.
        for (int n = 2; platform::status(to); ++n)
            to = keep + '/' + QByteArray::number(n) + '-' + name;
        ::rename(from.constData(), to.constData());
    }
}

} // namespace vostrel
