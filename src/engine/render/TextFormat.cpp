#include "engine/render/TextFormat.h"

#include <QStringDecoder>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace vostrel {

namespace {

constexpr qsizetype sqlLimit = 2'097'152;

// The JSON re-indenter's output; it stops growing past its limit, since deep nesting makes
// indentation grow with the square of the input.
class JsonOut
{
public:
    JsonOut(qsizetype inputSize)
        : limit(std::max<qsizetype>(16 * inputSize, qsizetype(64) << 20))
    {
        out.reserve(inputSize + inputSize / 4);
    }

    bool room(qsizetype more)
    {
        if (out.size() + more > limit)
            overflow = true;
        else if (out.size() + more > out.capacity())
            out.reserve(std::max(out.capacity() * 2, out.size() + more));
        return !overflow;
    }

    void breakLine(qsizetype depth)
    {
        if (!room(1 + 2 * depth))
            return;
        const qsizetype old = out.size();
        out.resize(old + 1 + 2 * depth);
        QChar *p = out.data() + old;
        *p++ = u'\n';
        std::fill(p, p + 2 * depth, QChar(u' '));
    }

    void append(QStringView s)
    {
        if (room(s.size()))
            out.append(s);
    }

    void append(QChar c)
    {
        if (room(1))
            out.append(c);
    }

    QString out;
    qsizetype limit;
    bool overflow = false;
};

inline bool isJsonBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

struct DocDeleter
{
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};

void quiet(void *, const char *, ...) { }

// Keeps the library's messages about damaged input (a byte the declared encoding lacks) off
// standard error while one document is read on this thread; the caller only learns "none".
class QuietErrors
{
public:
    QuietErrors()
        : m_handler(xmlGenericError)
        , m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, quiet);
    }
    ~QuietErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    xmlGenericErrorFunc m_handler;
    void *m_context;
};

// The encoding named by a declaration at the start of the text, or empty.
QByteArray declaredEncoding(QByteArrayView bytes)
{
    const QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 256));
    const qsizetype end = head.indexOf("?>");
    if (!head.startsWith("<?xml") || end < 0)
        return {};
    const QByteArrayView decl = head.first(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype i = at + 8;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '=' || decl[i] == '\t'))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return {};
    const qsizetype close = decl.indexOf(decl[i], i + 1);
    return close < 0 ? QByteArray() : decl.sliced(i + 1, close - i - 1).toByteArray();
}

int writeToSink(void *context, const char *bytes, int length)
{
    const auto &write = *static_cast<const TextFormat::Sink *>(context);
    return write(QByteArrayView(bytes, length)) ? length : -1;
}

int closeSink(void *)
{
    return 0;
}

int readFromView(void *context, char *buffer, int length)
{
    auto &rest = *static_cast<QByteArrayView *>(context);
    const qsizetype n = std::min<qsizetype>(length, rest.size());
    std::memcpy(buffer, rest.data(), size_t(n));
    rest = rest.sliced(n);
    return int(n);
}

// Parses and writes the document back with the library's own pretty printer, the one the
// standard command-line tool uses: it leaves the inside of an element that holds text beside
// elements alone, so mixed content keeps its spacing. Entities stay references (nothing is
// substituted) and neither DTDs nor anything else outside the text is loaded. The UTF-8 form
// goes to `write` as the printer makes it, with nothing written unless the document parses.
bool prettyXmlTo(QByteArrayView bytes, const char *encoding, int moreOptions, bool declaration,
    const QByteArray &declaredAs, const TextFormat::Sink &write)
{
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    if (bytes.size() > INT_MAX)
        return false;
    const QuietErrors quietly;
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING
        | XML_PARSE_COMPACT | moreOptions;
    // Read through a callback rather than from memory, which the library would first copy whole.
    QByteArrayView rest = bytes;
    std::unique_ptr<xmlDoc, DocDeleter> doc(xmlReadIO(readFromView, closeSink, &rest, nullptr, encoding, options));
    if (!doc)
        return false;
    if (declaration) {
        QByteArray line = "<?xml version=\""
            + QByteArray(doc->version ? reinterpret_cast<const char *>(doc->version) : "1.0") + '"';
        if (!declaredAs.isEmpty())
            line += " encoding=\"" + declaredAs + '"';
        if (doc->standalone == 0 || doc->standalone == 1)
            line += doc->standalone == 1 ? " standalone=\"yes\"" : " standalone=\"no\"";
        line += "?>\n";
        if (!write(line))
            return false;
    }
    // The indentation is read when a save starts, from a per-thread setting.
    const char *oldIndent = xmlTreeIndentString;
    xmlTreeIndentString = "    ";
    xmlSaveCtxtPtr save = xmlSaveToIO(
        writeToSink, closeSink, const_cast<TextFormat::Sink *>(&write), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
    xmlTreeIndentString = oldIndent;
    if (!save)
        return false;
    const long saved = xmlSaveDoc(save, doc.get());
    return xmlSaveClose(save) >= 0 && saved >= 0;
}

std::optional<QString> prettyXml(
    QByteArrayView bytes, const char *encoding, int moreOptions, bool declaration, const QByteArray &declaredAs)
{
    QByteArray utf8;
    const TextFormat::Sink collect = [&utf8](QByteArrayView part) {
        utf8.append(part);
        return true;
    };
    if (!prettyXmlTo(bytes, encoding, moreOptions, declaration, declaredAs, collect))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder.decode(utf8);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

} // namespace

const QSet<QString> &TextFormat::xmlExts()
{
    static const QSet<QString> exts { "xml", "plist", "svg",  "xsl",  "xslt", "xsd",   "xib",  "storyboard", "rss",
                                      "atom", "kml",  "gpx",  "csproj", "resx", "wsdl", "xaml", "config", "fxml" };
    return exts;
}

namespace {

bool isJsonExt(const QString &lowerExt)
{
    return lowerExt == u"json" || lowerExt == u"jsonc" || lowerExt == u"geojson" || lowerExt == u"webmanifest"
        || lowerExt == u"har";
}

} // namespace

bool TextFormat::hasForm(const QString &ext)
{
    const QString e = ext.toLower();
    return isJsonExt(e) || e == u"sql" || xmlExts().contains(e);
}

std::optional<QString> TextFormat::beautify(const QString &text, const QString &ext, QByteArrayView original)
{
    const QString e = ext.toLower();
    if (isJsonExt(e))
        return json(text, e == u"jsonc");
    if (e == u"sql") {
        // The UTF-8 length without making the bytes.
        qsizetype bytes = 0;
        for (qsizetype i = 0; i < text.size() && bytes <= sqlLimit; ++i) {
            const char16_t c = text[i].unicode();
            if (c < 0x80)
                bytes += 1;
            else if (c < 0x800)
                bytes += 2;
            else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                bytes += 4;
                ++i;
            } else
                bytes += 3;
        }
        return bytes <= sqlLimit ? sql(text) : std::nullopt;
    }
    if (xmlExts().contains(e)) {
        // The file's own bytes first; an encoding this system cannot convert still gets the
        // form of the decoded text.
        if (!original.isEmpty())
            if (auto out = xmlBytes(original))
                return out;
        return xml(text);
    }
    return std::nullopt;
}

