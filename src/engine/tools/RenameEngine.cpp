/*
 * Builds new file names from masks and applies the case rules to them. expand cuts a mask into
 * literal and token segments, splits the item's lossless name into base and extension, then joins
 * the segments, handing each token to evaluate, which relies on slice, counter and pad. Cutting
 * goes through graphemeEnds, so positions count user-perceived characters. applyCase is a separate
 * step that works on whatever name it is given. The state kept between calls is a pair of parsed
 * masks per thread, so threads do not share it.
 */
#include "engine/tools/RenameEngine.h"

#include "platform/Paths.h"

#include <QTextBoundaryFinder>

#include <limits>

namespace vostrel {

// These texts are also the keys that caseModeFromString looks up, so changing one changes what
// that function accepts.
QString toString(CaseMode mode)
{
    switch (mode) {
    case CaseMode::keep:
        return QStringLiteral("Unchanged");
    case CaseMode::upper:
        return QStringLiteral("UPPER CASE");
    case CaseMode::lower:
        return QStringLiteral("lower case");
    case CaseMode::first:
        return QStringLiteral("First letter upper");
    case CaseMode::words:
        return QStringLiteral("Every Word Upper");
    }
    return {};
}

// Compares with toString for each entry of kAllCaseModes, so a mode left out of that array is
// never found. The match is exact: "upper case" gives nullopt.
std::optional<CaseMode> caseModeFromString(const QString &text)
{
    for (const CaseMode mode : kAllCaseModes)
        if (toString(mode) == text)
            return mode;
    return std::nullopt;
}

namespace RenameEngine {

namespace {

// The end offsets of the user-perceived characters of a text.
QList<qsizetype> graphemeEnds(QStringView text)
{
    // Entry k is where character k ends and character k + 1 begins, so the last entry equals the
    // text's size. An empty text gives an empty list.
    QList<qsizetype> ends;
    // In ASCII each code unit is a character of its own, except that CR LF counts as one. Text
    // without that pair skips the slower boundary finder.
    bool simple = true;
    for (qsizetype i = 0; i < text.size() && simple; ++i)
        simple = text[i].unicode() < 0x80 && !(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n');
    ends.reserve(text.size());
    if (simple) {
        for (qsizetype i = 1; i <= text.size(); ++i)
            ends.append(i);
        return ends;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    while (finder.toNextBoundary() > 0)
        ends.append(finder.position());
    return ends;
}

// An optional sign and decimal digits only, within 64 bits.
std::optional<qint64> decimal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // The digit is subtracted for a negative number instead of negating at the end, so the
        // lowest 64-bit value, whose positive twin does not fit, can still be read.
        if (__builtin_mul_overflow(value, qint64(10), &value)
            || __builtin_add_overflow(value, qint64(negative ? -(c - u'0') : (c - u'0')), &value))
            return std::nullopt;
    }
    return value;
}

// The C conversion "%0<width>d": zero-padded for a positive width, blank-padded on the right
// for a negative one; the width is held within kMaxWidth.
QString pad(std::optional<qint64> value, qint64 width)
{
    // Clamping comes first so that -width below cannot overflow.
    width = std::clamp(width, -kMaxWidth, kMaxWidth);
    const qint64 v = value.value_or(0);
    QString digits = QString::number(v);
    const qsizetype length = digits.size();
    if (width > length) {
        const qsizetype zeros = qsizetype(width) - length;
        // Zeros go after a minus sign: -5 at width 4 becomes "-005". A number longer than the
        // width stays whole.
        digits.insert(v < 0 ? 1 : 0, QString(zeros, u'0'));
    } else if (-width > length) {
        digits.append(QString(qsizetype(-width) - length, u' '));
    }
    return digits;
}

// Takes the whole text for an empty spec, one character for "3", and a span for "2-4", "-4" or
// "2-". A single position outside the text gives nothing, whereas the ends of a range are pulled
// into it: "4-99" on "abcdef" gives "def".
QString slice(const QString &text, QStringView spec)
{
    if (spec.isEmpty())
        return text;
    const QList<qsizetype> ends = graphemeEnds(text);
    const qint64 count = ends.size();
    auto piece = [&](qint64 from, qint64 to) { // 1-based, both included
        // ends[from - 2] is the end of the character before `from`; the first character has none
        // before it and starts at 0.
        const qsizetype begin = from == 1 ? 0 : ends[from - 2];
        return text.mid(begin, ends[to - 1] - begin);
    };
    const qsizetype dash = spec.indexOf(u'-');
    if (dash < 0) {
        const std::optional<qint64> n = decimal(spec);
        if (!n || *n < 1 || *n > count)
            return {};
        return piece(*n, *n);
    }
    const QStringView fromPart = spec.left(dash);
    const QStringView toPart = spec.mid(dash + 1);
    // A bound that is no number acts like an open one: 1 on the left, count on the right.
    qint64 from = fromPart.isEmpty() ? 1 : decimal(fromPart).value_or(1);
    from = std::min(from, count);
    if (from < 2)
        from = 1;
    qint64 to = count;
    if (const std::optional<qint64> n = decimal(toPart)) {
        to = std::min(*n, count);
        if (to <= 0)
            to = 1;
    }
    // An empty text has to stop here, because `from` was raised to 1 above and piece would index
    // an empty list.
    if (count == 0 || to < from)
        return {};
    return piece(from, to);
}

// The token's own numbers, written start+step:digits, override the defaults one by one; a missing
// or unreadable one keeps its default. For "10+5:4" and index 2 the value is 10 + 2 * 5 = 20,
// written "0020".
QString counter(QStringView rest, qint64 index, qint64 start, qint64 step, qint64 digits)
{
    if (!rest.isEmpty()) {
        const QList<QStringView> parts = rest.split(u':');
        if (parts.size() == 2)
            digits = decimal(parts[1]).value_or(digits);
        // The plus sign is a separator here, so "+5" keeps the default start and sets the step to
        // 5.
        const QList<QStringView> numbers = parts[0].split(u'+');
        start = decimal(numbers[0]).value_or(start);
        if (numbers.size() == 2)
            step = decimal(numbers[1]).value_or(step);
    }
    // Typed numbers can overflow 64 bits; the value is then held at the nearest bound.
    const __int128 exact = __int128(start) + __int128(index) * __int128(step);
    // The 128-bit sum itself cannot overflow: the product stays within 2^126 and the start adds at
    // most 2^63.
    const __int128 held = std::clamp<__int128>(
        exact, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    return pad(qint64(held), digits);
}

struct Parts
{
    QString base;
    QString ext;
};

// The first character of the token picks the placeholder and the rest is its argument, so "N2-5"
// reaches slice as "2-5". Case matters: M is the month, m the minute.
QString evaluate(QStringView token, const Parts &parts, const FileItem &item, qint64 index, qint64 start,
    qint64 step, qint64 digits)
{
    if (token.isEmpty())
        return {};
    const QList<qsizetype> ends = graphemeEnds(token);
    const QStringView first = token.left(ends[0]);
    const QStringView rest = token.mid(ends[0]);
    // A letter with a combining mark is longer than one code unit; it becomes 0 here and ends in
    // the default case.
    const char16_t letter = first.size() == 1 ? first[0].unicode() : u'\0';
    auto dateParts = [&]() {
        // An invalid date gives nullopt, which pad writes as zeros, so the name keeps its width:
        // "0000" for Y, "00" for the other parts.
        return item.modDate().isValid() ? std::optional(item.modDate().toLocalTime()) : std::nullopt;
    };
    switch (letter) {
    case u'N':
        return slice(parts.base, rest);
    case u'E':
        return slice(parts.ext, rest);
    case u'C':
        return counter(rest, index, start, step, digits);
    case u'Y':
        if (!rest.isEmpty())
            return {};
        [[fallthrough]];
    case u'y': {
        const auto d = dateParts();
        const QString year = pad(d ? std::optional<qint64>(d->date().year()) : std::nullopt, 4);
        // The short form is cut from the padded year, so 2007 gives "07".
        return letter == u'Y' ? year : year.right(2);
    }
    case u'M':
    case u'D':
    case u'h':
    case u'm':
    case u's': {
        const auto d = dateParts();
        std::optional<qint64> value;
        if (d) {
            switch (letter) {
            case u'M':
                value = d->date().month();
                break;
            case u'D':
                value = d->date().day();
                break;
            case u'h':
                value = d->time().hour();
                break;
            case u'm':
                value = d->time().minute();
                break;
            default:
                value = d->time().second();
                break;
            }
        }
        return pad(value, 2);
    }
    case u'P': {
        const QByteArray parent = platform::nativePath(platform::parentURL(item.url()));
        if (item.url().scheme() != QLatin1String("file"))
            return platform::parentURL(item.url()).fileName();
        // The root has no last component to name it, so the slash itself is returned.
        if (parent == "/" || parent.isEmpty())
            return QStringLiteral("/");
        return platform::pathIdentity(platform::lastComponent(platform::parentURL(item.url())));
    }
    default:
        // An unknown token goes back into the name with its brackets, so it stays visible in the
        // result.
        return QLatin1Char('[') + token.toString() + QLatin1Char(']');
    }
}

// A mask cut into literal text and tokens, once per mask rather than once per item.
struct Segment
{
    // For a token, this is what stood between the brackets, without them.
    QString text;
    bool token = false;
};

// "IMG_[C:3].[E]" becomes the literal "IMG_", the token "C:3", the literal "." and the token "E".
// Brackets cannot be escaped, and a token ends at the first closing one, so "[a[N]" is the single
// token "a[N".
QList<Segment> parse(const QString &mask)
{
    QList<Segment> out;
    const QList<qsizetype> ends = graphemeEnds(mask);
    auto isChar = [&](qsizetype k, char16_t c) {
        const qsizetype begin = k == 0 ? 0 : ends[k - 1];
        return ends[k] - begin == 1 && mask[begin] == QChar(c);
    };
    QString literal;
    qsizetype k = 0;
    while (k < ends.size()) {
        const qsizetype begin = k == 0 ? 0 : ends[k - 1];
        if (isChar(k, u'[')) {
            qsizetype close = k + 1;
            while (close < ends.size() && !isChar(close, u']'))
                ++close;
            // Without a closing bracket, the opening one is ordinary text and joins the literal
            // below.
            if (close < ends.size()) {
                if (!literal.isEmpty())
                    out.append(Segment { std::exchange(literal, QString()), false });
                // "[]" makes an empty token, which evaluate turns into nothing.
                out.append(Segment { mask.mid(ends[k], ends[close - 1] - ends[k]), true });
                k = close + 1;
                continue;
            }
        }
        literal += QStringView(mask).mid(begin, ends[k] - begin);
        ++k;
    }
    if (!literal.isEmpty())
        out.append(Segment { literal, false });
    return out;
}

// Case mappings that keep the lone surrogates standing for bytes that are not UTF-8 (Qt's own
// would turn them into U+FFFD).
QString mapped(const QString &text, bool upper)
{
    QString out;
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        const QString run = text.mid(runStart, end - runStart);
        out += upper ? run.toUpper() : run.toLower();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A proper pair stays inside the run, so it is mapped as one code point.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) {
            flush(i);
            out += c;
            runStart = i + 1;
        }
    }
    // No lone surrogate was met, so the text can be mapped in one call.
    if (runStart == 0)
        return upper ? text.toUpper() : text.toLower();
    flush(text.size());
    return out;
}

} // namespace

QString nameOf(const FileItem &item)
{
    // A name read as valid UTF-8 is its own lossless form; only a name with replacement
    // characters may hide bytes that are not UTF-8.
    // The cheap test first: the item's URL is made only for a name that needs it.
    if (!item.fileName().contains(QChar(0xFFFD)) || item.url().scheme() != QLatin1String("file"))
        return item.fileName();
    return platform::pathIdentity(platform::lastComponent(item.url()));
}

QString expand(const QString &mask, const FileItem &item, qint64 index, qint64 start, qint64 step, qint64 digits)
{
    if (mask.isEmpty())
        return {};
    // The name's mask and the extension's mask take turns, item by item: both stay parsed.
    struct Parsed
    {
        QString mask;
        QList<Segment> segments;
    };
    thread_local Parsed parsed[2];
    thread_local int older = 0;
    int slot = 0;
    // A non-empty mask yields at least one segment, so an empty list marks a slot that is not
    // filled yet.
    if (!parsed[0].segments.isEmpty() && parsed[0].mask == mask) {
        slot = 0;
    } else if (!parsed[1].segments.isEmpty() && parsed[1].mask == mask) {
        slot = 1;
    } else {
        slot = older;
        // Flipping on each miss makes the slot filled longest ago the next one to be overwritten,
        // so two alternating masks both stay.
        older = 1 - older;
        parsed[slot] = Parsed { mask, parse(mask) };
    }
    const QList<Segment> &segments = parsed[slot].segments;
    Parts parts;
    const QString name = nameOf(item);
    // A listed item carries its split already; it is used when it is the split of this name.
    // Each part is made once: a preview of 100,000 names spends its time making strings.
    bool listedSplit = false;
    Parts listed;
    // Shared data shows that nameOf handed back the item's own string and not a lossless text
    // built from its path.
    if (!item.isDirectory() && name.isSharedWith(item.fileName())) {
        listed = Parts { item.baseName(), item.ext() };
        const QString &base = listed.base, &ext = listed.ext;
        // Base, dot and extension must account for the whole name: "photo.jpg" passes with 5 + 1 +
        // 3 = 9.
        listedSplit = base.size() + (ext.isEmpty() ? 0 : ext.size() + 1) == name.size() && name.startsWith(base)
            && (ext.isEmpty() || name.endsWith(ext)) && (!ext.isEmpty() || base.size() == name.size());
    }
    // A folder's whole name is its base, dots included, so [E] is empty for it.
    if (item.isDirectory())
        parts.base = name;
    else if (listedSplit)
        parts = std::move(listed);
    else
        std::tie(parts.base, parts.ext) = FileItem::split(name);
    QString out;
    // Inserted text is not parsed again, so a file name that contains "[C]" keeps it as it is.
    for (const Segment &segment : segments) {
        if (segment.token)
            out += evaluate(segment.text, parts, item, index, start, step, digits);
        else
            out += segment.text;
    }
    return out;
}

QString applyCase(const QString &name, CaseMode mode)
{
    switch (mode) {
    case CaseMode::keep:
        return name;
    case CaseMode::upper:
        return mapped(name, true);
    case CaseMode::lower:
        return mapped(name, false);
    // "hELLO wORLD" becomes "Hello world": one character is raised and the whole rest is lowered.
    case CaseMode::first: {
        const QList<qsizetype> ends = graphemeEnds(name);
        if (ends.isEmpty())
            return name;
        return mapped(name.left(ends[0]), true) + mapped(name.mid(ends[0]), false);
    }
    case CaseMode::words: {
        // A word is a run of characters between blanks, tabs and line breaks.
        QString out;
        out.reserve(name.size());
        bool wordStart = true;
        qsizetype begin = 0;
        for (const qsizetype end : graphemeEnds(name)) {
            const QString piece = name.mid(begin, end - begin);
            begin = end;
            // Whitespace alone opens a new word, so "new-york CITY" becomes "New-york City".
            if (piece[0].isSpace()) {
                out += piece;
                wordStart = true;
            } else {
                out += mapped(piece, wordStart);
                wordStart = false;
            }
        }
        return out;
    }
    }
    return name;
}

} // namespace RenameEngine

} // namespace vostrel
