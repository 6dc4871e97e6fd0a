#include "engine/files/Fmt.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace Fmt {

QString bytes(qint64 value)
{
    if (value < 1024)
        return QString::number(value) + QStringLiteral(" B");
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double q = double(value) / 1024.0;
    int unit = 0;
    while (q >= 1024.0 && unit < 3) {
        q /= 1024.0;
        ++unit;
    }
    // The decimal comma of decimal(): one way of writing numbers on every screen, where exact
    // counts group their digits with ".".
    return QString::number(q, 'f', 1).replace(u'.', u',') + u' ' + QLatin1String(units[unit]);
}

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
    if (!std::isfinite(value))
        return QString::asprintf("%.1f", value);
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
    if (seconds > 9.0e15)
        seconds = 9.0e15;
    const qint64 s = qint64(seconds);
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

// One pattern element that stands for a single character: "?", a bracket set, an escaped or
// plain character. Returns whether it takes `ch` and sets `next` past the element.
bool matchOne(const std::u32string &pat, size_t p, char32_t ch, size_t &next)
{
    const char32_t c = pat[p];
    if (c == U'?') {
        next = p + 1;
        return true;
    }
    if (c == U'[') {
        size_t q = p + 1;
        bool negate = false;
        if (q < pat.size() && (pat[q] == U'!' || pat[q] == U'^')) {
            negate = true;
            ++q;
        }
        bool matched = false;
        bool first = true;
        while (q < pat.size()) {
            char32_t lo = pat[q];
            if (lo == U']' && !first) {
                next = q + 1;
                return matched != negate;
            }
            first = false;
            if (lo == U'\\' && q + 1 < pat.size())
                lo = pat[++q];
            char32_t hi = lo;
            if (q + 2 < pat.size() && pat[q + 1] == U'-' && pat[q + 2] != U']') {
                hi = pat[q + 2];
                if (hi == U'\\' && q + 3 < pat.size()) {
                    hi = pat[q + 3];
                    ++q;
                }
                q += 2;
            }
            if (ch >= lo && ch <= hi)
                matched = true;
            ++q;
        }
        // An unclosed bracket is an ordinary character.
        next = p + 1;
        return ch == U'[';
    }
    char32_t lit = c;
    next = p + 1;
    if (c == U'\\' && p + 1 < pat.size())
        lit = pat[next++];
    return ch == lit;
}

// fnmatch rules without flags, over code points: "*" any run of characters, "?" any one,
// "[...]" a set (with "!" or "^" negation and ranges), "\" escapes the next character.
// Every element but "*" takes exactly one character, so only the last "*" ever needs to take
// more: when a later element fails, that star takes one more character and the rest is tried
// again from there. No earlier star can do better, which keeps the work at names x pattern.
bool matchMask(const std::u32string &pat, const std::u32string &str)
{
    size_t p = 0, s = 0;
    size_t starP = std::u32string::npos, starS = 0;
    while (s < str.size()) {
        if (p < pat.size() && pat[p] == U'*') {
            while (p < pat.size() && pat[p] == U'*')
                ++p;
            starP = p;
            starS = s;
            continue;
        }
        size_t next = 0;
        if (p < pat.size() && matchOne(pat, p, str[s], next)) {
            p = next;
            ++s;
            continue;
        }
        if (starP == std::u32string::npos)
            return false;
        p = starP;
        s = ++starS;
    }
    while (p < pat.size() && pat[p] == U'*')
        ++p;
    return p == pat.size();
}

bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

constexpr char16_t kReturnSymbol = 0x21B5;

bool isBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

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
        if (matchMask(mask.toLower().toStdU32String(), lowerName))
            return true;
    }
    return false;
}

QString singleLine(const QString &text)
{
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

QString showingBidiControls(const QString &text)
{
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return isBidiControl(c.unicode()); });
    if (first == text.cend())
        return text;
    QString out = text.first(first - text.cbegin());
    out.reserve(text.size() + 16);
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        if (isBidiControl(c))
            out += QStringLiteral("<U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0') + u'>';
        else
            out += *it;
    }
    return out;
}

QString restoringLineBreaks(const QString &edited, const QString &original)
{
    // An untouched text gets back exactly the original, tabs included: accepting a dialog
    // unedited must never change a name.
    if (edited == singleLine(original))
        return original;
    // Every unit that singleLine shows as "↵", in order: the line breaks, and the "↵" the
    // original already held, which must come back as themselves and not take a break.
    QStringList units;
    bool anyBreak = false;
    for (qsizetype i = 0; i < original.size(); ++i) {
        const char16_t c = original[i].unicode();
        if (c == u'\r' && i + 1 < original.size() && original[i + 1] == u'\n') {
            units.append(QStringLiteral("\r\n"));
            anyBreak = true;
            ++i;
        } else if (isLineBreak(c)) {
            units.append(QString(QChar(c)));
            anyBreak = true;
        } else if (c == kReturnSymbol) {
            units.append(QString(QChar(kReturnSymbol)));
        }
    }
    if (!anyBreak)
        return edited;
    QString out;
    out.reserve(edited.size());
    qsizetype next = 0;
    for (QChar ch : edited) {
        if (ch.unicode() == kReturnSymbol && next < units.size())
            out += units[next++];
        else
            out += ch;
    }
    return out;
}

} // namespace vostrel
