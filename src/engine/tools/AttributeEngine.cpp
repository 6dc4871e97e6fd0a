#include "engine/tools/AttributeEngine.h"

#include "platform/FileSystem.h"
#include "platform/InodeAttributes.h"
#include "platform/Paths.h"
#include "engine/transfer/TransferTypes.h"

#include <cerrno>

namespace vostrel::AttributeEngine {

namespace {

// One entry of the work list: a given item (rel empty) or an entry below it.
struct Work
{
    QByteArray root;
    QByteArray rel;

    QByteArray path() const { return rel.isEmpty() ? root : root + '/' + rel; }
};

QByteArray lastPart(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QByteArray folderPart(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// The open parent of each entry. Entries below a given folder are reached from that folder one
// component at a time without following links, so a link swapped into the tree after it was
// listed leads nowhere. Consecutive entries mostly share a parent, which stays open for them.
class Parents
{
public:
    const platform::FolderHandle &of(const Work &work, int *error)
    {
        // A given item's parent is the folder above it; an inner entry's is below the item.
        QByteArray key = work.rel.isEmpty() ? QByteArray("^") : QByteArray("v");
        key += work.root;
        key += '\0';
        key += work.rel.isEmpty() ? QByteArray() : folderPart(work.rel);
        if (key == m_key && m_handle.isOpen())
            return m_handle;
        m_key = key;
        if (work.rel.isEmpty()) {
            const QByteArray parent = folderPart(work.root);
            // The folder part of a chosen path may pass through links; its last component not.
            m_handle = platform::FolderHandle::open(parent.isEmpty() ? QByteArray(".") : parent, error, true);
        } else {
            if (m_rootPath != work.root || !m_root.isOpen()) {
                m_rootPath = work.root;
                m_root = platform::FolderHandle::open(work.root, error);
            }
            m_handle = m_root.isOpen() ? m_root.below(folderPart(work.rel), error) : platform::FolderHandle();
        }
        return m_handle;
    }

private:
    QByteArray m_key;
    platform::FolderHandle m_handle;
    QByteArray m_rootPath;
    platform::FolderHandle m_root;
};

// Null when the flag stopped the walk: a large tree takes long to list, and Esc must be heard
// while it is listed, not only once the changes begin.
std::optional<QList<Work>> workList(const QList<QUrl> &urls, bool recursive, Flag *cancel, const Progress &progress)
{
    QList<Work> list;
    bool cancelled = false;
    for (const QUrl &url : urls) {
        QByteArray root = platform::nativePath(url);
        while (root.size() > 1 && root.endsWith('/'))
            root.chop(1);
        list.append(Work { root, {} });
        if (!recursive)
            continue;
        const std::optional<platform::FileStat> st = platform::linkStatus(root);
        if (!st || !st->isDirectory())
            continue;
        const qsizetype prefix = root == "/" ? 1 : root.size() + 1;
        platform::walkTree(root, [&](const platform::WalkEntry &entry) {
            list.append(Work { root, entry.path.mid(prefix) });
            if ((list.size() % 256) == 0) {
                if (progress)
                    progress(0, 0);
                if (cancel && cancel->get()) {
                    cancelled = true;
                    return platform::WalkStep::stop;
                }
            }
            return platform::WalkStep::proceed;
        });
        if (cancelled || (cancel && cancel->get()))
            return std::nullopt;
    }
    return list;
}

bool splitTime(const QDateTime &when, qint64 &sec, qint32 &nsec)
{
    if (!when.isValid())
        return false;
    const qint64 ms = when.toMSecsSinceEpoch();
    sec = ms / 1000;
    qint64 rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --sec;
    }
    nsec = qint32(rest * 1000000);
    return true;
}

// The hidden state of an entry here is a leading dot in its name, which no attribute call
// can change: asking for the other state is refused.
int checkHidden(const Change &change, const QByteArray &name)
{
    if (change.hidden && *change.hidden != name.startsWith('.'))
        return EOPNOTSUPP;
    return 0;
}

// The steps of one entry in their order; 0 or the error of the first failing step.
int applyTo(const Change &change, const platform::FolderHandle &parent, const QByteArray &name,
    const platform::EntryAttributes &attrs)
{
    const bool locking = change.locked.value_or(false);
    if (!locking) {
        if (const int rc = checkHidden(change, name))
            return rc;
        // An unlock comes before the permission bits and dates, which the flag would block.
        if (change.locked && attrs.immutable) {
            if (const int rc = parent.setImmutable(name, false, attrs.stat))
                return rc;
        }
    }
    // applyMode: a link's own bits mean nothing here, and its target is not ours to change.
    if (!attrs.stat.isSymlink() && !change.modeBits.isEmpty()) {
        const quint32 before = attrs.stat.mode & 07777;
        quint32 mode = before;
        for (auto it = change.modeBits.cbegin(); it != change.modeBits.cend(); ++it)
            mode = it.value() ? (mode | it.key()) : (mode & ~quint32(it.key()));
        if (mode != before) {
            if (const int rc = parent.changeMode(name, mode))
                return rc;
        }
    }
    // applyDates: a birth time cannot be set on this system.
    if (change.created)
        return EOPNOTSUPP;
    if (change.modified) {
        qint64 sec = 0;
        qint32 nsec = 0;
        if (!splitTime(*change.modified, sec, nsec))
            return EINVAL;
        if (const int rc = parent.setModified(name, sec, nsec))
            return rc;
    }
    if (locking) {
        if (const int rc = checkHidden(change, name))
            return rc;
        if (!attrs.immutable) {
            if (const int rc = parent.setImmutable(name, true, attrs.stat))
                return rc;
        }
    }
    return 0;
}

} // namespace

Result apply(const Change &change, const QList<QUrl> &urls, Flag *cancel, const Progress &progress)
{
    Result result;
    std::optional<QList<Work>> listed = workList(urls, change.recursive, cancel, progress);
    if (!listed) {
        result.cancelled = true;
        return result;
    }
    QList<Work> &list = *listed;
    // A folder is locked only after everything inside it has been changed.
    if (change.locked.value_or(false))
        std::reverse(list.begin(), list.end());

    Parents parents;
    qint64 done = 0;
    for (const Work &work : list) {
        if (progress && (done % 256) == 0)
            progress(done, list.size());
        ++done;
        if (cancel && cancel->get()) {
            result.cancelled = true;
            break;
        }
        const QByteArray path = work.path();
        const QByteArray name = path == "/" ? QByteArray(".") : lastPart(path);
        const QString shown = platform::displayPath(path == "/" ? path : name);
        int error = 0;
        const platform::FolderHandle &parent = parents.of(work, &error);
        const std::optional<platform::EntryAttributes> attrs
            = parent.isOpen() ? parent.attributes(name, &error) : std::nullopt;
        if (!attrs) {
            result.errors.append(shown + QStringLiteral(": ") + platform::errorText(error ? error : ENOENT));
            continue;
        }
        if (const int rc = applyTo(change, parent, name, *attrs)) {
            result.errors.append(shown + QStringLiteral(": ") + platform::errorText(rc));
            continue;
        }
        ++result.changed;
    }
    return result;
}

} // namespace vostrel::AttributeEngine
