#pragma once

// The displayed size of a movie's first video track, read from the headers of an ISO base
// media file (MP4, MOV, M4V, 3GP): the track's natural size turned by its transform matrix.
// Only the few header boxes on the way are read, never the media data.

#include <QIODevice>
#include <QSizeF>

#include <optional>

namespace vostrel {

// Nothing when the file is no such movie, has no video track or its headers are damaged; a
// track that gives no size yields an empty one.
std::optional<QSizeF> videoDisplaySize(QIODevice &device);

} // namespace vostrel
