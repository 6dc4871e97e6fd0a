#include "engine/tools/TextMatcher.h"

#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace vostrel {

namespace {

bool isLineEnd(char16_t c)
{
    if (c > u'\r' && c < 0x85)
        return false;
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The first n user-perceived characters.
QString graphemes(const QString &text, int n)
{
    if (text.size() <= n)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype pos = 0;
    while (count < n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        pos = next;
        ++count;
    }
    return text.left(pos);
}

std::optional<QString> strictly(QStringDecoder::Encoding encoding, const QByteArray &bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Whether c matches the ASCII character w ignoring case, as the regular expression's Unicode
// case folding decides: only the Kelvin sign (k) and the long s (s) fold to ASCII letters.
bool caselessEqual(char16_t c, char16_t w)
{
    if (c == w)
        return true;
    if (c < 0x80)
        return (c | 0x20) == w && w >= u'a' && w <= u'z';
    return (c == 0x212A && w == u'k') || (c == 0x17F && w == u's');
}

// The start of the first occurrence of the needle at or after from, or -1. A caseless needle
// is in lower case.
qsizetype findLiteral(const char16_t *u, qsizetype n, qsizetype from, const char16_t *w, qsizetype m, bool caseSensitive)
{
    const char16_t w0 = w[0];
    const qsizetype last = n - m;
    if (caseSensitive) {
        for (qsizetype i = from; i <= last; ++i) {
            if (u[i] == w0 && std::equal(w + 1, w + m, u + i + 1))
                return i;
        }
        return -1;
    }
    const auto restEqual = [&](qsizetype i) {
        for (qsizetype k = 1; k < m; ++k) {
            if (!caselessEqual(u[i + k], w[k]))
                return false;
        }
        return true;
    };
    if (w0 < u'a' || w0 > u'z') {
        for (qsizetype i = from; i <= last; ++i) {
            if (u[i] == w0 && restEqual(i))
                return i;
        }
        return -1;
    }
    // A letter: both cases by one test, and the one character beyond ASCII that folds to it.
    const char16_t other = w0 == u'k' ? char16_t(0x212A) : w0 == u's' ? char16_t(0x17F) : w0;
    for (qsizetype i = from; i <= last; ++i) {
        const char16_t c = u[i];
        if (((c | 0x20) == w0 || c == other) && restEqual(i))
            return i;
    }
    return -1;
}

} // namespace

std::optional<QString> TextMatcher::decode(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        const auto enc = bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
        auto text = strictly(enc, bytes.mid(2));
        if (!text)
            return std::nullopt;
        // Unpaired surrogates are no valid UTF-16.
        for (qsizetype i = 0; i < text->size(); ++i) {
            const QChar c = text->at(i);
            if (c.isHighSurrogate() && i + 1 < text->size() && text->at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                return std::nullopt;
        }
        return text;
    }
    if (memchr(bytes.constData(), 0, size_t(qMin<qsizetype>(bytes.size(), 8192))))
        return std::nullopt;
    if (auto text = strictly(QStringDecoder::Utf8, bytes))
        return text;
    if (auto text = platform::decodeWindows1250(bytes))
        return text;
    return QString::fromLatin1(bytes);
}

TextMatcher::Scan TextMatcher::scan(const QString &text, int maxHits) const
{
    Scan out;
    int lineNo = 1;
    qsizetype pos = 0;
    int lastHitLine = 0;
    const char16_t *u = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    const char16_t *w = reinterpret_cast<const char16_t *>(literal.constData());
    const qsizetype wn = literal.size();
    // Matches do not overlap: the next is looked for after the end of the last.
    qsizetype literalFrom = 0;
    QRegularExpressionMatchIterator it;
    if (literal.isEmpty())
        it = regex.globalMatch(text);
    while (true) {
        qsizetype start = 0;
        QString captured;
        if (literal.isEmpty()) {
            if (!it.hasNext())
                break;
            const QRegularExpressionMatch m = it.next();
            start = m.capturedStart();
            if (out.hits.size() < maxHits)
                captured = m.captured();
        } else {
            start = findLiteral(u, n, literalFrom, w, wn, literalCaseSensitive);
            if (start < 0)
                break;
            literalFrom = start + wn;
        }
        ++out.count;
        const bool last = out.count >= kMaxCount;
        if (out.hits.size() < maxHits) {
            for (; pos < start; ++pos)
                if (u[pos] == u'\n')
                    ++lineNo;
            if (lineNo != lastHitLine) {
                lastHitLine = lineNo;
                // The line holding the match start, with its terminator.
                qsizetype ls = start;
                if (ls < n && u[ls] == u'\n' && ls > 0 && u[ls - 1] == u'\r')
                    --ls;
                while (ls > 0 && !isLineEnd(u[ls - 1]))
                    --ls;
                qsizetype le = start;
                while (le < n && !isLineEnd(u[le]))
                    ++le;
                if (le < n) {
                    if (u[le] == u'\r' && le + 1 < n && u[le + 1] == u'\n')
                        le += 2;
                    else
                        ++le;
                }
                qsizetype ws = ls, wl = le - ls;
                if (wl > 300) {
                    ws = qMax(ls, start - 100);
                    wl = qMin<qsizetype>(300, le - ws);
                }
                if (!literal.isEmpty())
                    captured = text.mid(start, wn);
                out.hits.append({lineNo, text.mid(ws, wl).trimmed(), graphemes(captured, 200)});
            }
        }
        if (last)
            break;
    }
    return out;
}

std::optional<TextMatcher> TextMatcher::make(const QString &text, bool regex, bool caseSensitive, bool wholeWords)
{
    QRegularExpression::PatternOptions options =
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption;
    if (!caseSensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QString pattern = regex ? text : QRegularExpression::escape(text);
    // The guard would let a pattern such as "a)|(b" escape its group: the user's pattern must
    // stand on its own first.
    if (!QRegularExpression(pattern, options).isValid())
        return std::nullopt;
    if (wholeWords)
        pattern = QStringLiteral("(?<![\\p{L}\\p{N}_])(?:") + pattern + QStringLiteral(")(?![\\p{L}\\p{N}_])");
    QRegularExpression re(QStringLiteral("(*LIMIT_MATCH=%1)").arg(kMatchLimit) + pattern, options);
    if (!re.isValid())
        return std::nullopt;
    re.optimize();
    TextMatcher matcher;
    matcher.regex = re;
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() - 1u < 0x7Fu; });
    if (!regex && !wholeWords && !text.isEmpty() && ascii) {
        matcher.literal = caseSensitive ? text : text.toLower();
        matcher.literalCaseSensitive = caseSensitive;
    }
    return matcher;
}

} // namespace vostrel
