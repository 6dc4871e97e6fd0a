// The SSH suite, run only against a private server named by VSR_TEST_SSH ("port:key:user"):
// the remote file system and transfers in all three directions through it, then, when
// VSR_TEST_PASSPHRASE_KEY names a second key, the askpass broker answering that key's
// passphrase.

#include "controller/Kestrom.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/remote/AskpassBroker.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "selftest/Fixture.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"
#include "engine/transfer/TransferJob.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace vostrel {

namespace {

using selftest::listText;

// Exercises the remote file system against a live SSH server, with each step building on the files
// the step before left there. sshTests parses the setting, starts the askpass broker and runs
// sftpGroup, which connects, makes a scratch folder, uploads, downloads, copies, renames, links
// and finally deletes it. With a second key configured, askpassGroup connects again while poll
// watches Kestrom for the prompt and answers it, the two sharing one Poller. A thrown error
// becomes one failed check and ends its group, so later steps may rely on earlier ones having
// worked.
constexpr qint64 kPayloadSize = 3145728;

// Byte i holds i % 253, a period that shares no factor with power-of-two block sizes, so a lost or
// shifted block changes the content. Byte 4096 holds 48, for example, while byte 0 holds 0.
QByteArray payload()
{
    QByteArray bytes(kPayloadSize, '\0');
    for (qint64 i = 0; i < kPayloadSize; ++i)
        bytes[i] = char(i % 253);
    return bytes;
}

// The dynamic_cast picks out VFSError so that its own message field is reported, quoted; other
// exceptions fall back to what(), read as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *vfsError = dynamic_cast<const VFSError *>(&error))
        return QStringLiteral("VFSError(message: ") + selftest::quoted(vfsError->message) + u')';
    return QString::fromUtf8(error.what());
}

// Registers the identity file (when one is given) and asks the target for its home folder.
QCoro::Task<QString> connectTo(SSHTarget target, QString identity)
{
    // Taken once, because the profile is registered under this key and the jump hosts are looked
    // up by it.
    const QString key = target.key();
    if (!identity.isEmpty()) {
        // No shell expands the tilde in this argument list, so it is done here: "~/keys/id"
        // becomes the home path followed by "/keys/id".
        if (identity.startsWith(u'~'))
            identity = QDir::homePath() + identity.mid(1);
        QStringList args(QStringLiteral("-i"));
        // IdentitiesOnly makes ssh offer just the configured identity, not others an agent may
        // hold, so a successful login says something about this key.
        args << identity << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes");
        // Must come before the first command is run for this target. The jump hosts already known
        // for the key are handed back in, so registering the identity does not replace them with
        // an empty list.
        SSHClient::registerProfile(key, args, SSHClient::jumpHosts(key));
    }
    const auto client = SSHClient::shared(target);
    // pwd runs only if cd succeeded, and trimming removes the newline it prints.
    const QString out = (co_await client->exec(QStringLiteral("cd ") + SSHClient::remotePath(QStringLiteral("/~"))
                                               + QStringLiteral(" && pwd")))
                            .trimmed();
    co_return out.isEmpty() ? QStringLiteral("/") : out;
}

QUrl child(const QUrl &folder, const QString &name)
{
    return platform::appendingName(folder, name);
}

// The result points into the given list, so it is valid only while that list lives unchanged;
// callers keep the list in a local variable. It is null when no item matches, which the checks
// test before using it.
const FileItem *named(const QList<FileItem> &items, const QString &name)
{
    for (const FileItem &item : items)
        if (item.fileName() == name)
            return &item;
    return nullptr;
}

// The job is returned unstarted, which leaves the caller room to set a conflict policy before
// calling start() and then waiting for it.
std::shared_ptr<TransferJob> copyJob(const QList<TransferItem> &items, const QString &title)
{
    return std::make_shared<TransferJob>(TransferKind::copy, items, title, false);
}

// Builds the detail shown beside the symlink check, such as "dlink→dir with space"; a link without
// a known target shows "nil".
QString linkSummary(const QList<FileItem> &items)
{
    QStringList links;
    for (const FileItem &item : items)
        if (item.isSymlink())
            links.append(item.fileName() + QStringLiteral("\u2192") + item.linkTarget().value_or(QStringLiteral("nil")));
    return listText(links);
}

