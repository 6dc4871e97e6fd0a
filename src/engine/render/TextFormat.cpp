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

// How far a JSON text of this many UTF-16 units may grow when re-indented.
qsizetype jsonLimit(qsizetype inputSize)
{
    return std::max<qsizetype>(16 * inputSize, qsizetype(64) << 20);
}

// The JSON re-indenter's output as a QString; it stops growing past its limit, since deep nesting
// makes indentation grow with the square of the input.
class JsonOut
{
public:
    JsonOut(qsizetype inputSize)
        : limit(jsonLimit(inputSize))
    {
        out.reserve(inputSize + inputSize / 4);
    }

    bool full() const { return overflow; }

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

    void copy(const char16_t *from, qsizetype length)
    {
        if (room(length))
            out.append(QStringView(from, length));
    }

    void put(QLatin1StringView ascii)
    {
        if (room(ascii.size()))
            out.append(ascii);
    }

    bool afterBlank() const { return out.isEmpty() || out.back() == u' ' || out.back() == u'\n'; }

    QString out;

private:
    bool room(qsizetype more)
    {
        if (out.size() + more > limit)
            overflow = true;
        else if (out.size() + more > out.capacity())
            out.reserve(std::max(out.capacity() * 2, out.size() + more));
        return !overflow;
    }

    qsizetype limit;
    bool overflow = false;
};

// The re-indenter's UTF-8 output, measured only: whether a form stays within its limit must be
// known before the first piece is handed out.
class JsonCount
{
public:
    JsonCount(qsizetype stopAt)
        : stopAt(stopAt)
    { }

    bool full() const { return bytes > stopAt; }
    void breakLine(qsizetype depth)
    {
        bytes += 1 + 2 * depth;
        last = depth > 0 ? ' ' : '\n';
    }
    void copy(const char *from, qsizetype length)
    {
        if (length > 0) {
            bytes += length;
            last = from[length - 1];
        }
    }
    void put(QLatin1StringView ascii) { copy(ascii.data(), ascii.size()); }
    bool afterBlank() const { return bytes == 0 || last == ' ' || last == '\n'; }

    qsizetype bytes = 0;

private:
    qsizetype stopAt;
    char last = 0;
};

// The re-indenter's UTF-8 output handed to a sink in pieces of a fixed size.
class JsonStream
{
public:
    JsonStream(const TextFormat::Sink &write)
        : write(write)
    {
        buffer.resize(1 << 18);
    }

    bool full() const { return refused; }

    void breakLine(qsizetype depth)
    {
        const qsizetype length = 1 + 2 * depth;
        if (used + length > buffer.size()) {
            put(QLatin1StringView("\n"));
            spaces(2 * depth);
            return;
        }
        char *p = buffer.data() + used;
        *p = '\n';
        std::fill_n(p + 1, 2 * depth, ' ');
        used += length;
    }

    void copy(const char *from, qsizetype length)
    {
        if (used + length <= buffer.size()) {
            std::memcpy(buffer.data() + used, from, size_t(length));
            used += length;
            return;
        }
        while (length > 0 && !refused) {
            const qsizetype n = std::min(length, buffer.size() - used);
            std::memcpy(buffer.data() + used, from, size_t(n));
            used += n;
            from += n;
            length -= n;
            if (used == buffer.size())
                flush();
        }
    }

    void put(QLatin1StringView ascii) { copy(ascii.data(), ascii.size()); }

    bool afterBlank() const
    {
        const char last = used > 0 ? buffer[used - 1] : lastFlushed;
        return (used == 0 && !wrote) || last == ' ' || last == '\n';
    }

    bool flush()
    {
        if (used > 0 && !refused) {
            lastFlushed = buffer[used - 1];
            wrote = true;
            refused = !write(QByteArrayView(buffer.data(), used));
        }
        used = 0;
        return !refused;
    }

private:
    void spaces(qsizetype count)
    {
        while (count > 0 && !refused) {
            const qsizetype n = std::min(count, buffer.size() - used);
            std::fill_n(buffer.data() + used, n, ' ');
            used += n;
            count -= n;
            if (used == buffer.size())
                flush();
        }
    }

    const TextFormat::Sink &write;
    QByteArray buffer;
    qsizetype used = 0;
    char lastFlushed = 0;
    bool wrote = false;
    bool refused = false;
};

template <typename Char> inline bool isJsonBlank(Char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A character the re-indenter copies as it stands, without looking back or ahead.
template <typename Char> inline bool isJsonPlain(Char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '/':
    case '{':
    case '}':
    case '[':
    case ']':
    case '"':
    case ',':
    case ':':
        return false;
    default:
        return true;
    }
}

