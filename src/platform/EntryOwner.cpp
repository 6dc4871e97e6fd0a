/*
 * Reads an entry's owner and group numbers with lstat() and turns each into a name through the
 * reentrant account lookups.
 */
#include "platform/EntryOwner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace vostrel::platform {

namespace {

std::vector<char> lookupBuffer()
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when there is no fixed size, hence the fallback. A positive value is only
    // a suggestion, so it is enlarged: 1024 gives 4096 bytes.
    return std::vector<char>(hint > 0 ? size_t(hint) * 4 : 16384);
}

QString userName(uid_t uid)
{
    std::vector<char> buffer = lookupBuffer();
    passwd entry;
    passwd *found = nullptr;
    // An unknown number is reported as 0 with a null result, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    std::vector<char> buffer = lookupBuffer();
    group entry;
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

} // namespace

std::optional<EntryOwner> entryOwner(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    return EntryOwner { userName(st.st_uid), groupName(st.st_gid) };
}

} // namespace vostrel::platform
