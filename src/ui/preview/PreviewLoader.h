#pragma once

// Turns a local file into what the preview widget shows. Everything here runs off the main
// thread and reads only regular files, never past the size they had when opened; a file that
// cannot be read or is damaged becomes the card with its icon and facts.

#include "platform/RegularFile.h"

#include <QImage>
#include <QImageReader>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

#include <poppler-qt6.h>

namespace vostrel {

// A PDF document together with the file it reads from.
struct PdfFile
{
    std::unique_ptr<platform::RegularFile> file;
    std::unique_ptr<Poppler::Document> doc;
};

// Opens an unlocked PDF with at least one page; nothing otherwise.
std::optional<PdfFile> openPDF(const QByteArray &path);

// The pages of an open PDF, rendered on demand from any thread (one at a time).
class PdfPages
{
public:
    explicit PdfPages(PdfFile pdf);
    // Page sizes in points as shown (turned pages swapped).
    const QList<QSizeF> &sizes() const { return m_sizes; }
    // The page drawn at scale pixels per point; a null image when poppler cannot draw it.
    QImage render(int page, double scale);

private:
    std::mutex m_lock;
    PdfFile m_pdf;
    QList<QSizeF> m_sizes;
};

// The facts card shown for folders, special files, unknown kinds and files that fail to load.
struct PreviewCard
{
    QStringList iconNames; // theme icon names, best first; empty for a plain file icon
    bool folder = false;
    QString name;
    QString kind;
    QString size;
    QString date;
    QString detail; // a video's display size
};

struct PreviewContent
{
    enum class Kind { blank, image, pdf, text, html, card, movie };
    Kind kind = Kind::blank;
    QImage image;
    QSizeF imageSize; // the size to draw the image at, in points
    std::shared_ptr<PdfPages> pdf;
    QString text; // plain text, or the HTML of a page
    PreviewCard card; // for a movie: what to show when it cannot be played
    // A movie, already open, owned by the main thread; the player reads it through this handle
    // so that it never opens the path itself.
    std::shared_ptr<platform::RegularFile> movie;
};

// A reader on a bitmap image in a regular file: its size as stored and whether its orientation
// turns it by a quarter. Nothing for a drawing (it has no pixel size of its own) or a file no
// image plugin claims.
struct BitmapReader
{
    std::unique_ptr<platform::RegularFile> file;
    std::unique_ptr<QImageReader> reader;
    QSize rawSize; // invalid when the header does not give it
    bool turned = false;
};
std::optional<BitmapReader> openBitmap(const QByteArray &path);

// A decoded image no larger than bound (scaled down, never up), turned as its orientation says,
// and its full size in pixels as shown. Nothing when the file holds no image Qt can decode.
struct DecodedImage
{
    QImage image;
    QSize pixelSize;
};
std::optional<DecodedImage> decodeImage(const QByteArray &path, const QSize &bound);

// Loads a local file for the preview widget; images and drawings are decoded to fit in bound.
PreviewContent loadPreview(const QUrl &url, const QSize &bound);

// Text previews stop after this many bytes.
inline constexpr qint64 kTextPreviewLimit = 1 << 20;

} // namespace vostrel
