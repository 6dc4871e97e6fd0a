#include "engine/render/SkimmetAnalysis.h"

#include "engine/database/SQLiteDB.h"
#include "engine/render/PreviewType.h"
#include "engine/render/RendererSeams.h"
#include "engine/render/TextFormat.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"

#include <QStringDecoder>

#include <cerrno>
#include <unistd.h>

namespace vostrel::skimmet {

namespace {

const QByteArrayView kCompoundSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// Reads up to maxBytes from the current position; short only at the end of the file.
QByteArray readUpTo(QIODevice &file, qint64 maxBytes)
{
    QByteArray out(qsizetype(maxBytes), Qt::Uninitialized);
    platform::adviseLargePages(out.data(), out.size());
    qint64 got = 0;
    while (got < maxBytes) {
        const qint64 n = file.read(out.data() + got, maxBytes - got);
        if (n <= 0)
            break;
        got += n;
    }
    out.truncate(qsizetype(got));
    return out;
}

// Reads up to maxBytes from a descriptor at its own offset, until it ends.
QByteArray readDescriptor(int fd, qint64 maxBytes)
{
    QByteArray out;
    if (fd < 0)
        return out;
    char chunk[65536];
    while (out.size() < maxBytes) {
        const ssize_t n = ::read(fd, chunk, size_t(qMin<qint64>(sizeof chunk, maxBytes - out.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(chunk, qsizetype(n));
    }
    return out;
}

bool isPreviewable(const QString &ext)
{
    static const QStringList documents { "docx", "xlsx", "pptx", "pages", "numbers", "key", "doc", "xls", "ppt",
        "rtfd" };
    if (documents.contains(ext))
        return true;
    const auto type = typeForExtension(ext);
    if (!type)
        return false;
    return conformsTo(*type, TypeClass::image) || conformsTo(*type, TypeClass::pdf)
        || conformsTo(*type, TypeClass::movie) || type->name().startsWith(QLatin1String("audio/"));
}

bool containsCreateTable(const QString &text)
{
    return text.contains(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive);
}

} // namespace

bool isSQLiteHeader(QByteArrayView bytes)
{
    return SQLiteDB::isSQLite(bytes.toByteArray());
}

QString lowerExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot + 1).toLower();
}

QString hexDump(QByteArrayView bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    const qsizetype n = bytes.size();
    if (n == 0)
        return {};
    // 79 characters a line (78 and the line feed) is a little under five per byte.
    QString out(((n + 15) / 16) * 79, Qt::Uninitialized);
    QChar *p = out.data();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    for (qsizetype line = 0; line < n; line += 16) {
        for (int shift = 28; shift >= 0; shift -= 4)
            *p++ = QLatin1Char(digits[(quint64(line) >> shift) & 0xF]);
        *p++ = u' ';
        *p++ = u' ';
        const qsizetype count = qMin<qsizetype>(16, n - line);
        for (int col = 0; col < 16; ++col) {
            if (col < count) {
                const unsigned char b = data[line + col];
                *p++ = QLatin1Char(digits[b >> 4]);
                *p++ = QLatin1Char(digits[b & 0xF]);
            } else {
                *p++ = u' ';
                *p++ = u' ';
            }
            *p++ = u' ';
            if (col == 7)
                *p++ = u' ';
        }
        *p++ = u' ';
        *p++ = u'|';
        for (qsizetype col = 0; col < count; ++col) {
            const unsigned char b = data[line + col];
            *p++ = (b >= 32 && b <= 126) ? QChar(QLatin1Char(char(b))) : QChar(u'.');
        }
        *p++ = u'|';
        *p++ = u'\n';
    }
    out.truncate(p - out.constData());
    return out;
}

QByteArrayView wholeUtf8Prefix(QByteArrayView window)
{
    const qsizetype n = window.size();
    // Find the lead byte of the last sequence among the final four bytes.
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(window[n - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte
        int need = 1;
        if (b >= 0xF0)
            need = 4;
        else if (b >= 0xE0)
            need = 3;
        else if (b >= 0xC0)
            need = 2;
        return back < need ? window.first(n - back) : window;
    }
    return window;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Into a buffer made here, so that a text window's worth of characters is written to large
    // pages: page by page its first writes cost more than the decoding.
    QString text(decoder.requiredSpace(bytes.size()), Qt::Uninitialized);
    platform::adviseLargePages(text.data(), text.size() * qsizetype(sizeof(QChar)));
    const QChar *end = decoder.appendToBuffer(text.data(), bytes);
    if (decoder.hasError())
        return std::nullopt;
    text.truncate(end - text.constData());
    return text;
}

QString decodeTextWindow(QByteArrayView window, bool cutFromLongerFile)
{
    if (auto text = decodeUtf8(cutFromLongerFile ? wholeUtf8Prefix(window) : window))
        return *std::move(text);
    return QString::fromLatin1(window);
}

std::optional<QString> firstLook(const QUrl &url)
{
    auto file = url.isLocalFile() ? platform::openRegularFile(platform::nativePath(url)) : nullptr;
    // A short file is analysed whole at once; one that reports no size is read as it comes.
    if (!file || file->size() <= kFirstLook)
        return std::nullopt;
    const QString ext = lowerExtension(url.fileName());
    // Every other mode, and a pretty form, is decided by the analysis.
    if (ext == QLatin1String("plist") || ext == QLatin1String("msg") || ext == QLatin1String("sql")
        || ext == QLatin1String("csv") || ext == QLatin1String("tsv") || TextFormat::hasForm(ext) || isPreviewable(ext))
        return std::nullopt;
    const QByteArray start = readUpTo(*file, kFirstLook);
    const QByteArrayView header = QByteArrayView(start).first(qMin<qsizetype>(start.size(), kHeaderBytes));
    if (start.size() < kFirstLook || header.startsWith("bplist") || header.contains('\0') || isSQLiteHeader(header))
        return std::nullopt;
    // Whole lines only: the rest of the last one comes with the analysis.
    const qsizetype lastBreak = start.lastIndexOf('\n');
    if (lastBreak <= 0)
        return std::nullopt;
    return decodeTextWindow(QByteArrayView(start).first(lastBreak), false);
}

SkimmetLoad analyze(const QUrl &url, bool)
{
    SkimmetLoad load;
    // Only regular files: a FIFO would block and a device would never end.
    auto file = url.isLocalFile() ? platform::openRegularFile(platform::nativePath(url)) : nullptr;
    if (!file) {
        load.cannotOpen = true;
        return load;
    }
    QByteArray header = readUpTo(*file, kHeaderBytes);
    load.size = file->size();
    // A file that reports no size (those under /proc) still gives its text when read, past
    // the size the file object goes by; what it gives is read up to the window.
    QByteArray given;
    if (load.size == 0) {
        given = readDescriptor(file->handle(), kTextWindow);
        header = given.first(qMin<qsizetype>(given.size(), kHeaderBytes));
    }
    load.isDB = isSQLiteHeader(header);
    const QString ext = lowerExtension(url.fileName());
    load.previewable = isPreviewable(ext);
    load.binary = header.contains('\0');

    // Only the window is read: a large file is never held whole to show its beginning.
    QByteArray window;
    if (load.size == 0)
        window = std::move(given);
    else if (file->seek(0))
        window = readUpTo(*file, qMin(load.size, kTextWindow));
    load.truncated = load.size > kTextWindow;
    load.hex = hexDump(QByteArrayView(window).first(qMin<qsizetype>(window.size(), kHexWindow)));

    if (ext == QLatin1String("plist") || header.startsWith("bplist")) {
        // The size is checked before anything is read, so a huge file is never loaded whole.
        if (load.size <= kPlistLimit && file->seek(0)) {
            const QByteArray contents = readUpTo(*file, load.size);
            if (auto parsed = seamLoadPlist(contents)) {
                load.plist = parsed->tree;
                load.binary = false;
                if (parsed->xml) {
                    load.text = *parsed->xml;
                    load.truncated = parsed->xmlCut;
                } else {
                    const auto first = QByteArrayView(contents).first(qMin<qsizetype>(contents.size(), kTextWindow));
                    load.text = decodeUtf8(contents.size() > kTextWindow ? wholeUtf8Prefix(first) : first)
                                    .value_or(QString());
                }
                return load;
            }
        }
    }

    if (ext == QLatin1String("msg") && header.startsWith(kCompoundSignature)) {
        uchar *mapped = file->map(0, load.size);
        if (!mapped)
            return load;
        const auto whole = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(load.size));
        if (auto rendered = seamRenderMessage(whole)) {
            load.text = *std::move(rendered);
            load.binary = false;
            // The rendered message is whole, however large the file.
            load.truncated = false;
        }
        file->unmap(mapped);
        return load;
    }

    if (load.binary)
        return load;

    load.text = decodeTextWindow(window, load.truncated);
    load.pretty = seamBeautify(load.text, ext, window);
    if (ext == QLatin1String("sql")) {
        if (load.size > kTextWindow || containsCreateTable(load.text))
            load.tabular = DumpKind::mysql;
    } else if (ext == QLatin1String("csv") || ext == QLatin1String("tsv")) {
        load.tabular = DumpKind::csv;
    }
    return load;
}

} // namespace vostrel::skimmet
