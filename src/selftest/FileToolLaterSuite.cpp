// The "file tools" group, second part: the refused delete and its diagnosis and repair, names
// with line separators through rename, copy and move, walks over a link to an ancestor, the
// per-target SSH state, and the lock flag together with mode and dates.

#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/Process.h"
#include "platform/FileCreation.h"
#include "platform/InodeAttributes.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "engine/remote/SSHClient.h"
#include "selftest/Fixture.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"
#include "engine/tools/AttributeEngine.h"
#include "engine/tools/SyncModel.h"
#include "engine/transfer/DeleteBlock.h"
#include "engine/transfer/TransferJob.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

namespace {

using selftest::listText;

// Five groups of checks run one after another in the "tools" folder the first part filled. The
// delete group begins with the finished job handed in, whose tree must still be on disk and
// read-only; the others write the files they look at. Work that takes time is awaited, so each
// check sees the state after it ended, and results are mostly read from the disk instead of taken
// from the engine's word. The rename checks go through the shared controller's left pane, and the
// SSH checks through state kept per target key. LS is the Unicode line separator, which is legal
// in a file name.
const QChar LS(0x2028);

// lstat looks at the link itself, so a dangling link exists. Any failure, a folder that cannot be
// entered included, counts as not existing.
bool exists(const QString &path)
{
    struct ::stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Prints just the member that goes with the kind: the count for readOnly, the owner for
// otherOwner. Everything else ends at the last return.
QString verdictText(const DeleteBlock::Verdict &v)
{
    switch (v.kind) {
    case DeleteBlock::Verdict::Kind::readOnly:
        return QStringLiteral("readOnly(count: ") + QString::number(v.count) + u')';
    case DeleteBlock::Verdict::Kind::otherOwner:
        return QStringLiteral("otherOwner(") + selftest::quoted(v.owner) + u')';
    case DeleteBlock::Verdict::Kind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// The diagnosis reads whole trees: it runs off the main thread, which waits without blocking.
QCoro::Task<DeleteBlock::Verdict> diagnosed(QList<QUrl> urls)
{
    // The list is captured by value, so the worker thread has its own copy and does not depend on
    // this coroutine's frame.
    auto future = QtConcurrent::run(&platform::workPool(), [urls] { return DeleteBlock::diagnose(urls); });
    co_return co_await future;
}

// The entry of the controller's left pane named exactly `name`, once that pane shows `folder`;
// at most 50 looks, 100 ms apart.
QCoro::Task<std::optional<FileItem>> oddItem(QString folder, QString name)
{
    // Both paths are cleaned before the comparison, so a trailing slash on one side makes no
    // difference.
    const QString wanted = QDir::cleanPath(folder);
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The pane is asked again in each pass; nothing read from it before a sleep is used after
        // it, since the listing may have been replaced meanwhile.
        const PaneModel &pane = Kestrom::shared().left();
        // value() gives a default entry when there is none for the active tab, where direct
        // indexing would be an error.
        const QUrl shown = pane.tabs().value(pane.activeTab()).url;
        // The right folder without the wanted name is no final answer: the listing may follow
        // later than the URL, so the loop goes on until its passes are used up.
        if (QDir::cleanPath(shown.toLocalFile()) == wanted) {
            for (const FileItem &item : pane.items())
                if (item.fileName() == name)
                    co_return item;
        }
        co_await SelfTest::sleep(SelfTest::kWaitStepMs);
    }
    co_return std::nullopt;
}

QStringList leftNames()
{
    QStringList names;
    for (const FileItem &item : Kestrom::shared().left().items())
        names.append(item.fileName());
    return names;
}

// Builds a job with a single item and starts it at once; a delete passes no destination. The
// caller has to await waitFor before reading errors or looking at the disk.
std::shared_ptr<TransferJob> startJob(TransferKind kind, const QUrl &src, const std::optional<QUrl> &dst, const QString &title)
{
    QList<TransferItem> items;
    items.append(TransferItem{src, dst});
    auto job = std::make_shared<TransferJob>(kind, items, title, false);
    job->start();
    return job;
}

// The order matters: the refusal and its diagnosis need the tree while it is still read-only,
// chmod then lifts that, and the second delete removes the tree for good.
QCoro::Task<void> refusedDeleteChecks(QString tools, std::shared_ptr<TransferJob> first)
{
    const QString ro = tools + QStringLiteral("/gomod/toolchain@v1");
    const QUrl roURL = platform::localURL(ro);
    QList<QUrl> tree;
    tree.append(roURL);
    // The lists must be equal, so exactly one URL may be remembered: the folder the delete was
    // asked for, not the entries inside it that could not be removed.
    SelfTest::check(exists(ro) && first->state().denied() == tree,
                    QStringLiteral("read-only folder: delete refused and remembered (") + listText(first->errors()) + u')');
    const DeleteBlock::Verdict verdict = co_await diagnosed(tree);
    // The three are toolchain@v1, src and src/pkg, which the first part set to 0555. Their parent
    // gomod stays writable and a.go is no folder, so neither counts.
    if (verdict.kind == DeleteBlock::Verdict::Kind::readOnly)
        SelfTest::check(verdict.count == 3, QStringLiteral("diagnosed as read-only, 3 folders without write permission (")
                                                + QString::number(verdict.count) + u')');
    else
        SelfTest::check(false, QStringLiteral("diagnosed as read-only: ") + verdictText(verdict));
    // This file is only diagnosed; no delete is started on it.
    QList<QUrl> systemFile;
    systemFile.append(platform::localURL(QStringLiteral("/usr/bin/true")));
    const DeleteBlock::Verdict system = co_await diagnosed(systemFile);
    SelfTest::check(system == DeleteBlock::Verdict::otherOwner(QStringLiteral("root")),
                    QStringLiteral("root-owned item needs an administrator"));

    QStringList args(QStringLiteral("-R"));
    args << QStringLiteral("u+w") << ro;
    // A failed chmod is not reported here: the tree then stays read-only and the check after the
    // second delete fails.
    try {
        co_await runProcess(QStringLiteral("/bin/chmod"), args);
    } catch (const std::exception &) {
    }
    auto second = startJob(TransferKind::delete_, roURL, std::nullopt, QStringLiteral("ro"));
    co_await SelfTest::waitFor(second);
    SelfTest::check(!exists(ro) && second->errors().isEmpty(), QStringLiteral("after making it writable the delete works"));
}

// Root deletes in a read-only tree and owns the system's files: those checks cannot hold for
// it and are reported as not run, never as failed.
QCoro::Task<void> deleteChecks(QString tools, std::shared_ptr<TransferJob> first)
{
    // An empty reason means that permissions do bind this process and the checks can run.
    if (const QString why = SelfTest::permissionsUnbound(); why.isEmpty()) {
        co_await refusedDeleteChecks(tools, first);
    } else {
        // These are the fixed parts of the four messages in refusedDeleteChecks, so the report
        // lists the same checks either way; a new check there needs its line here.
        for (const char *message : { "read-only folder: delete refused and remembered",
                 "diagnosed as read-only, 3 folders without write permission", "root-owned item needs an administrator",
                 "after making it writable the delete works" })
            SelfTest::notRun(QString::fromLatin1(message), why);
    }
    // Only error numbers are compared and no file is touched, so this holds for root as well.
    SelfTest::check(DeleteBlock::isPermission(EACCES) && DeleteBlock::isPermission(EPERM) && !DeleteBlock::isPermission(ENOENT),
                    QStringLiteral("permission errors are told apart"));
}

QCoro::Task<void> oddNameChecks(QString tools)
{
    const QString odd = tools + QStringLiteral("/oddnames");
    const QString name1 = QStringLiteral("note") + LS + LS + QStringLiteral("Library.md");
    const QString copySource = odd + QStringLiteral("/copy") + LS + QStringLiteral("me.txt");
    const QString copyTarget = odd + QStringLiteral("/out/copy") + LS + QStringLiteral("me.txt");
    const QString moveTarget = odd + QStringLiteral("/out/moved") + LS + QStringLiteral(".txt");
    selftest::makePath(odd + QStringLiteral("/out"));
    // The file is written before the pane goes to the folder, so that the first listing can
    // already contain it.
    selftest::writeText(odd + u'/' + name1, QStringLiteral("n"));

    Kestrom &cmd = Kestrom::shared();
    cmd.setActive(PaneSide::left);
    cmd.left().navigate(platform::localURL(odd), std::nullopt, true, std::nullopt);
    const std::optional<FileItem> first = co_await oddItem(odd, name1);
    if (!first) {
        SelfTest::check(false, QStringLiteral("odd file listed: ") + listText(leftNames()));
    } else {
        // The user edits the visible "Library" and leaves the two marks as they are.
        const QString own = first->url().fileName();
        // The edit is made on the single-line form, as it would be in an input field, and the
        // marks are put back afterwards with the real name as the pattern.
        const QString name2 = restoringLineBreaks(singleLine(own).replace(QStringLiteral("Library"), QStringLiteral("Lib")), own);
        co_await cmd.executeRename(*first, name2);
        SelfTest::check(exists(odd + u'/' + name2), QStringLiteral("rename keeps the line separators the user did not touch"));
        // The item has to be fetched again: the first one still carries the old name, which is
        // gone from the disk.
        const std::optional<FileItem> second = co_await oddItem(odd, name2);
        if (!second) {
            SelfTest::check(false, QStringLiteral("renamed odd file listed"));
        } else {
            // One blank typed over both marks.
            const QString plain = restoringLineBreaks(QStringLiteral("note Lib.md"), second->url().fileName());
            co_await cmd.executeRename(*second, plain);
            SelfTest::check(exists(odd + u'/' + plain), QStringLiteral("rename can remove the line separators"));
        }
    }

    // Copy and move share one source, so the copy must have ended before the move starts and takes
    // the source away.
    selftest::writeText(copySource, QStringLiteral("c"));
    auto copy = startJob(TransferKind::copy, platform::localURL(copySource), platform::localURL(copyTarget), QStringLiteral("odd"));
    co_await SelfTest::waitFor(copy);
    auto move = startJob(TransferKind::move, platform::localURL(copySource), platform::localURL(moveTarget), QStringLiteral("odd"));
    co_await SelfTest::waitFor(move);
    // Both targets exist at the end, but the source must not: that is what sets the move apart
    // from a second copy.
    SelfTest::check(copy->errors().isEmpty() && move->errors().isEmpty() && exists(copyTarget) && exists(moveTarget)
                        && !exists(copySource),
                    QStringLiteral("copy and move keep names with line separators ") + listText(copy->errors() + move->errors()));
}

QCoro::Task<void> walkChecks(QString tools)
{
    // Puts back the file that the first part deleted from the pane test folder.
    selftest::writeText(tools + QStringLiteral("/panetest/file2.txt"), QStringLiteral("x"));
    const QString loop = tools + QStringLiteral("/loop");
    selftest::makePath(loop + QStringLiteral("/a"));
    selftest::writeText(loop + QStringLiteral("/a/z.txt"), QStringLiteral("z"));
    // The link a/up points back at loop, so a walk that followed it would go round through
    // a/up/a/up. The result is not tested here: without the link, the key "a/up" is absent below.
    [[maybe_unused]] const int linked =
        ::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop + QStringLiteral("/a/up")).constData());
    // z.txt holds one byte. Counting the link too would add the length of the path stored in it,
    // and following it would count z.txt again.
    SelfTest::check(LocalWalk::totalSize(platform::localURL(loop)) == 1, QStringLiteral("totalSize ignores symlinks, counts files"));
    QHash<QString, FileItem> entries;
    // The walk fills the table as it goes; after an exception the comparison below fails on
    // whatever was gathered.
    try {
        co_await SyncModel::walk(platform::localURL(loop), QString(), entries, true);
    } catch (const std::exception &) {
    }
    QStringList keys = entries.keys();
    // A QHash has no fixed order, so the keys are sorted before they are compared with a list.
    std::sort(keys.begin(), keys.end());
    SelfTest::check(keys == QStringList{"a/up", "a/z.txt"},
                    QStringLiteral("sync walk lists symlinked folder as an entry, no recursion: ") + listText(keys));
}

void sshStateChecks()
{
    // Names under .invalid are reserved and never resolve, so this target cannot coincide with a
    // real host. Its key ties together all calls in this function.
    const SSHTarget target{QStringLiteral("selftest"), QStringLiteral("vsr-selftest.invalid"), 2222};
    const QString key = target.key();
    const auto client = SSHClient::shared(target);
    const QString secret = QStringLiteral("qz");
    SSHClient::rememberPassword(key, secret);
    SelfTest::check(SSHClient::sessionPassword(key) == secret, QStringLiteral("session password offered"));
    SSHClient::markRefused(key);
    bool hidden = !SSHClient::sessionPassword(key);
    // The environment is a second way for the password to get out, so each of its values is
    // compared too, whatever its name.
    if (hidden) {
        const QMap<QString, QString> env = client->environment();
        hidden = std::none_of(env.cbegin(), env.cend(), [&secret](const QString &value) { return value == secret; });
    }
    SelfTest::check(hidden, QStringLiteral("rejected password no longer offered"));
    SSHClient::rememberPassword(key, secret);
    SelfTest::check(SSHClient::sessionPassword(key) == secret, QStringLiteral("new password clears the rejection"));
    SSHClient::registerProfile(key, {QStringLiteral("-i"), QStringLiteral("k")}, {QStringLiteral("j")});
    // The comparison includes the order: fixed options, then those of the profile, then those from
    // the environment. ssh keeps the first value it gets for an option, so the position can decide
    // which one counts.
    QStringList expected{"-o", "ControlMaster=auto", "-o", "ControlPath=" + SSHClient::controlPath(), "-o",
                         "ControlPersist=300", "-o", "ConnectTimeout=15", "-o", "StrictHostKeyChecking=ask", "-o",
                         "LogLevel=ERROR", "-o", "NumberOfPasswordPrompts=2", "-i", "k"};
    // An unset variable reads as an empty array, which splits into no parts and leaves the
    // expected list as it is.
    expected += QString::fromLocal8Bit(qgetenv("VSR_SSH_EXTRA")).split(u' ', Qt::SkipEmptyParts);
    SelfTest::check(client->commonOptions() == expected && client->environment().value(QStringLiteral("VSR_JUMPS")) == QStringLiteral("j"),
                    QStringLiteral("extra args and jump hosts via accessors"));
    // The typed password is forgotten again.
    SSHClient::markRefused(key);
}

bool lockedFlag(const QString &path)
{
    return platform::inodeFlags(QFile::encodeName(path)).immutable;
}


// Each step starts from the state the one before left: lock, unlock with mode and date, lock again
// with mode, release. Both outcomes of a lock are checked, depending on what this process may do.
void lockChecks(const QString &tools)
{
    const QString path = tools + QStringLiteral("/locked.txt");
    selftest::writeText(path, QStringLiteral("x"));
    const QList<QUrl> target{platform::localURL(path)};
    // Only a process with the right to change the immutable flag can lock; any other sees
    // its lock refused and nothing else changed.
    const bool may = platform::canChangeImmutable();
    // The expected error is the file's name followed by the system's text for EPERM.
    const QStringList refused{QStringLiteral("locked.txt: Operation not permitted")};

    AttributeEngine::Change lock;
    lock.locked = true;
    const auto locked = AttributeEngine::apply(lock, target);
    if (may)
        SelfTest::check(lockedFlag(path), QStringLiteral("lock flag set"));
    else
        SelfTest::check(!lockedFlag(path) && locked.errors == refused,
                        QStringLiteral("lock flag refused without the right to set it: ") + listText(locked.errors));

    // While a file is immutable the system refuses new modes and dates, so the flag must be
    // cleared before the other two are applied. Without the right to lock, the file was never
    // locked, and asking to unlock it must give no error.
    AttributeEngine::Change unlock;
    unlock.modeBits = {{0001, true}};
    unlock.locked = false;
    unlock.modified = QDateTime::fromSecsSinceEpoch(1000000000);
    const auto unlocked = AttributeEngine::apply(unlock, target);
    struct ::stat st = selftest::statOf(path);
    SelfTest::check(unlocked.errors.isEmpty() && !lockedFlag(path) && (st.st_mode & 0001) && st.st_mtim.tv_sec == 1000000000,
                    QStringLiteral("unlock + chmod + dates in one call: ") + listText(unlocked.errors));

    // Here the order is the reverse: the mode has to change before the flag is set, as chmod would
    // fail afterwards.
    AttributeEngine::Change relock;
    relock.modeBits = {{0001, false}};
    relock.locked = true;
    const auto relocked = AttributeEngine::apply(relock, target);
    st = selftest::statOf(path);
    // In both cases the execute bit set by the previous step must be gone; a refused lock does not
    // undo the chmod that came before it.
    if (may)
        SelfTest::check(relocked.errors.isEmpty() && lockedFlag(path) && !(st.st_mode & 0001),
                        QStringLiteral("lock + chmod in one call: ") + listText(relocked.errors));
    else
        SelfTest::check(relocked.errors == refused && !lockedFlag(path) && !(st.st_mode & 0001),
                        QStringLiteral("chmod before a refused lock in one call: ") + listText(relocked.errors));

    // An immutable file cannot be deleted, so leaving the flag set would keep the test folder from
    // being cleared away.
    AttributeEngine::Change release;
    release.locked = false;
    AttributeEngine::apply(release, target);
}

} // namespace

QCoro::Task<void> SelfTest::fileToolLaterTests(QString root, std::shared_ptr<TransferJob> readOnlyDelete)
{
    const QString tools = root + QStringLiteral("/tools");
    // This comes first and expects the job to have ended already.
    co_await deleteChecks(tools, readOnlyDelete);
    co_await oddNameChecks(tools);
    co_await walkChecks(tools);
    sshStateChecks();
    lockChecks(tools);
}

} // namespace vostrel
