#include "engine/tools/TextMatcher.h"

#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>
#include <type_traits>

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
// is in lower case. Text of plain ASCII bytes (Char = char) is searched as the same text in
// UTF-16 would be: its characters are the same code units.
template <typename Char>
qsizetype findLiteral(const Char *u, qsizetype n, qsizetype from, const char16_t *w, qsizetype m, bool caseSensitive)
{
    const char16_t w0 = w[0];
    const qsizetype last = n - m;
    const auto restEqual = [&](qsizetype i) {
        for (qsizetype k = 1; k < m; ++k) {
            if (!caselessEqual(char16_t(u[i + k]), w[k]))
                return false;
        }
        return true;
    };
    if constexpr (std::is_same_v<Char, char>) {
        // Bytes: memchr finds the first unit, in both cases of a caseless letter.
        if (from > last)
            return -1;
        const char *const base = u;
        const char *const to = u + last + 1;
        const auto next = [&](const char *at, char c) {
            const void *hit = memchr(at, c, size_t(to - at));
            return hit ? static_cast<const char *>(hit) : to;
        };
        const bool letter = !caseSensitive && w0 >= u'a' && w0 <= u'z';
        const char low = char(w0), up = letter ? char(w0 - 32) : low;
        const char *lowHit = next(u + from, low);
        const char *upHit = letter ? next(u + from, up) : to;
        while (lowHit < to || upHit < to) {
            const char *hit = std::min(lowHit, upHit);
            const qsizetype i = hit - base;
            if (caseSensitive ? std::equal(w + 1, w + m, hit + 1, [](char16_t a, char b) { return a == char16_t(b); })
                              : restEqual(i))
                return i;
            if (hit == lowHit)
                lowHit = next(hit + 1, low);
            else
                upHit = next(hit + 1, up);
        }
        return -1;
    } else {
        if (caseSensitive) {
            for (qsizetype i = from; i <= last; ++i) {
                if (u[i] == w0 && std::equal(w + 1, w + m, u + i + 1))
                    return i;
            }
            return -1;
        }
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
}

// The line of a match and what matched, as a hit: the line holding the match start with its
// terminator, or a window of 300 units of a longer line around the match. `mid` makes text of
// a stretch of the units.
template <typename Char, typename Mid>
SearchHit hitAt(const Char *u, qsizetype n, qsizetype start, int lineNo, const QString &captured, const Mid &mid)
{
    qsizetype ls = start;
    if (ls < n && u[ls] == '\n' && ls > 0 && u[ls - 1] == '\r')
        --ls;
    while (ls > 0 && !isLineEnd(char16_t(u[ls - 1])))
        --ls;
    qsizetype le = start;
    while (le < n && !isLineEnd(char16_t(u[le])))
        ++le;
    if (le < n) {
        if (u[le] == '\r' && le + 1 < n && u[le + 1] == '\n')
            le += 2;
        else
            ++le;
    }
    qsizetype ws = ls, wl = le - ls;
    if (wl > 300) {
        ws = qMax(ls, start - 100);
        wl = qMin<qsizetype>(300, le - ws);
    }
    return {lineNo, mid(ws, wl).trimmed(), graphemes(captured, 200)};
}

// The literal search over the text's units (UTF-16, or plain ASCII bytes).
template <typename Char, typename Mid>
TextMatcher::Scan scanLiteral(const Char *u, qsizetype n, const QString &literal, bool caseSensitive, int maxHits,
    const Mid &mid)
{
    TextMatcher::Scan out;
    int lineNo = 1;
    qsizetype pos = 0;
    int lastHitLine = 0;
    const char16_t *w = reinterpret_cast<const char16_t *>(literal.constData());
    const qsizetype wn = literal.size();
    // Matches do not overlap: the next is looked for after the end of the last.
    qsizetype from = 0;
    while (true) {
        const qsizetype start = findLiteral(u, n, from, w, wn, caseSensitive);
        if (start < 0)
            break;
        from = start + wn;
        ++out.count;
        if (out.hits.size() < maxHits) {
            for (; pos < start; ++pos)
                if (u[pos] == '\n')
                    ++lineNo;
            if (lineNo != lastHitLine) {
                lastHitLine = lineNo;
                out.hits.append(hitAt(u, n, start, lineNo, mid(start, wn), mid));
            }
        }
        if (out.count >= TextMatcher::kMaxCount)
            break;
    }
    return out;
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
    const char16_t *u = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    const auto mid = [&text](qsizetype from, qsizetype length) { return text.mid(from, length); };
    if (!literal.isEmpty())
        return scanLiteral(u, n, literal, literalCaseSensitive, maxHits, mid);
    Scan out;
    int lineNo = 1;
    qsizetype pos = 0;
    int lastHitLine = 0;
    QRegularExpressionMatchIterator it = regex.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        ++out.count;
        if (out.hits.size() < maxHits) {
            for (; pos < start; ++pos)
                if (u[pos] == u'\n')
                    ++lineNo;
            if (lineNo != lastHitLine) {
                lastHitLine = lineNo;
                out.hits.append(hitAt(u, n, start, lineNo, m.captured(), mid));
            }
        }
        if (out.count >= kMaxCount)
            break;
    }
    return out;
}

std::optional<TextMatcher::Scan> TextMatcher::scanAscii(QByteArrayView bytes, int maxHits) const
{
    if (literal.isEmpty())
        return std::nullopt;
    // Any byte from 0x80 up makes the text something other than its bytes.
    unsigned char any = 0;
    for (const char c : bytes)
        any |= static_cast<unsigned char>(c);
    if (any >= 0x80)
        return std::nullopt;
    const char *u = bytes.data();
    const auto mid = [u](qsizetype from, qsizetype length) { return QString::fromLatin1(u + from, length); };
    return scanLiteral(u, bytes.size(), literal, literalCaseSensitive, maxHits, mid);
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
