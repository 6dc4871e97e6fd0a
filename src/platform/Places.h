#pragma once

// Standard places of this system that the drive menu and the hotlist offer.

#include <QByteArray>
#include <QString>

#include <optional>

namespace vostrel::platform {

// The folder of the installed applications' desktop entries.
QByteArray applicationsFolder();

// The label of the root file system, when it has one.
std::optional<QString> rootVolumeLabel();

} // namespace vostrel::platform
