/*
 * Turns the kernel's mount table into a list of volumes and takes one of them away again.
 * readMountTable reads the whole text and parseMountTable splits it into entries, from which
 * volumeMountPoints picks the user's volumes; volumeLabel finds a name for an entry's source.
 * unmountAndEject reads the table afresh to find the device, then runs udisksctl or umount as a
 * child process and turns a failure into text. MountWatcher holds the table open just for its
 * change signal, which carries no data, so a listener has to read the table again.
 */
#include "platform/Mounts.h"

#include "platform/FileSystem.h"
#include "platform/Spawn.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

// The table writes blanks, tabs, line feeds and backslashes in names as "\" and three octal
// digits.
QByteArray unescapeOctal(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // "\040" becomes a blank and the loop skips its three digits; a backslash without three
        // octal digits after it is kept as it is.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

// udev writes unsafe characters of a label as "\x" and two hex digits.
QByteArray unescapeHex(const QByteArray &name)
{
    QByteArray out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // "My\x20Disk" becomes "My Disk".
        if (name.at(i) == '\\' && i + 3 < name.size() && name.at(i + 1) == 'x') {
            bool ok = false;
            const int value = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(name.at(i));
    }
    return out;
}

// "/mnt/usb" is under "/mnt", while "/mnt" itself and "/mntx" are not, because the slash is part
// of the prefix.
bool isUnder(const QByteArray &path, const QByteArray &folder)
{
    return path.startsWith(folder + '/') && path.size() > folder.size() + 1;
}

// What became of one tool run. A nonzero startError takes precedence in failureText, and status
// keeps its -1 when there was no child to reap.
struct ToolResult
{
    int status = -1;
    QByteArray err;
    int startError = 0;
};

ToolResult runTool(const QByteArray &path, const QList<QByteArray> &args)
{
    ToolResult result;
    SpawnedChild child = spawnChild(path, args, std::nullopt, std::nullopt, result.startError);
    if (child.pid < 0)
        return result;
    QByteArray out;
    // Both outputs are read until neither descriptor is left, and only then is the child reaped: a
    // child blocked on a full pipe would not exit. The standard output is dropped.
    while (child.outFd >= 0 || child.errFd >= 0)
        waitForOutput(child, out, result.err, -1);
    closeChildFds(child);
    result.status = reapChild(child.pid);
    return result;
}

// Nothing for success. Otherwise the text is, in this order of preference, the start error, the
// tool's own error output, or the bare status, as in "umount failed (32)".
std::optional<QString> failureText(const ToolResult &result, const QByteArray &tool)
{
    if (result.startError)
        return QString::fromUtf8(tool) + QStringLiteral(": ") + systemErrorText(result.startError);
    if (result.status == 0)
        return std::nullopt;
    const QString text = QString::fromUtf8(result.err).trimmed();
    if (!text.isEmpty())
        return text;
    return QString::fromUtf8(tool) + QStringLiteral(" failed (") + QString::number(result.status) + u')';
}

// The order of the list is the order of preference, and a path counts only when this process may
// execute it.
QByteArray firstExisting(std::initializer_list<const char *> paths)
{
    for (const char *path : paths) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return {};
}

} // namespace

QByteArray mountTablePath()
{
    return QByteArrayLiteral("/proc/self/mountinfo");
}

QList<MountEntry> parseMountTable(const QByteArray &content)
{
    // "36 35 98:0 /root /mnt/point rw,noatime shared:1 - ext4 /dev/sda1 rw": the mount point
    // is the fifth field; the file-system type and the source follow the lone "-".
    QList<MountEntry> entries;
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7)
            continue;
        // The number of optional fields varies, so the dash is searched for, starting past the six
        // fixed fields. In the example above it sits at index 7, the type at 8 and the source at
        // 9.
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (dash < 0 || dash + 1 >= fields.size())
            continue;
        MountEntry entry;
        entry.mountPoint = unescapeOctal(fields.at(4));
        entry.fsType = fields.at(dash + 1);
        entry.source = dash + 2 < fields.size() ? unescapeOctal(fields.at(dash + 2)) : QByteArray();
        if (entry.mountPoint.startsWith('/') && !entry.fsType.isEmpty())
            entries.append(entry);
    }
    return entries;
}

QList<MountEntry> readMountTable(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The table is generated on each read and reports no size: read to the end.
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An error ends the loop just as the end of the table does, and what was read so far is
        // still parsed.
        break;
    }
    ::close(fd);
    return parseMountTable(content);
}

QList<QByteArray> volumeMountPoints(const QList<MountEntry> &entries)
{
    QList<QByteArray> points;
    for (const MountEntry &entry : entries) {
        const QByteArray &p = entry.mountPoint;
        // /mnt counts as a mount point itself, while /media and /run/media count only for what is
        // mounted below them.
        const bool wanted
            = p == "/" || p == "/mnt" || isUnder(p, "/mnt") || isUnder(p, "/media") || isUnder(p, "/run/media");
        if (wanted && !points.contains(p))
            points.append(p);
    }
    return points;
}

std::optional<QString> volumeLabel(const QByteArray &source, const QByteArray &byLabelDir)
{
    // Sources such as "server:/export" or "tmpfs" are no device path, so there is no link to look
    // for.
    if (!source.startsWith('/'))
        return std::nullopt;
    QList<QByteArray> names;
    if (readDirectoryNames(byLabelDir, names) != 0)
        return std::nullopt;
    // Both sides go through resolvedPath, since by-label entries are links and the source may be
    // one as well.
    const QByteArray device = resolvedPath(source);
    for (const QByteArray &name : names) {
        if (resolvedPath(byLabelDir + '/' + name) == device)
            return QString::fromUtf8(unescapeHex(name));
    }
    return std::nullopt;
}

std::optional<QString> unmountAndEject(const QByteArray &mountPoint)
{
    QByteArray source;
    for (const MountEntry &entry : readMountTable()) {
        if (entry.mountPoint == mountPoint)
            source = entry.source; // the last one is the mount on top
    }
    const QByteArray udisks = firstExisting({ "/usr/bin/udisksctl", "/bin/udisksctl" });
    // udisksctl works on block devices, so a network mount, or a mount point not found in the
    // table (source stays empty), goes to umount.
    if (!udisks.isEmpty() && source.startsWith("/dev/")) {
        const ToolResult unmounted = runTool(udisks, { "unmount", "--no-user-interaction", "-b", source });
        if (auto failure = failureText(unmounted, "udisksctl"))
            return failure;
        // The volume is gone once unmounted; a drive that cannot be powered off (a fixed disk)
        // stays attached, which is no failure of the eject.
        runTool(udisks, { "power-off", "--no-user-interaction", "-b", source });
        return std::nullopt;
    }
    const QByteArray umount = firstExisting({ "/usr/bin/umount", "/bin/umount" });
    if (umount.isEmpty())
        return QStringLiteral("umount: ") + systemErrorText(ENOENT);
    // The "--" ends the options, so the mount point is not read as one.
    return failureText(runTool(umount, { "--", mountPoint }), "umount");
}

MountWatcher::MountWatcher(QObject *parent)
    : QObject(parent)
{
    // Stays open as long as the watcher lives, because the notifier watches this very descriptor.
    // If the open fails, the object exists but does not signal.
    m_fd = ::open(mountTablePath().constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // The kernel marks the open table with an exceptional condition after every change.
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MountWatcher::changed);
}

MountWatcher::~MountWatcher()
{
    // Deleted by hand before the close: as a child object it would otherwise outlive this body and
    // still watch a closed descriptor.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace vostrel::platform
