#include "engine/transfer/DeleteBlock.h"

#include "engine/files/VFS.h"
#include "platform/FileCreation.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <cerrno>
#include <sys/stat.h> // permission bit names

namespace vostrel::DeleteBlock {

bool isPermission(int errorNumber)
{
    return errorNumber == EACCES || errorNumber == EPERM;
}

bool isPermission(const std::exception &error)
{
    const auto *vfsError = dynamic_cast<const VFSError *>(&error);
    return vfsError && isPermission(vfsError->code);
}

QString immutableOwner()
{
    return QStringLiteral("the system (immutable flag)");
}

namespace {

QString ownerText(unsigned uid)
{
    const QByteArray name = platform::userName(uid);
    if (name.isEmpty())
        return QStringLiteral("uid ") + QString::number(uid);
    return QString::fromUtf8(name);
}

// One path: a finding of another owner or a flag, else the read-only count raised.
std::optional<Verdict> look(const QByteArray &path, const platform::FileStat &st, unsigned uid, unsigned me, qint64 &count)
{
    if (uid != me)
        return Verdict::otherOwner(ownerText(uid));
    if (st.isDirectory() && !(st.mode & S_IWUSR))
        ++count;
    const platform::InodeFlags flags = platform::inodeFlags(path);
    if (flags.immutable || flags.appendOnly)
        return Verdict::otherOwner(immutableOwner());
    return std::nullopt;
}

std::optional<unsigned> ownerOf(const QByteArray &path)
{
    return platform::ownerID(path);
}

} // namespace

Verdict diagnose(const QList<QUrl> &urls)
{
    const unsigned me = platform::realUserID();
    qint64 count = 0;
    for (const QUrl &url : urls) {
        const QByteArray path = platform::nativePath(url);
        if (const auto st = platform::linkStatus(path)) {
            if (const auto found = look(path, *st, ownerOf(path).value_or(me), me, count))
                return *found;
            if (st->isDirectory()) {
                std::optional<Verdict> inside;
                platform::walkTree(path, [&](const platform::WalkEntry &entry) {
                    if (!entry.stat)
                        return platform::WalkStep::proceed;
                    inside = look(entry.path, *entry.stat, ownerOf(entry.path).value_or(me), me, count);
                    return inside ? platform::WalkStep::stop : platform::WalkStep::proceed;
                });
                if (inside)
                    return *inside;
            }
        }
        const QByteArray parent = platform::nativePath(platform::parentURL(url));
        const auto pst = platform::linkStatus(parent);
        if (!pst)
            continue;
        const unsigned puid = ownerOf(parent).value_or(me);
        if (puid != me && !platform::mayWrite(parent))
            return Verdict::otherOwner(ownerText(puid));
        if (!(pst->mode & S_IWUSR))
            ++count;
    }
    return count > 0 ? Verdict::readOnly(count) : Verdict::unknown();
}

} // namespace vostrel::DeleteBlock
