#pragma once

// How the preview panel is framed for a file: an image or video by its own proportions and
// never enlarged, a PDF by its first page (wider when a page list is shown beside it), a
// text-like document in a tall window, anything else in a fixed one.

#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace vostrel {

struct PreviewShape
{
    // Pixel size of an image, or display size of a video.
    struct pixels
    {
        QSizeF size;
        bool operator==(const pixels &) const = default;
    };
    // Size in points of a PDF's first page, and its number of pages.
    struct page
    {
        QSizeF size;
        int pages = 0;
        bool operator==(const page &) const = default;
    };
    // Text, code or an office document.
    struct document
    {
        bool operator==(const document &) const = default;
    };
    struct icon
    {
        bool operator==(const icon &) const = default;
    };

    std::variant<pixels, page, document, icon> value = icon {};

    bool operator==(const PreviewShape &) const = default;

    // Probes a local file; reads only the headers it needs, never opens anything but a regular
    // file, and always yields a shape. Runs off the main thread.
    static PreviewShape of(const QUrl &url, const QString &ext);

    // The panel frame for the shape on a screen's visible frame, centred in it; nothing for an
    // image, video or page without a positive size, or on a visible frame no panel fits (the
    // panel keeps its frame). A size that is infinite or not a number frames as an icon.
    std::optional<QRect> frame(const QRectF &visibleFrame) const;
};

} // namespace vostrel
