#include "ui/preview/PreviewShape.h"

#include "ui/preview/PreviewLoader.h"
#include "engine/render/PreviewSource.h"
#include "engine/render/PreviewType.h"
#include "engine/render/VideoSize.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {

std::optional<PreviewShape> probePDF(const QByteArray &path)
{
    const auto pdf = openPDF(path);
    if (!pdf)
        return std::nullopt;
    const auto first = pdf->doc->page(0);
    if (!first)
        return std::nullopt;
    // The crop box as shown: poppler already swaps it for a page turned by a quarter.
    return PreviewShape { PreviewShape::page { first->pageSizeF(), pdf->doc->numPages() } };
}

std::optional<PreviewShape> probeImage(const QByteArray &path)
{
    const auto bitmap = openBitmap(path);
    if (!bitmap || !bitmap->rawSize.isValid())
        return std::nullopt;
    const QSize size = bitmap->turned ? bitmap->rawSize.transposed() : bitmap->rawSize;
    return PreviewShape { PreviewShape::pixels { QSizeF(size) } };
}

std::optional<PreviewShape> probeVideo(const QByteArray &path)
{
    auto file = platform::openRegularFile(path);
    if (!file)
        return std::nullopt;
    const auto size = videoDisplaySize(*file);
    if (!size)
        return std::nullopt;
    return PreviewShape { PreviewShape::pixels { *size } };
}

bool isListedDocument(const QString &ext)
{
    static const QStringList exts
        = { "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pages", "numbers", "key", "md", "csv", "log" };
    return exts.contains(ext.toLower());
}

double roundAway(double v)
{
    return std::round(v); // halves away from zero
}

// A page may be drawn larger than its own size, but never by more than this: a page of
// almost no size (a damaged or hostile file) would otherwise get an infinite frame.
constexpr double kMaxPageScale = 1e4;

// Beyond this a coordinate is no frame any screen can show, and it must still fit an int.
constexpr double kMaxCoordinate = 1e7;

bool usable(double v)
{
    return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
}

} // namespace

PreviewShape PreviewShape::of(const QUrl &url, const QString &ext)
{
    const auto type = typeForExtension(ext);
    const QByteArray path = platform::nativePath(url);

    if (type && conformsTo(*type, TypeClass::pdf))
        if (auto shape = probePDF(path))
            return *shape;
    if (!type || conformsTo(*type, TypeClass::image))
        if (auto shape = probeImage(path))
            return *shape;
    if (type && conformsTo(*type, TypeClass::movie))
        if (auto shape = probeVideo(path))
            return *shape;

    const QString name = QString::fromUtf8(platform::lastComponent(url));
    if (CodePageSource::shared().isCode(url, name, ext))
        return PreviewShape { document {} };
    if (!type)
        return PreviewShape { icon {} };
    for (TypeClass cls :
        { TypeClass::text, TypeClass::html, TypeClass::rtf, TypeClass::spreadsheet, TypeClass::presentation,
            TypeClass::compositeContent, TypeClass::xml, TypeClass::json, TypeClass::sourceCode })
        if (conformsTo(*type, cls))
            return PreviewShape { document {} };
    if (isListedDocument(ext))
        return PreviewShape { document {} };
    return PreviewShape { icon {} };
}

std::optional<QRect> PreviewShape::frame(const QRectF &vf) const
{
    const double aw = vf.width() - 20;
    const double ah = vf.height() - 90;
    double width = 0, height = 0;

    // A size that is no number at all (infinite or not-a-number) is damaged: such a file gets
    // the plain frame of an icon.
    const auto damaged = [](const QSizeF &size) { return !std::isfinite(size.width()) || !std::isfinite(size.height()); };
    const auto *pix = std::get_if<pixels>(&value);
    const auto *pg = std::get_if<page>(&value);
    if ((pix && damaged(pix->size)) || (pg && damaged(pg->size)))
        return PreviewShape { icon {} }.frame(vf);

    if (const auto *p = pix) {
        const double w = p->size.width(), h = p->size.height();
        if (!(w > 0 && h > 0))
            return std::nullopt;
        const double s = std::min({ 1.0, aw / w, ah / h });
        width = std::max(460.0, w * s);
        height = std::max(360.0, h * s + 70);
    } else if (const auto *p = pg) {
        const double w = p->size.width(), h = p->size.height();
        if (!(w > 0 && h > 0))
            return std::nullopt;
        // Room for the list of pages beside a document of two or more.
        const double extra = p->pages >= 2 ? 170 : 0;
        const double s = std::min({ (aw - extra) / w, 0.96 * ah / h, kMaxPageScale });
        width = std::max(460.0, w * s + extra);
        height = std::max(360.0, h * s + 70);
    } else if (std::holds_alternative<document>(value)) {
        width = std::max(460.0, std::min(std::max(900.0, 0.55 * vf.width()), aw));
        height = std::max(360.0, 0.92 * ah + 70);
    } else {
        width = 640;
        height = 420;
    }

    width = roundAway(width);
    height = roundAway(height);
    const double x = roundAway(vf.center().x() - width / 2);
    const double y = roundAway(vf.center().y() - height / 2);
    if (!usable(width) || !usable(height) || !usable(x) || !usable(y))
        return std::nullopt;
    return QRect(int(x), int(y), int(width), int(height));
}

} // namespace vostrel