// Parameters are taken by value because the coroutine suspends many times, and references to a
// caller's temporaries might not outlive the first suspension.
QCoro::Task<void> sftpGroup(SSHTarget target, QString identity, QString root)
{
    const QByteArray bytes = payload();
    try {
        const QString home = co_await connectTo(target, identity);
        SelfTest::check(home.startsWith(u'/'), QStringLiteral("connected, home = ") + home);

        // A folder of its own, never one an earlier run left behind.
        const auto client = SSHClient::shared(target);
        // The remote shell expands $HOME inside the double quotes, and mktemp prints the absolute
        // path of the new folder. Anything not starting with "/" is therefore no usable folder,
        // and the group stops before it builds URLs from it.
        const QString made = (co_await client->exec(QStringLiteral("mktemp -d \"$HOME/vsr-remote-test-XXXXXXXX\""))).trimmed();
        if (!made.startsWith(u'/'))
            throw VFSError(QStringLiteral("mktemp gave no folder: ") + made);
        const QUrl R = target.url(made);
        const std::shared_ptr<VFS> fs = vfs(R);
        co_await fs->mkdir(child(R, QStringLiteral("dir with space")));
        {
            const QList<FileItem> items = co_await fs->list(R);
            // Exactly one entry is expected because the folder is fresh. The spaces in the name
            // also show that quoting works on the way out and when the listing is parsed.
            SelfTest::check(items.size() == 1 && items[0].isDirectory() && items[0].fileName() == QStringLiteral("dir with space"),
                            QStringLiteral("remote mkdir + list"));
        }

        const QString up = root + QStringLiteral("/up");
        if (!QDir().mkpath(up + QStringLiteral("/inner")))
            throw VFSError(QStringLiteral("cannot create ") + up + QStringLiteral("/inner"));
        // The fixture covers a file with a space in its name and a folder with a file inside.
        // Failing to write it throws, so a local disk problem is not reported as a transfer error.
        if (!selftest::writeBytes(up + QStringLiteral("/payload bin.dat"), bytes)
            || !selftest::writeText(up + QStringLiteral("/inner/i.txt"), QStringLiteral("inner")))
            throw VFSError(QStringLiteral("cannot write the upload fixture"));
        const QUrl localPayload = platform::localURL(up + QStringLiteral("/payload bin.dat"));
        QList<TransferItem> upItems;
        upItems.append({localPayload, child(R, QStringLiteral("payload bin.dat"))});
        upItems.append({platform::localURL(up + QStringLiteral("/inner")), child(R, QStringLiteral("inner"))});
        auto upload = copyJob(upItems, QStringLiteral("up"));
        upload->start();
        co_await SelfTest::waitFor(upload);
        SelfTest::check(upload->errors().isEmpty(), QStringLiteral("upload no errors ") + listText(upload->errors()));
        {
            const QList<FileItem> items = co_await fs->list(R);
            const FileItem *file = named(items, QStringLiteral("payload bin.dat"));
            // Only the size is compared here; the bytes are compared after the download below has
            // brought the same file back.
            SelfTest::check(file && file->size() == kPayloadSize, QStringLiteral("uploaded file size matches"));
            const FileItem *folder = named(items, QStringLiteral("inner"));
            SelfTest::check(folder && folder->isDirectory(), QStringLiteral("uploaded folder exists"));
        }

        const QString down = root + QStringLiteral("/down");
        if (!QDir().mkpath(down))
            throw VFSError(QStringLiteral("cannot create ") + down);
        QList<TransferItem> downItems;
        downItems.append({child(R, QStringLiteral("payload bin.dat")), platform::localURL(down + QStringLiteral("/payload bin.dat"))});
        downItems.append({child(R, QStringLiteral("inner")), platform::localURL(down + QStringLiteral("/inner"))});
        auto download = copyJob(downItems, QStringLiteral("down"));
        download->start();
        co_await SelfTest::waitFor(download);
        SelfTest::check(download->errors().isEmpty(), QStringLiteral("download no errors ") + listText(download->errors()));
        {
            QFile file(down + QStringLiteral("/payload bin.dat"));
            // The open has to succeed before readAll is compared, so a missing download fails the
            // check. Equality with the original bytes covers both directions at once.
            SelfTest::check(file.open(QIODevice::ReadOnly) && file.readAll() == bytes, QStringLiteral("downloaded file identical"));
            QFile inner(down + QStringLiteral("/inner/i.txt"));
            SelfTest::check(inner.open(QIODevice::ReadOnly) && inner.readAll() == "inner", QStringLiteral("downloaded folder content"));
        }

        QList<TransferItem> copyItems;
        // Both ends lie on the server, which makes this the third direction. It needs the "inner"
        // folder that the upload created.
        copyItems.append({child(R, QStringLiteral("inner")), child(R, QStringLiteral("inner-copy"))});
        auto remoteCopy = copyJob(copyItems, QStringLiteral("cp"));
        remoteCopy->start();
        co_await SelfTest::waitFor(remoteCopy);
        {
            const QList<FileItem> items = co_await fs->list(R);
            SelfTest::check(named(items, QStringLiteral("inner-copy")) != nullptr, QStringLiteral("remote\u2192remote copy"));
        }

        const QUrl renamed = child(R, QStringLiteral("renamed"));
        co_await fs->rename(child(R, QStringLiteral("inner-copy")), renamed);
        // The new name is used, so this step also depends on the rename having taken effect.
        co_await fs->chmod(renamed, 0700);
        {
            const std::optional<FileItem> info = co_await fs->fileInfo(renamed);
            // Mode 0700 on a folder reads "drwx------". Only the start is compared, because a
            // listing may add a marker character after the permission bits.
            SelfTest::check(info && info->attr().startsWith(QStringLiteral("drwx------")),
                            QStringLiteral("rename + chmod (") + (info ? info->attr() : QStringLiteral("nil")) + u')');
        }
        const qint64 size = co_await fs->directorySize(R);
        // A lower bound, since the folder also holds the small inner files. The division rounds
        // down to whole KiB: 3145728 / 1024 is 3072, times 1024 is 3145728 again.
        SelfTest::check(size >= kPayloadSize / 1024 * 1024, QStringLiteral("remote du size ") + QString::number(size));

        QList<TransferItem> overwriteItems;
        overwriteItems.append({localPayload, child(R, QStringLiteral("payload bin.dat"))});
        auto overwrite = copyJob(overwriteItems, QStringLiteral("ow"));
        // Set before start(), because the target already exists and a job without a policy would
        // stop at a conflict prompt that nobody here answers.
        overwrite->setPresetPolicy(ConflictChoice::overwriteAll);
        overwrite->start();
        co_await SelfTest::waitFor(overwrite);
        SelfTest::check(overwrite->errors().isEmpty(), QStringLiteral("remote overwrite ok"));

        // The links are made by a plain shell command in the scratch folder. Their targets are
        // relative, except the broken one, so the listing should return the same short text.
        co_await client->exec(QStringLiteral("cd ") + SSHClient::remotePath(made)
                              + QStringLiteral(" && ln -s 'dir with space' dlink && ln -s 'payload bin.dat' flink"
                                               " && ln -s /no/such/file broken"));
        {
            const QList<FileItem> items = co_await fs->list(R);
            const FileItem *dlink = named(items, QStringLiteral("dlink"));
            const FileItem *flink = named(items, QStringLiteral("flink"));
            const FileItem *broken = named(items, QStringLiteral("broken"));
            const FileItem *inner = named(items, QStringLiteral("inner"));
            // A link must report itself as a link and yet carry its target's properties: dlink
            // counts as a folder, and flink has the payload's 3145728 bytes, not the 15 of its
            // target text. The ordinary folder "inner" is the counterexample that must not be
            // flagged.
            SelfTest::check(dlink && dlink->isSymlink() && dlink->isDirectory() && dlink->linkTarget() == QStringLiteral("dir with space")
                                && flink && flink->isSymlink() && flink->size() == kPayloadSize && broken && broken->isSymlink()
                                && broken->linkBroken() && inner && !inner->isSymlink(),
                            QStringLiteral("remote list shows symlinks (folder, file, broken) ") + linkSummary(items));
        }

        co_await fs->remove(R);
        // A missing path has to come back as an empty optional; an exception would land in the
        // catch below and count as a failure.
        const std::optional<FileItem> gone = co_await fs->fileInfo(R);
        SelfTest::check(!gone, QStringLiteral("remote delete"));
    } catch (const std::exception &error) {
        SelfTest::check(false, QStringLiteral("ssh error: ") + describe(error));
    }
}

