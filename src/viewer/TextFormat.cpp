/*
 * Re-indents JSON, SQL and XML text, choosing the formatter by file extension and answering
 * nullopt when the text is to stay as it is. JSON goes through one forward scan into a
 * size-bounded buffer, without a check of the grammar. XML is streamed node by node from a libxml2
 * reader into a libxml2 writer, so malformed input shows up as a reader error and the partial
 * result is dropped. SQL is passed on after its UTF-8 size has been measured.
 */
#include "viewer/TextFormat.h"

#include <QStringDecoder>

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace vostrel {

namespace {

// Counted in UTF-8 bytes, not QChars; a text of exactly this size is still formatted.
constexpr qsizetype sqlLimit = 2'097'152;

// The JSON re-indenter's output; it stops growing past its limit, since deep nesting makes
// indentation grow with the square of the input.
class JsonOut
{
public:
    // The limit is in QChars: sixteen times the input, but at least 64 Mi. An input of 1 Mi may
    // grow to 64 Mi, one of 8 Mi to 128 Mi.
    JsonOut(qsizetype inputSize)
        : limit(std::max<qsizetype>(16 * inputSize, qsizetype(64) << 20))
    {
        out.reserve(inputSize + inputSize / 4);
    }

    // Each write asks here first. Capacity at least doubles when it runs out, which keeps repeated
    // small appends cheap. Once a request has been refused, later ones are refused too, even if
    // they would fit, so the output has no holes in its middle.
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
        // One newline plus two spaces per level: depth 3 needs 7 QChars.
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
    // Not cleared once set. The text in out is then cut short, and json() discards it.
    bool overflow = false;
};

inline bool isJsonBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

struct ReaderDeleter
{
    void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};
struct WriterDeleter
{
    void operator()(xmlTextWriterPtr w) const { xmlFreeTextWriter(w); }
};
struct BufferDeleter
{
    void operator()(xmlBufferPtr b) const { xmlBufferFree(b); }
};

// Keeps libxml2's messages quiet. A parse failure still reaches xml() through the status of
// xmlTextReaderRead().
void ignoreXmlError(void *, const char *, xmlParserSeverities, xmlTextReaderLocatorPtr) { }

// Writes an attribute value from its parts, so that an entity reference stays a reference and
// is never expanded (expansion is how a few bytes of XML ask for gigabytes).
bool writeAttributeValue(xmlTextReaderPtr reader, xmlTextWriterPtr writer)
{
    // The reader must stand on an attribute. Each step visits one piece of its value: x&foo;z
    // comes as the text x, the reference foo and the text z.
    while (xmlTextReaderReadAttributeValue(reader) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_ENTITY_REFERENCE) {
            const QByteArray ref = "&" + QByteArray(reinterpret_cast<const char *>(xmlTextReaderConstName(reader))) + ";";
            // Written raw, because xmlTextWriterWriteString() would escape the ampersand and turn
            // the reference into plain text.
            if (xmlTextWriterWriteRaw(writer, reinterpret_cast<const xmlChar *>(ref.constData())) < 0)
                return false;
        } else if (const xmlChar *value = xmlTextReaderConstValue(reader)) {
            if (xmlTextWriterWriteString(writer, value) < 0)
                return false;
        }
    }
    return true;
}

bool copyNode(xmlTextReaderPtr reader, xmlTextWriterPtr writer)
{
    const int type = xmlTextReaderNodeType(reader);
    const xmlChar *name = xmlTextReaderConstName(reader);
    switch (type) {
    case XML_READER_TYPE_ELEMENT: {
        // Must be asked before moving to the attributes, since the reader answers 0 while it
        // stands on one. A self-closed element has no end event of its own, so it would then stay
        // open in the writer and swallow its following siblings.
        const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
        if (xmlTextWriterStartElement(writer, name) < 0)
            return false;
        while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
            if (xmlTextWriterStartAttribute(writer, xmlTextReaderConstName(reader)) < 0
                || !writeAttributeValue(reader, writer) || xmlTextWriterEndAttribute(writer) < 0)
                return false;
        }
        xmlTextReaderMoveToElement(reader);
        if (empty)
            return xmlTextWriterEndElement(writer) >= 0;
        return true;
    }
    case XML_READER_TYPE_END_ELEMENT:
        // The writer self-closes an element that received no content, so a start and end tag with
        // nothing between them come out as one tag.
        return xmlTextWriterEndElement(writer) >= 0;
    case XML_READER_TYPE_TEXT:
        // The reader delivers character data with the predefined entities already decoded; this
        // call escapes them again.
        return xmlTextWriterWriteString(writer, xmlTextReaderConstValue(reader)) >= 0;
    case XML_READER_TYPE_CDATA:
        return xmlTextWriterWriteCDATA(writer, xmlTextReaderConstValue(reader)) >= 0;
    case XML_READER_TYPE_ENTITY_REFERENCE: {
        const QByteArray ref = "&" + QByteArray(reinterpret_cast<const char *>(name)) + ";";
        return xmlTextWriterWriteRaw(writer, reinterpret_cast<const xmlChar *>(ref.constData())) >= 0;
    }
    case XML_READER_TYPE_COMMENT:
        return xmlTextWriterWriteComment(writer, xmlTextReaderConstValue(reader)) >= 0;
    case XML_READER_TYPE_PROCESSING_INSTRUCTION:
        return xmlTextWriterWritePI(writer, name, xmlTextReaderConstValue(reader)) >= 0;
    case XML_READER_TYPE_DOCUMENT_TYPE: {
        // The declaration as it was parsed, internal subset included, without expanding it.
        std::unique_ptr<xmlBuffer, BufferDeleter> dump(xmlBufferCreate());
        xmlNodePtr node = xmlTextReaderCurrentNode(reader);
        if (!dump || !node)
            return false;
        xmlNodeDump(dump.get(), node->doc, node, 0, 0);
        return xmlTextWriterWriteRaw(writer, xmlBufferContent(dump.get())) >= 0
            && xmlTextWriterWriteRaw(writer, BAD_CAST "\n") >= 0;
    }
    default:
        // White space between elements is re-made by the indentation; the rest carries nothing.
        return true;
    }
}

} // namespace

