#include "engine/tools/SplitEngine.h"

#include "engine/files/VFS.h"
#include "platform/FileCopy.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "engine/tools/NaturalOrder.h"
#include "engine/transfer/TransferTypes.h"

#include "platform/SafeSave.h"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::SplitEngine {

namespace {

[[noreturn]] void fail(int error)
{
    throw VFSError(platform::errorText(error), error);
}

QString quoted(const QByteArray &name)
{
    return u'\u201C' + platform::displayPath(name) + u'\u201D';
}

QByteArray partialPath(const QByteArray &folder, const QByteArray &tag)
{
    return folder + (folder.endsWith('/') ? "" : "/") + ".vsr-" + tag;
}

QByteArray freshTag()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

// Moves up to n bytes from in to out at their offsets: in the kernel where it can, else
// through the buffer. Bytes moved (0 at the end of in); throws on an error.
qint64 moveChunk(int in, int out, qint64 n, bool &inKernel, QByteArray &buffer)
{
    while (inKernel) {
        const qint64 moved = platform::copyRange(in, out, n);
        if (moved == -EXDEV || moved == -EINVAL || moved == -EOPNOTSUPP || moved == -ENOSYS) {
            inKernel = false;
            break;
        }
        if (moved < 0)
            fail(int(-moved));
        return moved;
    }
    if (buffer.size() < n)
        buffer.resize(n);
    const qint64 got = platform::readChunk(in, buffer.data(), n);
    if (got < 0)
        fail(int(-got));
    if (got > 0)
        if (const int error = platform::writeAll(out, buffer.constData(), got))
            fail(error);
    return got;
}

// Opens a file the user chose for reading: a link to it is followed, as the user meant its
// target. Never blocks on a FIFO; anything but a regular file gives -ENODEV. The descriptor
// or -errno; `mode` gets the opened file's kind and permission bits.
int openChosenFile(const QByteArray &path, quint32 *mode)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -errno;
    struct stat s {};
    const int error = ::fstat(fd, &s) != 0 ? errno : S_ISREG(s.st_mode) ? 0 : ENODEV;
    if (error) {
        ::close(fd);
        return -error;
    }
    // Reads of a regular file never wait; the flag only kept the open from blocking.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *mode = s.st_mode;
    return fd;
}

// Closes a descriptor when it goes out of scope unless taken.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            platform::closeFile(fd);
    }
    // Closes now; a deferred write error shows here.
    void closeChecked()
    {
        const int error = platform::closeFile(fd);
        fd = -1;
        if (error)
            fail(error);
    }
};