// Answers the passphrase question of the askpass target; any other question is kept as seen
// and refused, so nothing waits for an answer that never comes.
struct Poller
{
    // Holds the SSHTarget key, the same form that a request carries in its own target field.
    QString target;
    std::optional<AskpassRequest> seen;
    // Set by askpassGroup once connecting has ended either way, so that poll gives up early when
    // no prompt appears.
    bool stopped = false;
};

// Looks up to 150 times, sleeping between looks, and handles just the first request it finds. The
// shared pointer is held by value, so the Poller lives as long as either coroutine needs it.
QCoro::Task<void> poll(std::shared_ptr<Poller> poller)
{
    for (int look = 0; look < 150 && !poller->stopped; ++look) {
        if (const auto &shown = Kestrom::shared().askpass()) {
            // Copied first, so the answer does not depend on what Kestrom shows by the time the
            // broker acts on it.
            const AskpassRequest request = *shown;
            // Recorded before the reply, because the reply lets the waiting connection go on and
            // askpassGroup then reads this field.
            poller->seen = request;
            if (request.target == poller->target && request.isPassphrasePrompt())
                AskpassBroker::shared().answer(request, SelfTest::testPassphrase(), false);
            else
                AskpassBroker::shared().cancel(request);
            co_return;
        }
        co_await SelfTest::sleep(SelfTest::kWaitStepMs);
    }
}

