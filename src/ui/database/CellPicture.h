#pragma once

// The picture in a cell's bytes: every kind Qt's image readers take, and HEIC through libheif
// (no Qt image plugin reads it here).

#include <QByteArray>
#include <QImage>

namespace vostrel {

// A null image when the bytes hold no picture that decodes.
QImage cellPicture(const QByteArray &bytes);

} // namespace vostrel
