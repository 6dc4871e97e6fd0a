/*
 * Decides how a local path is shown by its file kind first, its extension second and its content
 * last, then builds that view. loadPreview is the way in: it hands the path to a loader for the
 * chosen type, and the loaders that yield nothing on failure leave the facts card to stand in.
 * openPDF and openBitmap keep the open file beside the object reading it, because PdfPages and
 * decodeImage go on reading through that handle. Between calls the functions here keep just a MIME
 * database and the once-flag for poppler's error handler.
 */
#include "ui/preview/PreviewLoader.h"

#include "engine/render/PreviewSource.h"
#include "engine/render/PreviewType.h"
#include "engine/render/VideoSize.h"
#include "engine/files/Fmt.h"
#include "platform/Paths.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace vostrel {

namespace {

constexpr qint64 kDrawingLimit = 16 << 20;
constexpr qint64 kSniffBytes = 4096;

void silencePoppler()
{
    // Damaged documents make poppler complain on stderr; the program writes no log.
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant()); });
}

// A byte order mark picks the encoding; without one the bytes are taken as UTF-8, where invalid
// sequences turn into replacement characters instead of failing the load.
QString decodeText(const QByteArray &data)
{
    if (auto encoding = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(data);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(data);
}

// One NUL byte rules text out, so UTF-16 without an extension does not pass as text. An empty
// sample does pass, but loadText then turns the empty file down.
bool looksLikeText(const QByteArray &head)
{
    if (head.contains('\0'))
        return false;
    // A multi-byte sequence cut at the end of a full sample is no fault of the file.
    const int cut = head.size() == kSniffBytes ? 3 : 0;
    // Dropping up to three bytes covers the longest cut: a four-byte character with its last byte
    // beyond the sample leaves three behind, and k = 3 removes them. The stateless decoder is what
    // makes such an unfinished tail count as an error. A shorter file ends where it ends, so it
    // gets no such allowance.
    for (int k = 0; k <= cut; ++k) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(head.chopped(k));
        if (!decoder.hasError())
            return true;
    }
    return false;
}

QString kindOfSpecial(platform::FileKind kind)
{
    static const QMimeDatabase db;
    const char *name = nullptr;
    switch (kind) {
    case platform::FileKind::fifo:
        name = "inode/fifo";
        break;
    case platform::FileKind::charDevice:
        name = "inode/chardevice";
        break;
    case platform::FileKind::blockDevice:
        name = "inode/blockdevice";
        break;
    case platform::FileKind::socket:
        name = "inode/socket";
        break;
    default:
        name = "application/octet-stream";
        break;
    }
    return db.mimeTypeForName(QString::fromLatin1(name)).comment();
}

// The fields fill up as far as the facts allow: a missing file has its name and detail, a folder
// or special file adds date and kind, and a regular file also gets its size and MIME icons.
PreviewContent card(const QUrl &url, const platform::FileFacts &facts, const QString &detail = {})
{
    static const QMimeDatabase db;
    PreviewContent content;
    content.kind = PreviewContent::Kind::card;
    PreviewCard &c = content.card;
    c.name = singleLine(platform::displayPath(platform::lastComponent(url)));
    c.detail = detail;
    if (facts.kind == platform::FileKind::missing)
        return content;
    c.date = Fmt::date(facts.modified);
    if (facts.kind == platform::FileKind::directory) {
        c.folder = true;
        c.iconNames = { QStringLiteral("folder") };
        c.kind = QStringLiteral("Folder");
        return content;
    }
    if (facts.kind != platform::FileKind::regular) {
        c.kind = kindOfSpecial(facts.kind);
        return content;
    }
    const QString ext = FileItem::split(c.name).second;
    QMimeType type = typeForExtension(ext).value_or(QMimeType());
    // A name that says nothing (no extension, or one of many uses such as ".db"): the content
    // says what the file is, as an SQLite database's header does.
    if (!type.isValid() || type.isDefault()) {
        if (const auto head = platform::readRegularFile(platform::nativePath(url), kSniffBytes))
            type = db.mimeTypeForData(*head);
    }
    // Reached with an invalid type when the extension is unknown and the file could not be read.
    if (!type.isValid())
        type = db.mimeTypeForName(QStringLiteral("application/octet-stream"));
    c.iconNames = { type.iconName(), type.genericIconName() };
    c.kind = type.comment();
    c.size = Fmt::bytes(facts.size);
    return content;
}