std::optional<qint64> numberOf(const QByteArray &suffix)
{
    if (suffix.isEmpty())
        return std::nullopt;
    qsizetype at = (suffix[0] == '+' || suffix[0] == '-') ? 1 : 0;
    if (at == suffix.size())
        return std::nullopt;
    for (qsizetype i = at; i < suffix.size(); ++i)
        if (suffix[i] < '0' || suffix[i] > '9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = suffix.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// The parts of `base` in the folder with their numbers, in number order: names of the form the
// split writes (base, a dot, the number as partSuffix gives it).
QList<std::pair<qint64, QByteArray>> partsIn(const QByteArray &folder, const QByteArray &base)
{
    QList<std::pair<qint64, QByteArray>> found;
    QList<QByteArray> names;
    if (platform::readDirectoryNames(folder, names) != 0)
        return found;
    const QByteArray prefix = base + '.';
    for (const QByteArray &name : names) {
        if (!name.startsWith(prefix))
            continue;
        const std::optional<qint64> number = numberOf(name.mid(prefix.size()));
        if (number && *number >= 0 && name == prefix + partSuffix(*number))
            found.append({ *number, name });
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Whether the folder holds a part of the base name with a number above n.
bool laterPartExists(const QByteArray &folder, const QByteArray &base, qint64 n)
{
    const auto parts = partsIn(folder, base);
    return std::any_of(parts.cbegin(), parts.cend(), [n](const auto &part) { return part.first > n; });
}

QByteArray inFolder(const QByteArray &folder, const QByteArray &name)
{
    return folder + (folder.endsWith('/') ? "" : "/") + name;
}

} // namespace

QList<QByteArray> existingParts(const QUrl &source, const QUrl &destination)
{
    QList<QByteArray> names;
    for (const auto &part : partsIn(platform::nativePath(destination), platform::lastComponent(source)))
        names.append(part.second);
    return names;
}

QByteArray partSuffix(qint64 number)
{
    return QByteArray::number(number).rightJustified(3, '0');
}

QList<QUrl> split(const QUrl &source, qint64 partSize, const QUrl &destination, Flag &cancel, const Progress &progress,
    Existing existing)
{
    if (partSize < 1)
        throw VFSError(QStringLiteral("The part size must be at least 1 byte"));
    const QByteArray folder = platform::nativePath(destination);
    if (const int error = platform::makePath(folder)) {
        if (error == EEXIST || error == ENOTDIR)
            throw VFSError(quoted(platform::lastComponent(destination)) + QStringLiteral(" is a file, not a folder"), error);
        fail(error);
    }
    const QByteArray name = platform::lastComponent(source);
    if (existing == Existing::refuse) {
        const QList<QByteArray> there = existingParts(source, destination);
        if (!there.isEmpty())
            throw VFSError(quoted(there.first())
                    + (there.size() == 1 ? QStringLiteral(" already exists")
                                         : QStringLiteral(" and %1 more part(s) of ").arg(there.size() - 1)
                                + quoted(name) + QStringLiteral(" already exist")),
                EEXIST);
    }
    quint32 sourceMode = 0;
    Descriptor in { openChosenFile(platform::nativePath(source), &sourceMode) };
    if (in.fd == -ENODEV)
        throw VFSError(quoted(name) + QStringLiteral(" is not a regular file"), ENODEV);
    if (in.fd < 0)
        fail(-in.fd);
    const QByteArray tag = freshTag();
    QList<QByteArray> partials;
    QList<QUrl> placed;
    bool inKernel = true;
    QByteArray buffer;
    try {
        qint64 done = 0;
        bool atEnd = false;
        for (qint64 k = 1; !atEnd; ++k) {
            const QByteArray partial = partialPath(folder, tag + '-' + QByteArray::number(k));
            Descriptor out { platform::createPartialFile(partial) };
            if (out.fd < 0)
                fail(-out.fd);
            partials.append(partial);
            qint64 written = 0;
            while (written < partSize) {
                if (cancel.get())
                    throw CancelledError();
                const qint64 moved = moveChunk(in.fd, out.fd, std::min(partSize - written, kChunk), inKernel, buffer);
                if (moved == 0) {
                    atEnd = true;
                    break;
                }
                written += moved;
                done += moved;
                progress(done);
            }
            out.closeChecked();
            if (written == 0) {
                // The source ended exactly at the previous part: no empty part.
                platform::removeFileEntry(partial);
                partials.removeLast();
            }
        }
        // All parts are complete. Parts numbered above the last new one belong to an earlier
        // split: they go first, so that no set of old and new parts is ever left to combine.
        for (const auto &[number, old] : partsIn(folder, name)) {
            if (number <= partials.size())
                continue;
            const QByteArray path = inFolder(folder, old);
            const std::optional<platform::FileStat> st = platform::linkStatus(path);
            if (!st || st->isDirectory())
                continue;
            if (const int error = platform::removeFileEntry(path))
                throw VFSError(
                    quoted(old) + QStringLiteral(" could not be removed: ") + platform::errorText(error), error);
        }
        // Only now do the new parts take their names.
        for (qsizetype i = 0; i < partials.size(); ++i) {
            const QUrl part = platform::appendingName(destination, name + '.' + partSuffix(i + 1));
            if (const int error = platform::changeMode(partials[i], int(sourceMode & 0777)))
                fail(error);
            if (const int error = platform::replaceEntry(partials[i], platform::nativePath(part)))
                fail(error);
            partials[i].clear();
            placed.append(part);
        }
    } catch (...) {
        for (const QByteArray &partial : partials)
            if (!partial.isEmpty())
                platform::removeFileEntry(partial);
        for (const QUrl &part : placed)
            platform::removeFileEntry(platform::nativePath(part));
        throw;
    }
    return placed;
}

Parts collectParts(const QList<QUrl> &selected)
{
    if (selected.isEmpty())
        throw VFSError(QStringLiteral("Nothing selected"));
    QList<QUrl> sorted = selected;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QUrl &a, const QUrl &b) {
        return tools::naturalCompare(platform::displayPath(platform::lastComponent(a)),
                                platform::displayPath(platform::lastComponent(b)))
            < 0;
    });
    const QByteArray first = platform::lastComponent(sorted.first());
    const qsizetype dot = first.lastIndexOf('.');
    const std::optional<qint64> start = dot >= 0 ? numberOf(first.mid(dot + 1)) : std::nullopt;
    if (!start)
        throw VFSError(quoted(first) + QStringLiteral(" is not a numbered part (name.001, name.002, \u2026)"));
    const QByteArray base = first.left(dot);
    const QUrl folder = platform::parentURL(sorted.first());
    auto sizeOf = [](const QUrl &url) {
        const platform::FileFacts facts = platform::fileFacts(platform::nativePath(url));
        return facts.kind == platform::FileKind::regular ? std::optional(facts.size) : std::nullopt;
    };

    Parts result;
    result.outName = base;
    if (sorted.size() == 1) {
        const QByteArray folderPath = platform::nativePath(folder);
        std::optional<platform::FileStat> firstPart;
        std::optional<platform::FileStat> previous;
        qint64 n = *start;
        for (; n >= 0; ++n) {
            const QUrl part = platform::appendingName(folder, base + '.' + partSuffix(n));
            const std::optional<platform::FileStat> st = platform::status(platform::nativePath(part));
            if (!st || !st->isRegular())
                break;
            if (!firstPart)
                firstPart = st;
            if (st->size > firstPart->size)
                break;
            // Parts are written in number order, so a part older than the one before it is
            // most likely left from an earlier split into more parts.
            if (previous && result.doubtfulFrom < 0 && st->mtimeSec + kPartTimeSlack < previous->mtimeSec)
                result.doubtfulFrom = result.parts.size();
            result.parts.append(part);
            previous = st;
            // A short part is the last one: what follows belongs to an earlier, longer split.
            if (st->size < firstPart->size)
                return result;
        }
        // Stopped at a gap: a part after it means the gap is a part that went missing.
        if (n >= 0 && laterPartExists(folderPath, base, n))
            throw VFSError(quoted(base + '.' + partSuffix(n)) + QStringLiteral(" is missing"));
        return result;
    }

    std::optional<qint64> firstSize;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const QByteArray name = platform::lastComponent(sorted[i]);
        const std::optional<qint64> number
            = name.startsWith(base + '.') ? numberOf(name.mid(base.size() + 1)) : std::nullopt;
        if (!number || name != base + '.' + partSuffix(*number) || *number < *start + i)
            throw VFSError(quoted(name) + QStringLiteral(" does not belong to ") + quoted(base));
        if (*number != *start + i)
            throw VFSError(quoted(base + '.' + partSuffix(*start + i)) + QStringLiteral(" is missing"));
        const std::optional<qint64> size = sizeOf(sorted[i]);
        if (!size)
            throw VFSError(quoted(name) + QStringLiteral(" is not a readable file"));
        if (i == 0)
            firstSize = size;
        else if (*size > *firstSize || (i + 1 < sorted.size() && *size != *firstSize))
            throw VFSError(quoted(name) + QStringLiteral(" is not the size of ") + quoted(first));
        result.parts.append(sorted[i]);
    }
    return result;
}

