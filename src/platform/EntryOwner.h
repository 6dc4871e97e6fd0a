#pragma once

// The account names that own one entry itself: a symbolic link's own owner, never its target's.

#include <QByteArray>
#include <QString>

#include <optional>

namespace vostrel::platform {

struct EntryOwner
{
    QString user;  // the owner's account name, or the number where no account has it
    QString group; // the group's name, or the number where no group has it
};

// Nothing when the entry cannot be read.
std::optional<EntryOwner> entryOwner(const QByteArray &path);

} // namespace vostrel::platform
