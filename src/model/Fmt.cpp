/*
 * Formats sizes, numbers, times and dates for display, matches names against wildcard masks, and
 * folds multi-line text into one line and back. The number formats are fixed, with a dot between
 * groups of three digits and a comma before the decimals, whatever the system's locale; bytes
 * alone keeps a decimal point. wildcardMatch splits the masks and gives each to matchAt until one
 * fits. singleLine and restoringLineBreaks are a pair: both recognise the same breaks and share
 * one symbol, so the second can put back what the first replaced.
 */
#include "model/Fmt.h"

#include <QList>
#include <QStringList>

#include <cmath>

namespace vostrel {

namespace Fmt {

QString bytes(qint64 value)
{
    // Negative values end here too and are shown as plain bytes.
    if (value < 1024)
        return QString::number(value) + QStringLiteral(" B");
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double q = double(value) / 1024.0;
    int unit = 0;
    // 1536 gives 1.5 KB. The limit on `unit` keeps the index inside the table, so larger values
    // stay in TB: 2 to the power of 51 shows as 2048.0 TB.
    while (q >= 1024.0 && unit < 3) {
        q /= 1024.0;
        ++unit;
    }
    return QString::number(q, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

// Takes bare digits, since a sign would be counted as one. A dot goes in where the number of
// digits still to come is a multiple of three: "1234567" has 7, so dots come before positions 1
// and 4, giving "1.234.567".
static QString groupDigits(const QString &digits)
{
    QString out;
    const qsizetype n = digits.size();
    out.reserve(n + n / 3);
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += u'.';
        out += digits[i];
    }
    return out;
}

QString grouped(qint64 value)
{
    const bool negative = value < 0;
    // The magnitude of INT64_MIN does not fit a qint64.
    const quint64 magnitude = negative ? quint64(0) - quint64(value) : quint64(value);
    const QString text = groupDigits(QString::number(magnitude));
    return negative ? u'-' + text : text;
}

QString decimal(double value)
{
    // Infinity and NaN have no decimal point to split at.
    if (!std::isfinite(value))
        return QString::asprintf("%.1f", value);
    // Rounding comes before grouping, so a carry reaches the whole part: 999.96 becomes "1000.0"
    // and then "1.000,0".
    const QString fixed = QString::number(std::fabs(value), 'f', 1);
    const qsizetype dot = fixed.indexOf(u'.');
    QString text = groupDigits(fixed.left(dot)) + u',' + fixed.mid(dot + 1);
    // A value that rounds to zero shows without a sign, as a number formatter does.
    if (value < 0 && fixed != QLatin1String("0.0"))
        text.prepend(u'-');
    return text;
}

QString duration(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        seconds = 0;
    // Converting a double beyond the range of qint64 is undefined, so infinity and huge values are
    // cut to one that fits.
    if (seconds > 9.0e15)
        seconds = 9.0e15;
    const qint64 s = qint64(seconds);
    // Fractions are already dropped: 75.9 shows as 1:15. From 3600 on the hours appear and the
    // minutes are padded to two digits, as in 1:00:00.
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", (long long)((s % 3600) / 60), (long long)(s % 60));
    return QString::asprintf("%lld:%02lld:%02lld", (long long)(s / 3600), (long long)((s % 3600) / 60),
                             (long long)(s % 60));
}

QString date(const QDateTime &when)
{
    return when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace Fmt

namespace {

// fnmatch rules without flags, over code points: "*" and "?" match any character,
// "[...]" a set (with "!" or "^" negation and ranges), "\" escapes the next character.
bool matchAt(const std::u32string &pat, size_t p, const std::u32string &str, size_t s)
{
    while (p < pat.size()) {
        const char32_t c = pat[p];
        if (c == U'*') {
            // A run of stars means the same as one; collapsing it avoids a level of recursion for
            // each star.
            while (p < pat.size() && pat[p] == U'*')
                ++p;
            if (p == pat.size())
                return true;
            // Tries each possible length for the star, from nothing up to the whole rest. `k` may
            // equal the size, so that what follows is also tested against the empty end.
            for (size_t k = s; k <= str.size(); ++k) {
                if (matchAt(pat, p, str, k))
                    return true;
            }
            return false;
        }
        // From here on every pattern element uses up one character of the name.
        if (s >= str.size())
            return false;
        if (c == U'?') {
            ++p, ++s;
            continue;
        }
        if (c == U'[') {
            size_t q = p + 1;
            bool negate = false;
            if (q < pat.size() && (pat[q] == U'!' || pat[q] == U'^')) {
                negate = true;
                ++q;
            }
            bool matched = false;
            bool closed = false;
            bool first = true;
            while (q < pat.size()) {
                char32_t lo = pat[q];
                // A "]" in first place is a member of the set, not its end: "[]a]" matches "]" or
                // "a".
                if (lo == U']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                if (lo == U'\\' && q + 1 < pat.size())
                    lo = pat[++q];
                char32_t hi = lo;
                // A "-" makes a range only with an upper end after it. In "[a-]" the next
                // character closes the set, so "-" is a plain member.
                if (q + 2 < pat.size() && pat[q + 1] == U'-' && pat[q + 2] != U']') {
                    hi = pat[q + 2];
                    if (hi == U'\\' && q + 3 < pat.size()) {
                        hi = pat[q + 3];
                        ++q;
                    }
                    // Leaves `q` on the upper end, also when that was escaped; the step at the end
                    // of the loop then moves past it.
                    q += 2;
                }
                if (str[s] >= lo && str[s] <= hi)
                    matched = true;
                ++q;
            }
            if (!closed) {
                // An unclosed bracket is an ordinary character.
                if (str[s] != U'[')
                    return false;
                // Moves past the bracket alone, so the rest is read as ordinary pattern: "[ab"
                // matches the name "[ab".
                ++p, ++s;
                continue;
            }
            if (matched == negate)
                return false;
            p = q + 1;
            ++s;
            continue;
        }
        char32_t lit = c;
        // A backslash at the very end has nothing to escape and stands for itself.
        if (c == U'\\' && p + 1 < pat.size())
            lit = pat[++p];
        if (str[s] != lit)
            return false;
        ++p, ++s;
    }
    // The whole name must be used up: "a?" does not match "abc".
    return s == str.size();
}

bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

constexpr char16_t kReturnSymbol = 0x21B5;

} // namespace

// Semicolon, comma and space all separate masks, so none of them can be part of one, not even
// inside brackets. Without a mask every name matches. Both sides are lowered first, so "*.cpp;*.h"
// accepts "Main.H".
bool wildcardMatch(const QString &name, const QString &masks)
{
    QStringList list;
    QString current;
    for (QChar ch : masks) {
        if (ch == u';' || ch == u',' || ch == u' ') {
            if (!current.isEmpty())
                list.append(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.isEmpty())
        list.append(current);
    if (list.isEmpty())
        return true;
    const std::u32string lowerName = name.toLower().toStdU32String();
    for (const QString &mask : std::as_const(list)) {
        if (matchAt(mask.toLower().toStdU32String(), 0, lowerName, 0))
            return true;
    }
    return false;
}

QString singleLine(const QString &text)
{
    // Text without breaks or tabs is returned as it is, without building a copy.
    bool needed = false;
    for (QChar ch : text) {
        if (isLineBreak(ch.unicode()) || ch == u'\t') {
            needed = true;
            break;
        }
    }
    if (!needed)
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The pair counts as one break and must be tested first, or it would give two symbols and
        // no longer line up with the list in restoringLineBreaks.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out += QChar(kReturnSymbol);
            ++i;
        } else if (isLineBreak(c)) {
            out += QChar(kReturnSymbol);
        } else if (c == u'\t') {
            out += u' ';
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// Symbols and breaks are paired by order, not by position. If the original had CRLF and then LF,
// the first symbol in the edited text becomes CRLF and the second LF; symbols beyond the recorded
// breaks stay as they are. Tabs that singleLine turned into spaces are not restored.
QString restoringLineBreaks(const QString &edited, const QString &original)
{
    QStringList breaks;
    for (qsizetype i = 0; i < original.size(); ++i) {
        const char16_t c = original[i].unicode();
        if (c == u'\r' && i + 1 < original.size() && original[i + 1] == u'\n') {
            breaks.append(QStringLiteral("\r\n"));
            ++i;
        } else if (isLineBreak(c)) {
            breaks.append(QString(QChar(c)));
        }
    }
    if (breaks.isEmpty())
        return edited;
    QString out;
    out.reserve(edited.size());
    qsizetype next = 0;
    for (QChar ch : edited) {
        if (ch.unicode() == kReturnSymbol && next < breaks.size())
            out += breaks[next++];
        else
            out += ch;
    }
    return out;
}

} // namespace vostrel
