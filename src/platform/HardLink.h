#pragma once

#include <QByteArray>

namespace vostrel::platform {

// A second name for an existing file: link(2). 0 or errno (EEXIST when the new name is taken,
// EXDEV across volumes).
int makeHardLink(const QByteArray &existing, const QByteArray &newPath);

} // namespace vostrel::platform