// QtSvg loads the files that <image> elements name, and opening a FIFO that way never returns.
// Such elements are dropped; images embedded as data stay.
QByteArray withoutExternalImages(const QByteArray &svg)
{
    // The reader's name() leaves out the namespace prefix, so both href and xlink:href are
    // matched. An image element without either is kept.
    auto external = [](const QXmlStreamReader &r) {
        if (r.name() != QLatin1String("image"))
            return false;
        for (const QXmlStreamAttribute &a : r.attributes())
            if (a.name() == QLatin1String("href") && !a.value().trimmed().startsWith(QLatin1String("data:")))
                return true;
        return false;
    };
    // A first pass just looks for such an element, so a drawing without one reaches the renderer
    // byte for byte instead of being rewritten.
    QXmlStreamReader probe(svg);
    bool found = false;
    while (!found && !probe.atEnd())
        found = probe.readNext() == QXmlStreamReader::StartElement && external(probe);
    if (!found)
        return svg;

    QByteArray out;
    QXmlStreamReader reader(svg);
    QXmlStreamWriter writer(&out);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && external(reader)) {
            // Moves on to the matching end tag, so the children and the end tag are left out too
            // and the output stays balanced.
            reader.skipCurrentElement();
            continue;
        }
        if (!reader.hasError())
            writer.writeCurrentToken(reader);
    }
    // Broken XML gives empty data, which the renderer rejects, and loadDrawing then yields
    // nothing.
    return reader.hasError() ? QByteArray() : out;
}

std::optional<PreviewContent> loadDrawing(const QByteArray &path, const QSize &bound)
{
    const auto data = platform::readRegularFile(path, kDrawingLimit);
    if (!data)
        return std::nullopt;
    QSvgRenderer renderer(withoutExternalImages(*data));
    const QSize natural = renderer.defaultSize();
    if (!renderer.isValid() || natural.isEmpty())
        return std::nullopt;
    // Unlike a bitmap, a drawing is also scaled up: 100 × 50 in a bound of 800 × 600 becomes 800 ×
    // 400. A very thin one can round to nothing, as 10000 × 1 becomes 800 × 0, hence the check
    // that follows.
    const QSize target = natural.scaled(bound, Qt::KeepAspectRatio);
    if (target.isEmpty())
        return std::nullopt;
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and the drawing need not cover it all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    PreviewContent content;
    content.kind = PreviewContent::Kind::image;
    content.image = image;
    content.imageSize = QSizeF(target);
    return content;
}

std::optional<PreviewContent> loadPDF(const QByteArray &path)
{
    auto pdf = openPDF(path);
    if (!pdf)
        return std::nullopt;
    PreviewContent content;
    content.kind = PreviewContent::Kind::pdf;
    // Shared because PdfPages holds a mutex and cannot be copied, while PreviewContent is returned
    // by value.
    content.pdf = std::make_shared<PdfPages>(std::move(*pdf));
    return content;
}

std::optional<PreviewContent> loadBitmap(const QByteArray &path, const QSize &bound)
{
    auto decoded = decodeImage(path, bound);
    if (!decoded)
        return std::nullopt;
    PreviewContent content;
    content.kind = PreviewContent::Kind::image;
    content.image = decoded->image;
    content.imageSize = QSizeF(decoded->pixelSize);
    return content;
}

std::optional<PreviewContent> loadText(const QByteArray &path, bool html)
{
    const auto data = platform::readRegularFile(path, kTextPreviewLimit);
    // An empty file has no text to show: its card (name, kind, size, date) says more than a
    // blank page.
    if (!data || data->isEmpty())
        return std::nullopt;
    PreviewContent content;
    content.kind = html ? PreviewContent::Kind::html : PreviewContent::Kind::text;
    if (html) {
        // Looks for a byte order mark or a charset named in the page's head; a charset Qt does not
        // know gives an invalid decoder, and decodeText takes over.
        QStringDecoder decoder = QStringDecoder::decoderForHtml(*data);
        content.text = decoder.isValid() ? QString(decoder.decode(*data)) : decodeText(*data);
    } else {
        content.text = decodeText(*data);
    }
    return content;
}

QString videoDetail(const QByteArray &path)
{
    auto file = platform::openRegularFile(path);
    const auto size = file ? videoDisplaySize(*file) : std::nullopt;
    if (!size || size->isEmpty())
        return {};
    return QStringLiteral("%1 × %2").arg(qRound(size->width())).arg(qRound(size->height()));
}

// The card passed in stays inside the content either way. If the file cannot be opened the kind
// remains card; otherwise the card is kept for a player that later fails.
PreviewContent loadMovie(const QByteArray &path, PreviewContent fallback)
{
    PreviewContent content = std::move(fallback);
    std::unique_ptr<platform::RegularFile> file = platform::openRegularFile(path);
    if (!file)
        return content;
    // The player lives on the main thread and reads the file there.
    if (QCoreApplication *app = QCoreApplication::instance())
        file->moveToThread(app->thread());
    content.kind = PreviewContent::Kind::movie;
    content.movie = std::move(file);
    return content;
}

} // namespace

std::optional<PdfFile> openPDF(const QByteArray &path)
{
    silencePoppler();
    PdfFile pdf;
    pdf.file = platform::openRegularFile(path);
    if (!pdf.file)
        return std::nullopt;
    // Poppler keeps the bare device pointer and reads from it later, so the file has to outlive
    // the document; PdfFile declares it first and therefore destroys it last.
    pdf.doc = Poppler::Document::load(pdf.file.get());
    if (!pdf.doc || pdf.doc->isLocked() || pdf.doc->numPages() < 1)
        return std::nullopt;
    return pdf;
}

