/*
 * Decides from a typed wildcard mask which names a search takes and which folders it leaves out.
 * The constructor sorts the mask's lower-cased tokens into include, exclude and folder patterns
 * and compiles each into two forms, code points and raw bytes. lowerName prepares a name once and
 * picks the form that fits it; the result is then put to takes and prunes. Both end in wildcard,
 * which calls bracket for bracket expressions. Case is ignored because both sides were lowered
 * beforehand, not by the matching itself.
 */
#include "engine/tools/SearchMask.h"

#include <QChar>
#include <QStringDecoder>

namespace vostrel {

// These are compared with lower-cased names, so an entry has to be lower case to match:
// "deriveddata" covers DerivedData.
const QStringList SearchMask::junkDirs = {
    QStringLiteral(".git"), QStringLiteral(".svn"), QStringLiteral(".hg"), QStringLiteral("node_modules"),
    QStringLiteral(".build"), QStringLiteral("deriveddata"), QStringLiteral("__pycache__"), QStringLiteral(".venv"),
    QStringLiteral("pods"), QStringLiteral(".trash"),
};

namespace {

// Runs of separators give no empty tokens. Since a space separates too, a pattern cannot contain
// one; a question mark can stand in for it.
QStringList tokens(const QString &part)
{
    QStringList out;
    QString current;
    for (QChar ch : part) {
        if (ch == u';' || ch == u',' || ch == u' ') {
            if (!current.isEmpty())
                out.append(current.toLower());
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.isEmpty())
        out.append(current.toLower());
    return out;
}

bool endsAsFolder(const QString &token)
{
    return token.endsWith(u'/') || token.endsWith(u'\\');
}

// An unknown class name has no members. digit and xdigit are ASCII, while alpha, alnum, upper and
// lower follow Unicode.
bool inClass(std::u32string_view name, char32_t c)
{
    if (c > 0x10FFFF)
        return false;
    const char32_t u = c;
    const QString className = QString::fromUcs4(name.data(), name.size());
    auto is = [&](const char *n) { return className == QLatin1String(n); };
    if (is("alpha"))
        return QChar::isLetter(u);
    if (is("digit"))
        return u >= '0' && u <= '9';
    if (is("alnum"))
        return QChar::isLetterOrNumber(u);
    if (is("upper"))
        return QChar::isUpper(u);
    if (is("lower"))
        return QChar::isLower(u);
    if (is("space"))
        return QChar::isSpace(u);
    if (is("blank"))
        return u == ' ' || u == '\t';
    if (is("punct"))
        return QChar::isPunct(u) || QChar::isSymbol(u);
    if (is("xdigit"))
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (is("cntrl"))
        return QChar::category(u) == QChar::Other_Control;
    if (is("print"))
        return QChar::isPrint(u);
    if (is("graph"))
        return QChar::isPrint(u) && !QChar::isSpace(u);
    return false;
}

// notABracket is no failed match: it tells wildcard to treat the opening bracket as a plain
// character.
enum class Bracket { match, noMatch, notABracket };

// A bracket expression starting at p[i] == '['; on a match or no-match, `end` is just past it.
Bracket bracket(const std::u32string &p, size_t i, char32_t c, size_t &end)
{
    size_t k = i + 1;
    bool negate = false;
    if (k < p.size() && (p[k] == U'!' || p[k] == U'^')) {
        negate = true;
        ++k;
    }
    bool matched = false;
    // A closing bracket in first place is a member, so "[]a]" matches "]" or "a".
    bool first = true;
    while (true) {
        if (k >= p.size())
            return Bracket::notABracket;
        char32_t lo = p[k];
        if (lo == U']' && !first)
            break;
        first = false;
        if (lo == U'[' && k + 1 < p.size() && p[k + 1] == U':') {
            const size_t close = p.find(U":]", k + 2);
            if (close == std::u32string::npos)
                return Bracket::notABracket;
            // A hit does not leave the loop, since `end` is known only once the closing bracket is
            // found.
            if (inClass(std::u32string_view(p).substr(k + 2, close - k - 2), c))
                matched = true;
            k = close + 2;
            continue;
        }
        if (lo == U'\\') {
            if (k + 1 >= p.size())
                return Bracket::notABracket;
            lo = p[++k];
        }
        ++k;
        char32_t hi = lo;
        // In "[a-f]" lo is "a", hi becomes "f" and k moves past both. A dash right before the
        // closing bracket is a member instead: "[a-]" matches "a" or "-".
        if (k + 1 < p.size() && p[k] == U'-' && p[k + 1] != U']') {
            hi = p[k + 1];
            k += 2;
            if (hi == U'\\') {
                if (k >= p.size())
                    return Bracket::notABracket;
                hi = p[k++];
            }
        }
        if (c >= lo && c <= hi)
            matched = true;
    }
    end = k + 1;
    // For "[!a-c]" and "b", matched and negate are both true, so the answer is noMatch.
    return matched != negate ? Bracket::match : Bracket::noMatch;
}

// Shell wildcards over code points. A run of "*" remembers one restart point, so the cost is
// at most the product of the two lengths, never exponential.
bool wildcard(const std::u32string &p, const std::u32string &n)
{
    size_t pi = 0, ni = 0;
    // starP is the pattern position after the last star, starN the name position where that
    // remainder was last tried. For "*ab" on "aab", "b" fails against the second "a", starN moves
    // from 0 to 1, and "ab" then fits.
    size_t starP = std::u32string::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size()) {
            char32_t c = p[pi];
            // Leading dots and slashes are not special, so a star takes them as well.
            if (c == U'*') {
                while (pi < p.size() && p[pi] == U'*')
                    ++pi;
                if (pi == p.size())
                    return true;
                starP = pi;
                starN = ni;
                continue;
            }
            if (c == U'?') {
                ++pi;
                ++ni;
                continue;
            }
            size_t len = 1;
            bool literal = true;
            if (c == U'[') {
                size_t end = 0;
                const Bracket b = bracket(p, pi, n[ni], end);
                if (b == Bracket::match) {
                    pi = end;
                    ++ni;
                    continue;
                }
                // A complete bracket expression that failed must not fall back to comparing "["
                // itself with the name.
                literal = b == Bracket::notABracket;
            } else if (c == U'\\') {
                if (pi + 1 >= p.size())
                    return false; // a trailing backslash quotes nothing and matches nothing
                c = p[pi + 1];
                len = 2;
            }
            if (literal && c == n[ni]) {
                pi += len;
                ++ni;
                continue;
            }
        }
        // With no earlier star there is nothing to retry; otherwise that star takes one more
        // character.
        if (starP == std::u32string::npos)
            return false;
        pi = starP;
        ni = ++starN;
    }
    // The name is used up, so the rest of the pattern may consist of stars alone.
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

std::u32string byteChars(const QByteArray &bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    // The step through uchar keeps each byte within 0 to 255; a negative char would become a huge
    // code point.
    for (char b : bytes)
        out.push_back(char32_t(uchar(b)));
    return out;
}

} // namespace

// "*.cpp *.h|*_test.cpp build/" includes two patterns, excludes "*_test.cpp" and prunes "build". A
// folder token left of the bar is dropped.
SearchMask::SearchMask(const QString &mask, bool skipJunk)
{
    const qsizetype bar = mask.indexOf(u'|');
    const QString left = bar < 0 ? mask : mask.left(bar);
    for (const QString &t : tokens(left))
        if (!endsAsFolder(t))
            include.append(t);
    if (bar >= 0) {
        for (const QString &t : tokens(mask.mid(bar + 1))) {
            if (endsAsFolder(t))
                pruneDirs.append(t.chopped(1));
            else
                exclude.append(t);
        }
    }
    if (skipJunk)
        pruneDirs.append(junkDirs);
    // Compiling comes last, when the lists are complete, junk folders included.
    m_include = compile(include);
    m_exclude = compile(exclude);
    m_prune = compile(pruneDirs);
}

SearchMask::Compiled SearchMask::compile(const QStringList &patterns)
{
    Compiled out;
    for (const QString &p : patterns) {
        out.chars.push_back(p.toStdU32String());
        // An "é" is one element in the code point form but two here, matching its two UTF-8 bytes
        // in a name that is not valid UTF-8 as a whole.
        out.bytes.push_back(byteChars(p.toUtf8()));
    }
    return out;
}

// Both texts are compared as given, so a caller that wants case ignored lowers them first.
bool SearchMask::match(const QString &pattern, const QString &name)
{
    return wildcard(pattern.toStdU32String(), name.toStdU32String());
}

bool SearchMask::any(const QStringList &patterns, const QString &name)
{
    const std::u32string n = name.toStdU32String();
    for (const QString &p : patterns)
        if (wildcard(p.toStdU32String(), n))
            return true;
    return false;
}

SearchMask::Name SearchMask::lowerName(const QByteArray &name)
{
    bool ascii = true;
    for (char b : name) {
        if (uchar(b) >= 0x80) {
            ascii = false;
            break;
        }
    }
    Name out;
    if (ascii) {
        out.chars.reserve(name.size());
        for (char b : name)
            out.chars.push_back(char32_t(b >= 'A' && b <= 'Z' ? b + 32 : b));
        return out;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(name);
    if (!decoder.hasError()) {
        out.chars = text.toLower().toStdU32String();
        return out;
    }
    // In this form ASCII letters are lowered and other bytes keep their values, so "?" stands for
    // one byte.
    out.bytes = true;
    out.chars.reserve(name.size());
    for (char b : name)
        out.chars.push_back(char32_t(b >= 'A' && b <= 'Z' ? b + 32 : uchar(b)));
    return out;
}

// The name is lowered here but the patterns are not, and they are compiled again on each call.
bool SearchMask::anyBytes(const QStringList &patterns, const QByteArray &name)
{
    return any(compile(patterns), lowerName(name));
}

bool SearchMask::any(const Compiled &patterns, const Name &name)
{
    // The patterns must be in the same form as the name, or bytes would be compared with code
    // points.
    const auto &list = name.bytes ? patterns.bytes : patterns.chars;
    for (const auto &p : list)
        if (wildcard(p, name.chars))
            return true;
    return false;
}

// An empty include list takes every name, and an exclusion wins over an inclusion.
bool SearchMask::takes(const Name &name) const
{
    return (include.isEmpty() || any(m_include, name)) && !any(m_exclude, name);
}

bool SearchMask::prunes(const Name &name) const
{
    return any(m_prune, name);
}

} // namespace vostrel
