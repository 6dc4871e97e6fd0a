// The repair offer after a delete job that the system refused for lack of permission: find
// out why, then offer a delete as administrator or to make everything writable and try again.

#include "controller/DeleteFix.h"
#include "controller/Kestrom.h"

#include "engine/files/Desktop.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/Process.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "engine/transfer/DeleteBlock.h"

#include <QFile>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <sys/stat.h> // permission bit names

namespace vostrel {

namespace DeleteFix {

// Returns a reference to one function-local object, so assigning through it replaces the question
// for later calls. The answer is the index of the chosen button. Without an ask hook the default
// gives -1, which offerDeleteFix treats like Cancel because it goes on for 0 alone.
Asker &asker()
{
    static Asker ask = [](const QString &message, const QString &informative, const QStringList &buttons) {
        const WindowSeam &windows = Kestrom::windows();
        return windows.ask ? windows.ask(message, informative, buttons, true) : -1;
    };
    return ask;
}

QString &adminProgram()
{
    static QString program = QStringLiteral("/usr/bin/pkexec");
    return program;
}

// The words after the script become its parameters: "sh" fills $0, so "$@" holds exactly the
// paths. For /a and /b c the shell gets two paths, and the space needs no quoting because nothing
// is pasted into the script text. The "--" keeps a leading dash from being read as an option. A
// failing chattr does not stop the delete, and exec makes the exit status that of rm.
QStringList adminArguments(const QStringList &paths)
{
    QStringList args { QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                       QStringLiteral("chattr -R -i -a -- \"$@\" 2>/dev/null; exec rm -rf --one-file-system -- \"$@\""),
                       QStringLiteral("sh") };
    args.append(paths);
    return args;
}

} // namespace DeleteFix

namespace {

QString nameOf(const QUrl &url)
{
    return platform::displayPath(platform::lastComponent(url));
}

// Gives the owner write permission on the item and everything below it, and on the folder
// that holds it: a file cannot be deleted from a folder without write permission.
void makeWritable(const QUrl &url)
{
    const QByteArray path = platform::nativePath(url);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100444
    // becomes 0444, then 0644 with the owner's write bit. Symlinks are skipped, as write
    // permission on a link plays no part in removing it.
    const auto grant = [](const QByteArray &p, const platform::FileStat &st) {
        if (!st.isSymlink() && !(st.mode & S_IWUSR))
            platform::changeMode(p, int((st.mode & 07777) | S_IWUSR));
    };
    if (const auto st = platform::linkStatus(path)) {
        grant(path, *st);
        if (st->isDirectory()) {
            // Folders are opened before their entries are read, so each gets its write and
            // search bits before the walk goes in.
            platform::walkTree(path, [&](const platform::WalkEntry &entry) {
                if (entry.stat) {
                    grant(entry.path, *entry.stat);
                    // This starts from the mode read before grant ran, so it has to name the write
                    // bit again or it would take back what grant just gave. A folder with 0444
                    // goes to 0644 and then to 0744.
                    if (entry.stat->isDirectory() && !(entry.stat->mode & S_IXUSR))
                        platform::changeMode(entry.path, int((entry.stat->mode & 07777) | S_IWUSR | S_IXUSR));
                }
                return platform::WalkStep::proceed;
            });
        }
    }
    const QByteArray parent = platform::nativePath(platform::parentURL(url));
    if (const auto st = platform::linkStatus(parent))
        grant(parent, *st);
}

// Off the main thread; kept out of the coroutine, whose temporaries GCC 12 mishandles.
QFuture<DeleteBlock::Verdict> diagnoseLater(const QList<QUrl> &urls)
{
    // The list is captured by value because the task may still run after this function has
    // returned.
    return QtConcurrent::run(&platform::workPool(), [urls] { return DeleteBlock::diagnose(urls); });
}

QFuture<void> makeWritableLater(const QList<QUrl> &urls)
{
    // The future carries no result, so a mode that could not be changed is not reported to the
    // waiting coroutine.
    return QtConcurrent::run(&platform::workPool(), [urls] {
        for (const QUrl &url : urls)
            makeWritable(url);
    });
}

} // namespace

// Parameters are taken by value because the body goes on after each co_await, when a caller's
// temporaries may be gone. The verdict picks one of three ends: an error without an offer, a
// delete as administrator, or a change of modes followed by a new delete job.
QCoro::Task<void> Kestrom::offerDeleteFix(QList<QUrl> denied, bool useTrash, QStringList errors)
{
    if (denied.isEmpty())
        co_return;
    // An error line belongs to a denied item when it starts with the item's display name and a
    // colon. With notes.txt denied, "notes.txt: Permission denied" is left out here, while a line
    // about another file ends up under "Other errors".
    QStringList others;
    for (const QString &line : errors) {
        bool belongs = false;
        for (const QUrl &url : denied)
            belongs = belongs || line.startsWith(nameOf(url) + u':');
        if (!belongs)
            others.append(line);
    }
    QFuture<DeleteBlock::Verdict> diagnosis = diagnoseLater(denied);
    const DeleteBlock::Verdict verdict = co_await diagnosis;

    const QString what = denied.size() == 1 ? QStringLiteral("\u201C") + singleLine(nameOf(denied.first())) + QStringLiteral("\u201D")
                                            : QString::number(denied.size()) + QStringLiteral(" items");
    QString tail;
    if (!others.isEmpty()) {
        QStringList shown;
        for (const QString &line : others.mid(0, 6))
            shown.append(singleLine(line));
        tail = QStringLiteral("\n\nOther errors:\n") + shown.join(u'\n');
    }
    // The text is never empty, so index 0 exists. It is an opening quote for one item and a digit
    // for several, so the upper-casing leaves a file name's own spelling alone.
    QString message = what;
    message[0] = message[0].toUpper();
    message += QStringLiteral(" could not be deleted");

    // With no known cause there is nothing to offer, so the first eight error lines are shown as
    // they came, those of the denied items included.
    if (verdict.kind == DeleteBlock::Verdict::Kind::unknown) {
        QStringList lines;
        for (const QString &line : errors.mid(0, 8))
            lines.append(singleLine(line));
        showError(QStringLiteral("Could not delete ") + what,
                  QStringLiteral("The system refused permission and no read-only folders or other owners were found. "
                                 "The folder may be protected by a security module or a read-only mount.\n\n")
                      + lines.join(u'\n'));
        co_return;
    }

    QStringList paths; // shown to the user
    QStringList exact; // handed to the delete: the lossless form keeps every byte of a name
    for (const QUrl &url : denied) {
        paths.append(platform::displayPath(platform::nativePath(url)));
        exact.append(platform::pathIdentity(platform::nativePath(url)));
    }

    // useTrash has no effect on this branch: rm removes for good, which the question says before
    // the user agrees.
    if (verdict.kind == DeleteBlock::Verdict::Kind::otherOwner) {
        const QString informative = QStringLiteral("Part of it belongs to ") + verdict.owner
            + QStringLiteral(", so only an administrator can delete it.\n\n")
            + QStringLiteral("Delete as administrator removes it permanently (not to the Trash). The system asks for an administrator password.\n\n")
            + paths.join(u'\n') + tail;
        const int answer = DeleteFix::asker()(message, informative,
                                              { QStringLiteral("Delete as Administrator\u2026"), QStringLiteral("Cancel") });
        if (answer != 0)
            co_return;
        // Stays empty when the program did not run, and startError then holds the reason. A
        // program that ran and failed has a result with a nonzero status instead.
        std::optional<ProcessResult> result;
        const QString program = DeleteFix::adminProgram();
        const QStringList args = DeleteFix::adminArguments(exact);
        QString startError;
        if (!platform::isExecutableFile(QFile::encodeName(program))) {
            startError = program + QStringLiteral(" is not installed, so no administrator password can be asked for.");
        } else {
            try {
                result = co_await runProcess(program, args);
            } catch (const std::exception &error) {
                startError = program + QStringLiteral(" could not be started: ") + QString::fromUtf8(error.what());
            }
        }
        if (!result) {
            showError(QStringLiteral("Delete as administrator failed"), startError);
            co_return;
        }
        // Both panes are reloaded whatever the status, since rm may have removed part of the items
        // before it failed. The list declared next is also called left and hides the method of
        // that name for the rest of this block.
        left().reload(std::nullopt);
        right().reload(std::nullopt);
        // rm says nothing of a path that was not there: only what is gone counts as deleted.
        QStringList left;
        for (const QUrl &url : denied) {
            // An item counts as gone only if the lookup fails with ENOENT or ENOTDIR. Another
            // error, such as EACCES, does not prove its absence, so the item is listed as still
            // there.
            int error = 0;
            const QByteArray path = platform::nativePath(url);
            if (platform::linkStatus(path, &error) || (error != ENOENT && error != ENOTDIR))
                left.append(platform::displayPath(path));
        }
        if (result->status == 0 && left.isEmpty()) {
            showToast(QStringLiteral("Deleted ") + what);
        } else if (result->status == 0) {
            showError(QStringLiteral("Delete as administrator failed"),
                      QStringLiteral("Still there:\n") + left.mid(0, 8).join(u'\n'));
        } else if (result->status != 126) {
            // 126: the password request was dismissed.
            const QString err = result->errString();
            showError(QStringLiteral("Delete as administrator failed"), err.isEmpty() ? QStringLiteral("Unknown error") : err);
        }
        co_return;
    }

    // The count picks the grammar: 1 gives "a folder in it has", 3 gives "3 folders or files in it
    // have".
    const qint64 n = verdict.count;
    const QString informative = QStringLiteral("It is read-only: ")
        + (n == 1 ? QStringLiteral("a folder in it has") : QString::number(n) + QStringLiteral(" folders or files in it have"))
        + QStringLiteral(" no write permission or ") + (n == 1 ? QStringLiteral("is") : QStringLiteral("are"))
        + QStringLiteral(" locked. ")
        + QStringLiteral("Deleting needs write permission on the folder that holds a file (Go's module cache, for example, is read-only on purpose).\n\n")
        + QStringLiteral("Everything belongs to you, so no password is needed: the app can give you write permission (chmod u+w) and delete it.")
        + tail;
    const int answer = DeleteFix::asker()(message, informative,
                                          { useTrash ? QStringLiteral("Make Writable & Move to Trash")
                                                     : QStringLiteral("Make Writable & Delete"),
                                            QStringLiteral("Cancel") });
    if (answer != 0)
        co_return;
    // The modes must be changed before the job is queued, or the delete could meet the same
    // refusal again.
    QFuture<void> granted = makeWritableLater(denied);
    co_await granted;
    QList<TransferItem> items;
    for (const QUrl &url : denied)
        items.append(TransferItem { url, std::nullopt });
    const QString title = QStringLiteral("Deleting ")
        + (denied.size() == 1 ? singleLine(nameOf(denied.first())) : QString::number(denied.size()) + QStringLiteral(" items"));
    // The retry is an ordinary delete job over the denied items alone, and it keeps the caller's
    // choice between Trash and permanent removal.
    enqueue(std::make_shared<TransferJob>(TransferKind::delete_, items, title, useTrash));
}

} // namespace vostrel