QCoro::Task<void> askpassGroup(SSHTarget target, QString keyPath)
{
    SelfTest::header(QStringLiteral("askpass (passphrase key)"));
    auto poller = std::make_shared<Poller>();
    poller->target = target.key();
    // A QCoro task starts running at once, so the watcher is already looking when the connection
    // below raises its prompt. Awaiting it here instead would block until it gave up, as nothing
    // would have asked yet.
    QCoro::Task<void> polling = poll(poller);
    try {
        const QString home = co_await connectTo(target, keyPath);
        SelfTest::check(poller->seen.has_value(), QStringLiteral("a prompt was shown"));
        const std::optional<QString> prompt = poller->seen ? std::optional<QString>(poller->seen->prompt) : std::nullopt;
        SelfTest::check(prompt && prompt->toLower().contains(QStringLiteral("passphrase")),
                        QStringLiteral("recognised as KEY passphrase (prompt: ") + prompt.value_or(QStringLiteral("nil")) + u')');
        SelfTest::check(home.startsWith(u'/'), QStringLiteral("connected after answering: ") + home);
    } catch (const std::exception &error) {
        SelfTest::check(false, QStringLiteral("passphrase connect failed: ") + describe(error));
    }
    // Reached after success and failure alike. Awaiting the task afterwards keeps the watcher from
    // running on into later groups.
    poller->stopped = true;
    co_await std::move(polling);
}

std::optional<SSHTarget> parseTarget(const QString &value)
{
    const QStringList parts = value.split(u':', Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    bool ok = false;
    const qint64 port = parts[0].toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return SSHTarget{parts[2], QStringLiteral("127.0.0.1"), int(port)};
}

} // namespace

// Returns a reference to a function-local static, so a caller can assign another passphrase; poll
// reads it at the moment it answers.
QString &SelfTest::testPassphrase()
{
    static QString passphrase = QStringLiteral("plover482");
    return passphrase;
}

QCoro::Task<void> SelfTest::sshTests(QString value, QString root)
{
    header(QStringLiteral("sftp (private sshd)"));
    const std::optional<SSHTarget> target = parseTarget(value);
    if (!target) {
        check(false, QStringLiteral("bad VSR_TEST_SSH"));
        co_return;
    }
    // Started before the first connection, since ssh may ask a question as soon as it connects.
    AskpassBroker::shared().start();
    {
        // No question of the SFTP target may wait for a user who is not there: an unpinned
        // host key ends as an ssh error instead.
        const QString key = target->key();
        // Ties the connection below to this block: when guard is destroyed the handler is
        // disconnected, so it no longer cancels prompts once the askpass group starts.
        QObject guard;
        QObject::connect(&Kestrom::shared(), &Kestrom::askpassChanged, &guard, [key] {
            const auto &shown = Kestrom::shared().askpass();
            if (shown && shown->target == key)
                AskpassBroker::shared().cancel(*shown);
        });
        // Index 1 is the key path, which parseTarget does not return. It exists because
        // parseTarget has already insisted on three parts under the same split.
        co_await sftpGroup(*target, value.split(u':', Qt::SkipEmptyParts)[1], root);
    }
    if (qEnvironmentVariableIsSet("VSR_TEST_PASSPHRASE_KEY")) {
        const SSHTarget askTarget{target->user, QStringLiteral("localhost"), target->port};
        co_await askpassGroup(askTarget, qEnvironmentVariable("VSR_TEST_PASSPHRASE_KEY"));
    }
}

} // namespace vostrel