PdfPages::PdfPages(PdfFile pdf)
    : m_pdf(std::move(pdf))
{
    m_pdf.doc->setRenderHint(Poppler::Document::Antialiasing);
    m_pdf.doc->setRenderHint(Poppler::Document::TextAntialiasing);
    const int count = m_pdf.doc->numPages();
    for (int i = 0; i < count; ++i) {
        const auto page = m_pdf.doc->page(i);
        // A page poppler cannot load still adds an invalid size, so that list positions stay equal
        // to page numbers.
        m_sizes.append(page ? page->pageSizeF() : QSizeF());
    }
}

QImage PdfPages::render(int page, double scale)
{
    std::lock_guard guard(m_lock);
    if (page < 0 || page >= m_sizes.size())
        return {};
    const auto p = m_pdf.doc->page(page);
    // A point is 1/72 inch, so 72 dpi gives one pixel per point; at scale 2 a page of 595 × 842
    // points is drawn at 144 dpi, about 1190 × 1684 pixels.
    return p ? p->renderToImage(72.0 * scale, 72.0 * scale) : QImage();
}

std::optional<BitmapReader> openBitmap(const QByteArray &path)
{
    BitmapReader bitmap;
    bitmap.file = platform::openRegularFile(path);
    if (!bitmap.file)
        return std::nullopt;
    bitmap.reader = std::make_unique<QImageReader>(bitmap.file.get());
    // Qt's SVG plugin would also claim drawings; the prefix covers both "svg" and "svgz".
    if (!bitmap.reader->canRead() || bitmap.reader->format().startsWith("svg"))
        return std::nullopt;
    bitmap.rawSize = bitmap.reader->size();
    // Tests a single bit that the 270 degree turn and the mirrored quarter turns carry as well, so
    // each of them counts as turned.
    bitmap.turned = bitmap.reader->transformation() & QImageIOHandler::TransformationRotate90;
    return bitmap;
}

std::optional<DecodedImage> decodeImage(const QByteArray &path, const QSize &bound)
{
    auto bitmap = openBitmap(path);
    if (!bitmap)
        return std::nullopt;
    QImageReader &reader = *bitmap->reader;
    reader.setAutoTransform(true);
    QSize raw = bitmap->rawSize;
    if (raw.isValid() && !bound.isEmpty()) {
        // The scaled size applies before the image is turned.
        const QSize box = bitmap->turned ? bound.transposed() : bound;
        if (raw.width() > box.width() || raw.height() > box.height())
            reader.setScaledSize(raw.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // The decoded image is already turned, so its size is swapped back to the stored orientation
    // here, and the swap in the return below comes out right.
    if (!raw.isValid())
        raw = bitmap->turned ? image.size().transposed() : image.size();
    return DecodedImage { image, bitmap->turned ? raw.transposed() : raw };
}

PreviewContent loadPreview(const QUrl &url, const QSize &bound)
{
    if (!url.isLocalFile())
        return {};
    const QByteArray path = platform::nativePath(url);
    const platform::FileFacts facts = platform::fileFacts(path);
    // Settled before any loader opens the path; folders, FIFOs and devices go no further than
    // their card.
    if (facts.kind != platform::FileKind::regular)
        return card(url, facts);

    const QString name = platform::displayPath(platform::lastComponent(url));
    const QString ext = FileItem::split(name).second;
    const auto type = typeForExtension(ext);
    std::optional<PreviewContent> content;
    auto is = [&](TypeClass cls) { return type && conformsTo(*type, cls); };

    if (is(TypeClass::pdf)) {
        content = loadPDF(path);
    } else if (is(TypeClass::svg)) {
        // Returns at once, so a drawing that fails to render gets its card and is not shown as its
        // source text.
        return loadDrawing(path, bound).value_or(card(url, facts));
    } else if (is(TypeClass::image) || !type) {
        // With an unknown extension the image plugins get the first try; if none can decode the
        // file, content stays empty and the text checks below have their turn.
        content = loadBitmap(path, bound);
    } else if (is(TypeClass::movie)) {
        return loadMovie(path, card(url, facts, videoDetail(path)));
    }
    if (content)
        return *content;
    if (is(TypeClass::html))
        return loadText(path, true).value_or(card(url, facts));
    if (is(TypeClass::text) || CodePageSource::shared().isCode(url, name, ext))
        return loadText(path, false).value_or(card(url, facts));
    if (!type) {
        // A small sample decides first, so an unknown binary file is not read up to the text limit
        // just to be turned down.
        const auto head = platform::readRegularFile(path, kSniffBytes);
        if (head && looksLikeText(*head))
            return loadText(path, false).value_or(card(url, facts));
    }
    return card(url, facts);
}

} // namespace vostrel