// Re-indents the text by its brackets. Everything it looks at is ASCII, and no unit of a
// longer character, in UTF-16 or UTF-8, equals an ASCII one: the same steps serve both forms.
template <typename Char, typename Out> void indentJson(const Char *t, qsizetype n, bool comments, Out &out)
{
    qsizetype depth = 0;
    bool flag = false;
    // A line comment ends its line: the next thing written starts a new one.
    bool lineEnded = false;
    // Two words, numbers or strings that blanks kept apart stay apart ("1 2" is not "12"); the
    // blank between them is the only one kept.
    bool afterAtom = false;
    bool gap = false;
    auto spaceAtom = [&] {
        if (afterAtom && gap)
            out.put(QLatin1StringView(" "));
    };
    auto endCommentLine = [&] {
        if (lineEnded) {
            out.breakLine(depth);
            lineEnded = false;
            flag = false;
        }
    };
    const Char *const end = t + n;

    qsizetype i = 0;
    while (i < n && !out.full()) {
        const Char c = t[i];
        if (isJsonBlank(c)) {
            gap = true;
            ++i;
            continue;
        }
        if (comments && c == '/' && i + 1 < n && (t[i + 1] == '/' || t[i + 1] == '*')) {
            endCommentLine();
            if (flag) {
                out.put(QLatin1StringView("\n"));
                flag = false;
            }
            if (!out.afterBlank())
                out.put(QLatin1StringView(" "));
            qsizetype stop;
            if (t[i + 1] == '/') {
                stop = std::find(t + i, end, Char('\n')) - t;
                // Carriage returns before the line feed belong to the line end, not to the comment.
                while (stop > i + 2 && t[stop - 1] == '\r')
                    --stop;
                lineEnded = true;
            } else {
                const Char close[] = { '*', '/' };
                stop = std::search(t + i + 2, end, close, close + 2) - t;
                stop = stop == n ? n : stop + 2;
            }
            out.copy(t + i, stop - i);
            i = stop;
            afterAtom = gap = false;
            continue;
        }
        if (c == '}' || c == ']') {
            lineEnded = false;
            afterAtom = gap = false;
            const qsizetype d = depth - 1;
            out.breakLine(std::max<qsizetype>(d, 0));
            out.copy(t + i, 1);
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
        if (c == '"') {
            if (flag)
                out.put(QLatin1StringView("\n"));
            else
                spaceAtom();
            afterAtom = true;
            gap = false;
            qsizetype j = i + 1;
            while (j < n && t[j] != '"')
                j += t[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, n);
            out.copy(t + i, j - i);
            flag = false;
            i = j;
        } else if (c == '{' || c == '[') {
            afterAtom = gap = false;
            if (flag)
                out.put(QLatin1StringView("\n"));
            const Char closer = c == '{' ? '}' : ']';
            qsizetype k = i + 1;
            while (k < n && isJsonBlank(t[k]))
                ++k;
            if (k < n && t[k] == closer) {
                out.copy(t + i, 1);
                out.copy(t + k, 1);
                flag = depth == 0;
                i = k + 1;
            } else {
                out.copy(t + i, 1);
                ++depth;
                out.breakLine(depth);
                flag = false;
                ++i;
            }
        } else if (c == ',') {
            afterAtom = gap = false;
            out.put(QLatin1StringView(","));
            out.breakLine(depth);
            ++i;
        } else if (c == ':') {
            afterAtom = gap = false;
            out.put(QLatin1StringView(": "));
            ++i;
        } else {
            if (flag) {
                out.put(QLatin1StringView("\n"));
                flag = false;
            } else {
                spaceAtom();
            }
            afterAtom = true;
            gap = false;
            // A run of such characters (a number, a word) goes out at once.
            qsizetype j = i + 1;
            while (j < n && isJsonPlain(t[j]))
                ++j;
            out.copy(t + i, j - i);
            i = j;
        }
    }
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
        // Comments are read in every member of the family: a slash is never JSON outside a
        // string, and files named .json often hold them (tsconfig.json, editor settings).
        return json(text, true);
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
    indentJson(t.utf16(), n, comments, out);
    if (out.full())
        return std::nullopt;
    return std::move(out.out);
}

bool TextFormat::jsonBytesTo(QByteArrayView bytes, bool comments, const Sink &write)
{
    if (!bytes.isValidUtf8()) {
        // Read as Latin-1, as text that is not UTF-8 is shown.
        const auto out = json(QString::fromLatin1(bytes), comments);
        return out && write(out->toUtf8());
    }
    // The byte-order mark is no part of the decoded text.
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes = bytes.sliced(3);
    const char *t = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype first = 0;
    while (first < n) {
        const auto b = static_cast<unsigned char>(t[first]);
        const int length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t code = length == 1 ? b : b & (0x7f >> length);
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(t[first + k]) & 0x3f);
        if (!QChar::isSpace(code))
            break;
        first += length;
    }
    if (first == n || (t[first] != '{' && t[first] != '['))
        return false;
    // The limit is counted in UTF-16 units, as the text's form is: a continuation byte adds none,
    // the first byte of a four-byte character two. Every byte that is not ASCII is copied once.
    qsizetype fewerUnits = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(t[i]);
        fewerUnits += ((b & 0xc0) == 0x80) - (b >= 0xf0);
    }
    const qsizetype limit = jsonLimit(n - fewerUnits);
    JsonCount count(limit + fewerUnits);
    indentJson(t, n, comments, count);
    if (count.full() || count.bytes - fewerUnits > limit)
        return false;
    JsonStream out(write);
    indentJson(t, n, comments, out);
    return out.flush();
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
