#pragma once

// Shell patterns and tildes as the C library expands them, for configuration files that name
// other files (ssh's Include lines).

#include <QByteArray>
#include <QList>

namespace vostrel::platform {

// The paths matching a glob(3) pattern, sorted; nothing when none matches or the pattern is a
// plain path that does not exist.
QList<QByteArray> globPaths(const QByteArray &pattern);

// A leading "~" (alone or before "/") as the home folder ($HOME), "~name" as that user's home
// folder; anything else, and an unknown user, unchanged.
QByteArray expandTilde(const QByteArray &path);

} // namespace vostrel::platform