void combine(const QList<QUrl> &parts, const QUrl &output, Flag &cancel, const Progress &progress)
{
    const QByteArray target = platform::nativePath(output);
    const QByteArray partial = partialPath(platform::nativePath(platform::parentURL(output)), freshTag());
    Descriptor out { platform::createPartialFile(partial) };
    if (out.fd < 0)
        fail(-out.fd);
    bool inKernel = true;
    QByteArray buffer;
    try {
        qint64 done = 0;
        // Nothing the parts did not allow: the bits all of them have.
        quint32 mode = 0777;
        for (const QUrl &part : parts) {
            quint32 partMode = 0;
            Descriptor in { openChosenFile(platform::nativePath(part), &partMode) };
            if (in.fd == -ENODEV)
                throw VFSError(quoted(platform::lastComponent(part)) + QStringLiteral(" is not a regular file"), ENODEV);
            if (in.fd < 0)
                fail(-in.fd);
            mode &= partMode;
            if (cancel.get())
                throw CancelledError();
            for (;;) {
                const qint64 moved = moveChunk(in.fd, out.fd, inKernel ? kKernelChunk : kChunk, inKernel, buffer);
                if (moved == 0)
                    break;
                done += moved;
                progress(done);
                if (cancel.get())
                    throw CancelledError();
            }
        }
        out.closeChecked();
        if (parts.isEmpty())
            mode = platform::newFileMode();
        if (const int error = platform::changeMode(partial, int(mode & 0777)))
            fail(error);
        if (const int error = platform::renameWithoutReplacing(partial, target)) {
            if (error == EEXIST)
                throw VFSError(quoted(platform::lastComponent(output)) + QStringLiteral(" already exists"), error);
            fail(error);
        }
    } catch (...) {
        if (out.fd >= 0) {
            platform::closeFile(out.fd);
            out.fd = -1;
        }
        platform::removeFileEntry(partial);
        throw;
    }
}

} // namespace vostrel::SplitEngine