// Entries are lower case, so a caller must lower the extension before looking it up, as beautify()
// does.
const QSet<QString> &TextFormat::xmlExts()
{
    static const QSet<QString> exts { "xml", "plist", "svg",  "xsl",  "xslt", "xsd",   "xib",  "storyboard", "rss",
                                      "atom", "kml",  "gpx",  "csproj", "resx", "wsdl", "xaml", "config", "fxml" };
    return exts;
}

std::optional<QString> TextFormat::beautify(const QString &text, const QString &ext)
{
    const QString e = ext.toLower();
    // Comments are recognised for jsonc alone; for the other extensions a slash is copied like any
    // other character.
    if (e == u"json" || e == u"jsonc" || e == u"geojson" || e == u"webmanifest" || e == u"har")
        return json(text, e == u"jsonc");
    if (e == u"sql") {
        // The UTF-8 length without making the bytes.
        qsizetype bytes = 0;
        // Stops as soon as the limit is passed, so a huge text is not scanned to its end. A
        // surrogate pair is two QChars but four bytes, hence the extra step of i. A lone surrogate
        // counts as three bytes, the size of the replacement character that encoding would put in
        // its place.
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
    if (xmlExts().contains(e))
        return xml(text);
    return std::nullopt;
}

std::optional<QString> TextFormat::json(QStringView t, bool comments)
{
    const qsizetype n = t.size();
    qsizetype first = 0;
    while (first < n && t[first].isSpace())
        ++first;
    // Just an object or an array is accepted as the first token; a bare string or number, or a
    // leading comment, gives nullopt.
    if (first == n || (t[first] != u'{' && t[first] != u'['))
        return std::nullopt;

    JsonOut out(n);
    qsizetype depth = 0;
    // Set when a value has closed at depth 0, so that the next token begins on a new line: in
    // {"a":1}[2] the opening [ lands on the line after the }.
    bool flag = false;
    // A line comment ends its line: the next thing written starts a new one.
    bool lineEnded = false;
    auto endCommentLine = [&] {
        if (lineEnded) {
            out.breakLine(depth);
            lineEnded = false;
            // The break just written already separates the values, so the pending newline is
            // dropped.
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
            // Sets a comment off from the token before it, as in 1 // x. After a comma the line
            // break and indentation are already written, so no space is added and the comment sits
            // on the next line.
            if (!out.out.isEmpty() && out.out.back() != u' ' && out.out.back() != u'\n')
                out.append(u' ');
            qsizetype end;
            if (t[i + 1] == u'/') {
                // The newline itself stays unread and is later skipped as a blank; lineEnded
                // stands in for it.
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
            // The break below already ends the comment's line. Calling endCommentLine() here would
            // leave an extra line, indented for the old depth.
            lineEnded = false;
            const qsizetype d = depth - 1;
            // Closers are not matched against their openers, and surplus ones are held at depth 0,
            // so the indentation cannot become negative.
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
            // A backslash skips the character after it, so an escaped quote does not end the
            // string: for "a\"b" j goes 1, 2, 4, 5 and ends at 6. If the text stops inside the
            // string j can pass n, which the std::min below brings back.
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
            // A pair with nothing but blanks inside is written together, as [] or {}, and leaves
            // the depth unchanged.
            if (k < n && t[k] == closer) {
                out.append(c);
                out.append(closer);
                flag = depth == 0;
                i = k + 1;
            } else {
                out.append(c);
                // Raised before the break, so the first member is indented one level deeper than
                // its bracket.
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
            // Numbers and words such as true are copied one character per pass; flag is cleared at
            // the first, so the rest stays on the same line.
            out.append(c);
            ++i;
        }
    }
    if (out.overflow)
        return std::nullopt;
    // A member of a local object is not moved implicitly, so without std::move the whole text
    // would be copied.
    return std::move(out.out);
}

std::optional<QString> TextFormat::xml(const QString &text)
{
    if (!text.contains(u'<'))
        return std::nullopt;
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });

    const QByteArray bytes = text.toUtf8();
    // No network, no DTD loading, no entity substitution, default depth and size limits.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
        xmlReaderForMemory(bytes.constData(), int(std::min<qsizetype>(bytes.size(), INT_MAX)), nullptr, "UTF-8", options));
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreateSize(size_t(bytes.size()) + bytes.size() / 2 + 64));
    if (!reader || !buffer || bytes.size() > INT_MAX)
        return std::nullopt;
    xmlTextReaderSetErrorHandler(reader.get(), ignoreXmlError, nullptr);
    // Declared after buffer so that it is destroyed first on an early return: freeing the writer
    // flushes into the buffer.
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer(xmlNewTextWriterMemory(buffer.get(), 0));
    if (!writer)
        return std::nullopt;
    xmlTextWriterSetIndent(writer.get(), 1);
    xmlTextWriterSetIndentString(writer.get(), BAD_CAST "    ");

    const bool declaration = text.contains(u"<?xml");
    bool started = false;
    int status;
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        // Waits for the first successful read, because the version and standalone values are known
        // once the reader has parsed the prolog. The encoding is given as UTF-8 whatever the
        // source said, and a standalone value other than 0 or 1 leaves that attribute out.
        if (declaration && !started) {
            const xmlChar *version = xmlTextReaderConstXmlVersion(reader.get());
            const int standalone = xmlTextReaderStandalone(reader.get());
            if (xmlTextWriterStartDocument(writer.get(), version ? reinterpret_cast<const char *>(version) : "1.0",
                                           "UTF-8", standalone == 1 ? "yes" : standalone == 0 ? "no" : nullptr)
                < 0)
                return std::nullopt;
            started = true;
        }
        if (!copyNode(reader.get(), writer.get()))
            return std::nullopt;
    }
    // 0 means the end of the document; a negative status is a parse error, and what was written so
    // far is dropped.
    if (status != 0)
        return std::nullopt;
    if (started)
        xmlTextWriterEndDocument(writer.get());
    xmlTextWriterFlush(writer.get());
    // Closing the writer before the buffer is read makes sure that none of its output is still
    // pending.
    writer.reset();

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = utf8.decode(QByteArrayView(reinterpret_cast<const char *>(xmlBufferContent(buffer.get())),
                                             xmlBufferLength(buffer.get())));
    if (utf8.hasError())
        return std::nullopt;
    return out;
}

} // namespace vostrel
