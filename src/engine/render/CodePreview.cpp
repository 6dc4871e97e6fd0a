/*
 * Cuts source text into coloured pieces in one left-to-right pass and turns them into a cached
 * HTML page or a list of offset runs. lang() picks a language table, tokenize() hands over a
 * leading "#!" line as one piece and lets a Scanner read the rest as markup or as code, and a
 * callback receives the pieces as views into the caller's text. highlight() and attributed()
 * differ in that callback. htmlURL() adds the file handling: it keys a page on path, size and
 * time, returns an existing one, or else reads, decodes, colours and writes it. In memory the
 * calls share just the language tables, which are built on first use and then only read.
 */
#include "engine/render/CodePreview.h"

#include "engine/render/PreviewSource.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QSaveFile>
#include <QStringDecoder>

#include <charconv>

namespace vostrel {

namespace {

using Lang = CodePreview::Lang;

// Splits a space-separated list into the lookup set; an empty list gives an empty set and repeated
// words collapse. The lists are adjacent string literals joined by the preprocessor stage of the
// language, so each literal but the last must end in a space, or two keywords would fuse into one.
CodePreview::KeywordSet words(const char *text)
{
    CodePreview::KeywordSet set;
    const QString all = QString::fromLatin1(text);
    for (const QString &word : all.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        set.insert(word.toStdU16String());
    return set;
}

Lang make(QList<QString> line, std::optional<std::pair<QString, QString>> block, const char *keywords,
          QList<char32_t> varPrefixes = {}, bool tripleQuotes = false, bool markup = false)
{
    Lang l;
    l.line = std::move(line);
    l.block = std::move(block);
    l.keywords = words(keywords);
    l.varPrefixes = std::move(varPrefixes);
    l.tripleQuotes = tripleQuotes;
    l.markup = markup;
    return l;
}

const std::pair<QString, QString> cBlock { QStringLiteral("/*"), QStringLiteral("*/") };

// Built anew on each call and returned by value, unlike the languages defined through
// VOSTREL_LANG, which live in statics.
Lang luaLang()
{
    return make({ QStringLiteral("--") }, std::nullopt,
                "function end if then else elseif for while do return local nil true false and or not in repeat "
                "until break");
}

Lang ps1Lang()
{
    return make({ QStringLiteral("#") }, std::pair { QStringLiteral("<#"), QStringLiteral("#>") },
                "function if else elseif foreach for while do switch return param begin process end try catch "
                "finally throw",
                { U'$' });
}

Lang batLang()
{
    // The blank in "REM " is part of the starter, so a longer word such as "REMOTE" does not begin
    // a comment. Matching is case-sensitive: a lower-case "rem" is coloured as a keyword instead.
    return make({ QStringLiteral("REM "), QStringLiteral("::") }, std::nullopt,
                "echo set if else for do goto call exit rem setlocal endlocal");
}

inline bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// ASCII only: letters outside it stay in the plain run and do not extend a word, variable or
// number.
inline bool isIdent(char16_t c)
{
    return c == u'_' || isAsciiLetter(c) || isDigit(c);
}

inline bool isNameChar(char16_t c)
{
    return isIdent(c) || c == u'-' || c == u'.' || c == u':';
}

// The scanner's state: the text, and where the pending plain run began.
class Scanner
{
public:
    // Keeps a view and a reference, not copies, so the text and the callback must both outlive the
    // scanner.
    Scanner(QStringView text, const CodePreview::Emit &emit)
        : t(text)
        , s(reinterpret_cast<const char16_t *>(text.utf16()))
        , n(text.size())
        , emit(emit)
    {
    }

    // The length test comes first, so no view is formed past the end of the text; a match that
    // would run over the end is simply false.
    bool at(qsizetype i, QStringView what) const
    {
        return i + what.size() <= n && QStringView(t.data() + i, what.size()) == what;
    }

    qsizetype find(QStringView what, qsizetype from) const
    {
        return from > n ? -1 : t.indexOf(what, from);
    }

    qsizetype find(char16_t what, qsizetype from) const
    {
        // A start at or past the end gives -1, which callers turn into "up to the end of the
        // text". That covers a quote that is the very last character.
        return from >= n ? -1 : t.indexOf(QChar(what), from);
    }

    // Emits [from, to) with a class, after the plain run that stands before it.
    void classed(char cls, qsizetype from, qsizetype to)
    {
        // The plain run must go out before the classed piece, or the joined pieces would not give
        // the text back in order. Moving plainStart to the end of the piece then keeps its
        // characters from being emitted twice.
        flush(from);
        emit(cls, t.sliced(from, to - from));
        plainStart = to;
    }

    void flush(qsizetype upTo)
    {
        // An empty run is skipped, so two classed pieces that touch have no empty plain piece
        // between them.
        if (upTo > plainStart)
            emit(0, t.sliced(plainStart, upTo - plainStart));
        plainStart = upTo;
    }

    void markup(qsizetype i);
    void code(qsizetype i, const Lang &lang);

    QStringView t;
    const char16_t *s;
    qsizetype n;
    const CodePreview::Emit &emit;
    qsizetype plainStart = 0;
};

// Alternates between text, where only "<" matters, and the inside of a tag. For <a href="x">T</a>
// the pieces are "<a" k, " " plain, "href" v, "=" plain, the quoted x s, ">" k, "T" plain, "</a"
// k, ">" k.
void Scanner::markup(qsizetype i)
{
    while (i < n) {
        if (s[i] != u'<') {
            ++i;
            continue;
        }
        if (at(i, u"<!--")) {
            // The search starts after the four opening characters, so the dashes of "<!-->" cannot
            // also close it. A comment left open runs to the end of the text.
            const qsizetype k = find(u"-->", i + 4);
            const qsizetype end = k < 0 ? n : k + 3;
            classed('c', i, end);
            i = end;
            continue;
        }
        // The bracket, one optional "!", "/" or "?" and the name form a single piece: "</div" and
        // "<?xml" are each coloured whole. A bracket without a name is a piece of one character.
        qsizetype j = i + 1;
        if (j < n && (s[j] == u'!' || s[j] == u'/' || s[j] == u'?'))
            ++j;
        while (j < n && isNameChar(s[j]))
            ++j;
        classed('k', i, j);
        i = j;
        while (i < n) {
            const char16_t c = s[i];
            // Quoted values are taken whole so that a ">" inside one does not end the tag. They
            // may span lines, and a backslash has no special meaning here.
            if (c == u'"' || c == u'\'') {
                const qsizetype k = find(c, i + 1);
                const qsizetype end = k < 0 ? n : k + 1;
                classed('s', i, end);
                i = end;
            } else if (c == u'_' || isAsciiLetter(c)) {
                qsizetype e = i + 1;
                while (e < n && isNameChar(s[e]))
                    ++e;
                classed('v', i, e);
                i = e;
            } else if (c == u'>') {
                classed('k', i, i + 1);
                ++i;
                break;
            } else {
                ++i;
            }
        }
    }
}

// Tries the token kinds in a fixed order at each position: block comment, line comment, triple
// quote, quote, variable, number, word. The first that fits consumes its characters and restarts
// the loop. Strings, numbers and words are tested whatever the language, so even a table with no
// starters or keywords still colours strings and numbers.
void Scanner::code(qsizetype i, const Lang &lang)
{
    // Characters that can start anything but plain text; all others join the plain run at once.
    bool starts[128] = {};
    // A starter must be non-empty, since its first character is read, and must begin with an ASCII
    // character, since others are skipped before any starter is compared. The mask merely keeps
    // the index inside the table; a needless mark costs only the full tests below.
    for (const QString &starter : lang.line)
        starts[starter.at(0).unicode() & 0x7f] = true;
    if (lang.block)
        starts[lang.block->first.at(0).unicode() & 0x7f] = true;
    for (char32_t p : lang.varPrefixes) {
        if (p < 128)
            starts[p] = true;
    }
    for (int c = 0; c < 128; ++c) {
        if (isIdent(char16_t(c)) || c == '"' || c == '\'' || c == '`')
            starts[c] = true;
    }

    while (i < n) {
        const char16_t c = s[i];
        if (c >= 128 || !starts[c]) {
            ++i;
            continue;
        }
        if (lang.block && at(i, lang.block->first)) {
            const qsizetype k = find(lang.block->second, i + lang.block->first.size());
            const qsizetype end = k < 0 ? n : k + lang.block->second.size();
            classed('c', i, end);
            i = end;
            continue;
        }
        bool comment = false;
        for (const QString &starter : lang.line) {
            if (!at(i, starter))
                continue;
            // "$#" and "{#" are a variable and a length, not the start of a comment.
            if (starter == u"#" && i >= 1 && (s[i - 1] == u'$' || s[i - 1] == u'{'))
                continue;
            comment = true;
            break;
        }
        if (comment) {
            // The newline is left out of the comment and joins the next plain run.
            const qsizetype k = find(u'\n', i);
            const qsizetype end = k < 0 ? n : k;
            classed('c', i, end);
            i = end;
            continue;
        }
        // Must come before the single-quote case, which would take the first two quotes as an
        // empty string and the third as the start of another. The string ends at the next three
        // equal quotes, across lines and without regard to backslashes.
        if (lang.tripleQuotes && (c == u'"' || c == u'\'') && i + 2 < n && s[i + 1] == c && s[i + 2] == c) {
            const char16_t three[3] = { c, c, c };
            const qsizetype k = find(QStringView(three, 3), i + 3);
            const qsizetype end = k < 0 ? n : k + 3;
            classed('s', i, end);
            i = end;
            continue;
        }
        if (c == u'"' || c == u'\'' || c == u'`') {
            qsizetype j = i + 1;
            while (j < n) {
                const char16_t d = s[j];
                if (d == c) {
                    ++j;
                    break;
                }
                if (d == u'\\') {
                    // Skips the escaped character, so "a\"b" is one string and a backslash before
                    // a newline carries the string on to the next line. A backslash at the very
                    // end advances by one only, which keeps j from passing n.
                    j += j + 1 < n ? 2 : 1;
                    continue;
                }
                // An unclosed single or double quote stops before the newline, so a lone
                // apostrophe colours no more than its own line. Backtick strings may span lines.
                if (d == u'\n' && c != u'`')
                    break;
                ++j;
            }
            classed('s', i, j);
            i = j;
            continue;
        }
        // A prefix counts only when the next character fits one of the forms below; as the last
        // character of the text it stays plain.
        if (i + 1 < n && lang.varPrefixes.contains(char32_t(c))) {
            const char16_t c2 = s[i + 1];
            qsizetype end = -1;
            if (c2 == u'_' || isAsciiLetter(c2)) {
                end = i + 2;
                while (end < n && isIdent(s[end]))
                    ++end;
            } else if (c2 == u'{' || c2 == u'(') {
                const char16_t close = c2 == u'{' ? u'}' : u')';
                end = i + 2;
                // Takes everything up to the first closing bracket as one variable, with no
                // nesting: "$(a (b))" ends after "b)". If the line ends first, the piece stops
                // before the newline.
                while (end < n && s[end] != close && s[end] != u'\n')
                    ++end;
                if (end < n && s[end] == close)
                    ++end;
            } else if (isDigit(c2) || c2 == u'#' || c2 == u'?' || c2 == u'@' || c2 == u'*' || c2 == u'!'
                       || c2 == u'$') {
                // Exactly one character after the prefix: "$10" becomes the variable "$1" followed
                // by the number "0".
                end = i + 2;
            }
            // -1 means that no form matched, as for the "%" in "5 % 3" in Perl; the character then
            // falls through to the tests below and ends up plain.
            if (end >= 0) {
                classed('v', i, end);
                i = end;
                continue;
            }
        }
        if (isDigit(c)) {
            // Letters and dots are accepted so that "0x1F", "1.5" and "10px" are single pieces.
            // Signs are not: "1e-5" gives "1e", a plain "-" and "5".
            qsizetype j = i + 1;
            while (j < n && (isIdent(s[j]) || s[j] == u'.'))
                ++j;
            classed('n', i, j);
            i = j;
            continue;
        }
        if (c == u'_' || isAsciiLetter(c)) {
            qsizetype j = i + 1;
            while (j < n && isIdent(s[j]))
                ++j;
            // A word that is not a keyword is passed over without being emitted, so it merges with
            // the plain run around it. Taking the whole word first keeps "if" inside "iffy", or
            // the digit in "utf8", from being coloured.
            if (lang.keywords.find(std::u16string_view(s + i, size_t(j - i))) != lang.keywords.end())
                classed('k', i, j);
            i = j;
            continue;
        }
        ++i;
    }
}

// Quotes are left as they are because the result is used as element content, not inside an
// attribute value. Surrogate halves are copied one after the other, which keeps each pair intact.
void appendEscaped(QString &out, QStringView piece)
{
    for (QChar ch : piece) {
        switch (ch.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        default:
            out += ch;
        }
    }
}

// Counted in bytes of the file, before decoding. The truncation note in htmlURL() spells the
// figure out as 1500 KB, so the two must change together.
constexpr qint64 pageLimit = 1'500'000;

// The one-letter class names are the token classes that highlight() writes. Light and dark are
// chosen by the media query when the page is shown, so one cached page serves both.
const char pageHead[] = "<!doctype html><html><head><meta charset=\"utf-8\"><style>\n"
                        ":root{--bg:#ffffff;--fg:#24292f;--c:#6a737d;--s:#0a7c3b;--k:#b3237d;--v:#0b5fc2;--n:#b45f06}\n"
                        "@media (prefers-color-scheme:dark){:root{--bg:#1e1f22;--fg:#d6d9de;--c:#7f8794;--s:#7ec27e;"
                        "--k:#f07ad0;--v:#6cb2ff;--n:#f0a35e}}\n"
                        "html,body{margin:0;background:var(--bg)}\n"
                        "pre{margin:0;padding:14px 18px;font:13px/1.5 Menlo,Monaco,monospace;color:var(--fg);"
                        "tab-size:4;white-space:pre-wrap;word-break:break-all}\n"
                        ".c{color:var(--c);font-style:italic}.s{color:var(--s)}.k{color:var(--k);font-weight:600}"
                        ".v{color:var(--v)}.n{color:var(--n)}\n"
                        "</style></head><body><pre>";

} // namespace

// A function-local static is built on the first call, even when several threads make it at once,
// and the returned reference stays valid until the program shuts down. The variadic form is needed
// because the commas inside the braces split the arguments.
#define VOSTREL_LANG(fn, ...)                                                                                          \
    const Lang &CodePreview::fn()                                                                                      \
    {                                                                                                                  \
        static const Lang l = make(__VA_ARGS__);                                                                       \
        return l;                                                                                                      \
    }

// Keywords match by exact case, which is why SQL lists its words in both cases; a mixed "Select"
// stays plain there.
VOSTREL_LANG(shell, { QStringLiteral("#") }, std::nullopt,
             "if then else elif fi for while until do done case esac in function select time return exit break "
             "continue local export readonly declare unset shift source alias set trap eval exec echo cd test",
             { U'$' })
VOSTREL_LANG(perl, { QStringLiteral("#") }, std::nullopt,
             "my our local sub if elsif else unless while until for foreach do return last next redo use no package "
             "require print printf die warn eval BEGIN END qw qq q tr y s m defined undef ref bless scalar push pop "
             "shift unshift splice keys values each delete exists grep map sort reverse join split open close",
             { U'$', U'@', U'%' })
VOSTREL_LANG(php, { QStringLiteral("//"), QStringLiteral("#") }, cBlock,
             "php echo print if else elseif while for foreach do switch case break continue default function return "
             "class interface trait extends implements new public private protected static final abstract const "
             "namespace use try catch finally throw as null true false isset unset empty array list include "
             "include_once require require_once global self parent instanceof",
             { U'$' })
VOSTREL_LANG(python, { QStringLiteral("#") }, std::nullopt,
             "def class if elif else while for in not and or is return yield import from as with try except finally "
             "raise pass break continue lambda global nonlocal None True False async await del assert",
             {}, true)
VOSTREL_LANG(ruby, { QStringLiteral("#") }, std::nullopt,
             "def class module if elsif else unless while until for in do end begin rescue ensure return yield "
             "require include extend attr_accessor attr_reader attr_writer self nil true false and or not then case "
             "when puts",
             { U'@', U'$' })
VOSTREL_LANG(js, { QStringLiteral("//") }, cBlock,
             "var let const function return if else for while do switch case break continue default new this class "
             "extends super import export from as async await try catch finally throw typeof instanceof in of null "
             "undefined true false void delete yield static get set interface type enum implements public private "
             "protected readonly")
VOSTREL_LANG(clike, { QStringLiteral("//") }, cBlock,
             "if else for while do switch case break continue default return struct union enum typedef static const "
             "extern void int char long short unsigned signed float double bool sizeof class public private "
             "protected namespace using template typename new delete try catch throw virtual override final nullptr "
             "true false include define ifdef ifndef endif import func let var guard defer in is as self super init "
             "deinit extension protocol where fn mut pub use mod impl trait match loop go chan select package "
             "interface map range string")
VOSTREL_LANG(sql, { QStringLiteral("--"), QStringLiteral("#") }, cBlock,
             "select from where and or not insert into values update set delete create table drop alter index join "
             "left right inner outer on group by order having limit offset as distinct union all null is in like "
             "between exists case when then else end primary key foreign references default unique count sum avg "
             "min max SELECT FROM WHERE AND OR NOT INSERT INTO VALUES UPDATE SET DELETE CREATE TABLE DROP ALTER INDEX "
             "JOIN LEFT RIGHT INNER OUTER ON GROUP BY ORDER HAVING LIMIT OFFSET AS DISTINCT UNION ALL NULL IS IN LIKE "
             "BETWEEN EXISTS CASE WHEN THEN ELSE END")
VOSTREL_LANG(conf, { QStringLiteral("#"), QStringLiteral(";") }, std::nullopt, "true false yes no on off null")
VOSTREL_LANG(yaml, { QStringLiteral("#") }, std::nullopt, "true false yes no on off null")
VOSTREL_LANG(css, {}, cBlock, "")
VOSTREL_LANG(xml, {}, std::nullopt, "", {}, false, true)
VOSTREL_LANG(plain, {}, std::nullopt, "")

#undef VOSTREL_LANG

std::optional<CodePreview::Lang> CodePreview::lang(const QString &ext, const QString &name)
{
    struct Entry
    {
        std::initializer_list<const char16_t *> exts;
        // A function pointer rather than a Lang, so searching the table builds no language; only
        // the one that matches is made.
        const Lang &(*lang)();
    };
    static const Entry byExt[] = {
        { { u"sh", u"bash", u"zsh", u"fish", u"command", u"ksh", u"service", u"env" }, &CodePreview::shell },
        { { u"pl", u"pm", u"t" }, &CodePreview::perl },
        { { u"php", u"phtml", u"inc" }, &CodePreview::php },
        { { u"py", u"pyw" }, &CodePreview::python },
        { { u"rb", u"rake", u"gemspec" }, &CodePreview::ruby },
        { { u"js", u"mjs", u"cjs", u"ts", u"jsx", u"tsx", u"json", u"jsonc" }, &CodePreview::js },
        { { u"c", u"h", u"cpp", u"hpp", u"cc", u"cxx", u"m", u"mm", u"swift", u"java", u"kt", u"kts", u"go", u"rs",
            u"cs", u"scala", u"dart" },
          &CodePreview::clike },
        { { u"sql" }, &CodePreview::sql },
        { { u"ini", u"conf", u"cfg", u"toml", u"properties", u"desktop", u"rules" }, &CodePreview::conf },
        { { u"yaml", u"yml" }, &CodePreview::yaml },
        { { u"css", u"scss", u"less" }, &CodePreview::css },
        { { u"md", u"markdown", u"log", u"csv", u"tsv", u"diff", u"patch", u"gitignore", u"dockerignore" },
          &CodePreview::plain },
    };
    // A non-empty extension decides alone, and an unknown one gives nothing without trying the
    // name. So extension "gitignore" gives plain(), while an empty extension with the name
    // ".gitignore" gives conf().
    if (!ext.isEmpty()) {
        const QString e = ext.toLower();
        for (const Entry &entry : byExt) {
            for (const char16_t *x : entry.exts) {
                if (e == QStringView(x))
                    return entry.lang();
            }
        }
        if (e == u"lua")
            return luaLang();
        if (e == u"ps1")
            return ps1Lang();
        if (e == u"bat" || e == u"cmd")
            return batLang();
        return std::nullopt;
    }
    static const QStringList confNames { "Makefile",    "makefile",   "GNUmakefile", "Dockerfile",   "Vagrantfile",
                                         "Jenkinsfile", ".gitignore", ".gitconfig",  ".editorconfig" };
    static const QStringList shellNames { ".bashrc", ".zshrc", ".profile", ".bash_profile", ".zprofile", ".zshenv" };
    if (confNames.contains(name))
        return conf();
    if (shellNames.contains(name))
        return shell();
    return std::nullopt;
}

bool CodePreview::isCode(const QUrl &url, const QString &name, const QString &ext)
{
    if (lang(ext, name))
        return true;
    // The file is opened only when the name has settled nothing, it has no extension and it is
    // local; "tool.xyz" is refused without a read even if it holds a script.
    if (!ext.isEmpty() || !url.isLocalFile())
        return false;
    const auto head = platform::readRegularFile(platform::nativePath(url), 4096);
    return head && head->startsWith("#!") && !head->contains('\0');
}

void CodePreview::tokenize(QStringView text, const Lang &lang, const Emit &emit)
{
    Scanner scanner(text, emit);
    qsizetype i = 0;
    // Handled before the language is considered, because "#!" would otherwise be a comment in some
    // languages and plain text in others. The shell text "#!/bin/sh", newline, "echo 1" gives
    // "#!/bin/sh" k, the newline plain, "echo" k, " " plain, "1" n.
    if (text.size() >= 2 && text[0] == u'#' && text[1] == u'!') {
        const qsizetype k = text.indexOf(u'\n');
        i = k < 0 ? text.size() : k;
        scanner.classed('k', 0, i);
    }
    if (lang.markup)
        scanner.markup(i);
    else
        scanner.code(i, lang);
    // Both scans leave the last plain run pending; without this the end of the text would be lost.
    scanner.flush(text.size());
}

QString CodePreview::highlight(QStringView text, const Lang &lang)
{
    QString out;
    // Room for the tags and escapes, only a first estimate: the string still grows if it needs
    // more.
    out.reserve(text.size() * 2);
    tokenize(text, lang, [&out](char cls, QStringView piece) {
        if (!cls) {
            appendEscaped(out, piece);
            return;
        }
        out += u"<span class=";
        out += QChar::fromLatin1(cls);
        out += u'>';
        appendEscaped(out, piece);
        out += u"</span>";
    });
    return out;
}

QString CodePreview::pageKey(const QByteArray &path, qint64 size, double mtime)
{
    // Shortest digits that read back to the same double, never in exponent form.
    char buffer[400];
    // Fixed form can be very long, with 309 digits before the point for the largest double, hence
    // the large buffer.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, mtime, std::chars_format::fixed);
    QString time = ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QStringLiteral("0");
    // Whole seconds come out without a point: 1700000000 becomes "1700000000.0", while
    // 1700000000.5 is left alone.
    if (!time.contains(u'.'))
        time += u".0";
    return QString::fromUtf8(path) + u'|' + QString::number(size) + u'|' + time;
}

quint64 CodePreview::djb2(const QByteArray &bytes)
{
    quint64 hash = 5381;
    // The cast matters where char is signed: a byte above 127 would otherwise be added as a
    // negative number. Overflow wraps modulo 2^64. Empty input gives 5381, and "a" gives 5381 * 33
    // + 97 = 177670.
    for (char b : bytes)
        hash = hash * 33 + quint8(b);
    return hash;
}

std::optional<QUrl> CodePreview::htmlURL(const QUrl &url, const QString &name, const QString &ext)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QByteArray path = platform::nativePath(url);
    const platform::FileFacts facts = platform::fileFacts(path);
    if (facts.kind == platform::FileKind::missing)
        return std::nullopt;
    const qint64 size = facts.size;
    // Milliseconds become seconds with a fraction, so two saves within one second can still get
    // different keys. A file without a valid time counts as 0.0.
    const double mtime = facts.modified.isValid() ? double(facts.modified.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    const quint64 hash = djb2(pageKey(path, size, mtime).toUtf8());
    const QUrl folder = platform::appendingName(platform::appendingName(RemoteFetcher::root(), QByteArray("code")),
                                                QByteArray::number(hash, 16));
    // Only the part after the last slash is used, so the page sits directly in its hash folder:
    // "src/a.c" gives "a.c.html".
    const QString pageName = name.section(QLatin1Char('/'), -1) + QStringLiteral(".html");
    const QUrl page = platform::appendingName(folder, pageName.toUtf8());
    const QByteArray pagePath = platform::nativePath(page);
    // A hit returns without reading the source. An edit that changes size or time leads to another
    // folder, but the key does not cover the colouring itself: after a change to pageHead or the
    // languages, existing pages keep their old look.
    if (platform::fileFacts(pagePath).kind != platform::FileKind::missing)
        return page;

    auto file = platform::openRegularFile(path);
    if (!file)
        return std::nullopt;
    QByteArray content = file->read(pageLimit);
    file.reset();
    // A NUL near the start marks the content as binary. This also turns away UTF-16 text with
    // ASCII characters in that range, as each of those holds a zero byte.
    if (content.left(8192).contains('\0'))
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding takes place on conversion to QString, so the variable must have that type and
    // hasError() must be asked afterwards. Latin-1 is the fallback because it maps each byte to a
    // character and cannot fail.
    QString text = utf8.decode(content);
    if (utf8.hasError())
        text = QString::fromLatin1(content);
    const Lang language = lang(ext, name).value_or(plain());

    QString html = QString::fromUtf8(pageHead);
    html += highlight(text, language);
    // Uses the size taken before the read. For 2,345,678 bytes the note says 2345 KB, by integer
    // division.
    if (size > pageLimit) {
        html += QStringLiteral("\n<span class=c>\u2026 file truncated (showing the first 1500 KB of %1 KB)</span>")
                    .arg(size / 1000);
    }
    html += u"</pre></body></html>";

    // The result is not tested here, since a folder that could not be made shows up as a failed
    // open below.
    QDir().mkpath(QFile::decodeName(platform::nativePath(folder)));
    // QSaveFile writes to a temporary file and puts it in place on commit, so the existence check
    // above does not meet a half-written page. A failed write also makes commit() fail, which is
    // why write() is not tested.
    QSaveFile out(QFile::decodeName(pagePath));
    if (!out.open(QIODevice::WriteOnly))
        return std::nullopt;
    out.write(html.toUtf8());
    if (!out.commit())
        return std::nullopt;
    return page;
}

CodePreview::Attributed CodePreview::attributed(const QString &text, const Lang &lang)
{
    Attributed result;
    result.text = text;
    // The pieces are views into this same buffer, so subtracting its start gives their offsets; a
    // scanner that emitted copies would break this. For "if x" in clike() the runs are start 0,
    // length 2, 'k' and start 2, length 2, 0.
    const QChar *base = text.constData();
    tokenize(text, lang, [&](char cls, QStringView piece) {
        result.runs.append(Run { int(piece.data() - base), int(piece.size()), cls });
    });
    return result;
}

} // namespace vostrel