std::optional<QString> TextFormat::json(QStringView t, bool comments)
{
    const qsizetype n = t.size();
    qsizetype first = 0;
    while (first < n && t[first].isSpace())
        ++first;
    if (first == n || (t[first] != u'{' && t[first] != u'['))
        return std::nullopt;

    JsonOut out(n);
    qsizetype depth = 0;
    bool flag = false;
    // A line comment ends its line: the next thing written starts a new one.
    bool lineEnded = false;
    auto endCommentLine = [&] {
        if (lineEnded) {
            out.breakLine(depth);
            lineEnded = false;
            flag = false;
        }
    };

    qsizetype i = 0;
    while (i < n && !out.overflow) {
        const QChar c = t[i];
        if (isJsonBlank(c)) {
            ++i;
            continue;
        }
        if (comments && c == u'/' && i + 1 < n && (t[i + 1] == u'/' || t[i + 1] == u'*')) {
            endCommentLine();
            if (flag) {
                out.append(u'\n');
                flag = false;
            }
            if (!out.out.isEmpty() && out.out.back() != u' ' && out.out.back() != u'\n')
                out.append(u' ');
            qsizetype end;
            if (t[i + 1] == u'/') {
                end = t.indexOf(u'\n', i);
                if (end < 0)
                    end = n;
                lineEnded = true;
            } else {
                end = t.indexOf(u"*/", i + 2);
                end = end < 0 ? n : end + 2;
            }
            out.append(t.sliced(i, end - i));
            i = end;
            continue;
        }
        if (c == u'}' || c == u']') {
            lineEnded = false;
            const qsizetype d = depth - 1;
            out.breakLine(std::max<qsizetype>(d, 0));
            out.append(c);
            if (d <= 0) {
                depth = 0;
                flag = true;
            } else {
                depth = d;
            }
            ++i;
            continue;
        }
        endCommentLine();
        if (c == u'"') {
            if (flag)
                out.append(u'\n');
            qsizetype j = i + 1;
            while (j < n && t[j] != u'"')
                j += t[j] == u'\\' ? 2 : 1;
            j = std::min(j + 1, n);
            out.append(t.sliced(i, j - i));
            flag = false;
            i = j;
        } else if (c == u'{' || c == u'[') {
            if (flag)
                out.append(u'\n');
            const QChar closer = c == u'{' ? u'}' : u']';
            qsizetype k = i + 1;
            while (k < n && isJsonBlank(t[k]))
                ++k;
            if (k < n && t[k] == closer) {
                out.append(c);
                out.append(closer);
                flag = depth == 0;
                i = k + 1;
            } else {
                out.append(c);
                ++depth;
                out.breakLine(depth);
                flag = false;
                ++i;
            }
        } else if (c == u',') {
            out.append(c);
            out.breakLine(depth);
            ++i;
        } else if (c == u':') {
            out.append(u": ");
            ++i;
        } else {
            if (flag) {
                out.append(u'\n');
                flag = false;
            }
            out.append(c);
            ++i;
        }
    }
    if (out.overflow)
        return std::nullopt;
    return std::move(out.out);
}

std::optional<QString> TextFormat::xml(const QString &text)
{
    if (!text.contains(u'<'))
        return std::nullopt;
    // The text is decoded already, so a declared encoding no longer describes these bytes.
    const QByteArray bytes = text.toUtf8();
    return prettyXml(bytes, "UTF-8", XML_PARSE_IGNORE_ENC, text.contains(u"<?xml"), declaredEncoding(bytes));
}

std::optional<QString> TextFormat::xmlBytes(QByteArrayView bytes)
{
    if (!bytes.contains('<'))
        return std::nullopt;
    // Read in the encoding the bytes declare (or their byte-order mark shows).
    return prettyXml(bytes, nullptr, 0, bytes.contains("<?xml"), declaredEncoding(bytes));
}

bool TextFormat::xmlBytesTo(QByteArrayView bytes, const Sink &write)
{
    return bytes.contains('<')
        && prettyXmlTo(bytes, nullptr, 0, bytes.contains("<?xml"), declaredEncoding(bytes), write);
}

} // namespace vostrel
