#pragma once

// Syntax colouring of source code: the languages, a one-pass scanner that cuts a text into
// classed pieces, and the two coloured forms made from them (an HTML page for the previews,
// colour runs for the viewer's text mode). Stateless; every member may run on any thread.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

class QPalette;
class QTextBlock;
class QTextDocument;

namespace vostrel {

class CodePreview
{
public:
    CodePreview() = delete;

    // Keyword sets are looked up with views into the text, so no string is built per word.
    struct ViewHash
    {
        using is_transparent = void;
        size_t operator()(std::u16string_view v) const { return std::hash<std::u16string_view>()(v); }
    };
    using KeywordSet = std::unordered_set<std::u16string, ViewHash, std::equal_to<>>;

    struct Lang
    {
        QList<QString> line;                            // line-comment starters, in order
        std::optional<std::pair<QString, QString>> block; // block-comment open and close
        KeywordSet keywords;                             // exact, case-sensitive
        QList<char32_t> varPrefixes;
        bool tripleQuotes = false;
        bool markup = false;
    };

    static const Lang &shell();
    static const Lang &perl();
    static const Lang &php();
    static const Lang &python();
    static const Lang &ruby();
    static const Lang &js();
    static const Lang &clike();
    static const Lang &sql();
    static const Lang &conf();
    static const Lang &yaml();
    static const Lang &css();
    static const Lang &xml();
    static const Lang &plain();

    // The language of a file by its extension (any case) or, without one, its exact name.
    // Never gives `xml`: markup colouring is the caller's choice.
    static std::optional<Lang> lang(const QString &ext, const QString &name);
    // True when the file has a language, or is an extension-less local script ("#!" and no NUL
    // in its first 4,096 bytes).
    static bool isCode(const QUrl &url, const QString &name, const QString &ext);

    // Token classes: 'c' comment, 's' string, 'k' keyword or tag, 'v' variable or attribute
    // name, 'n' number; 0 for plain text. The pieces, joined, give the text back; none is
    // empty and two plain pieces never follow each other.
    using Emit = std::function<void(char cls, QStringView piece)>;
    static void tokenize(QStringView text, const Lang &lang, const Emit &emit);

    // An HTML fragment: every piece escaped, classed pieces wrapped in <span class=X>.
    static QString highlight(QStringView text, const Lang &lang);
    // The cached page of a code file, made when missing; none when the file cannot be read, is
    // not text, or the page could not be written.
    static std::optional<QUrl> htmlURL(const QUrl &url, const QString &name, const QString &ext);
    // The text that keys a page: path, size and modification time (always with a fraction).
    static QString pageKey(const QByteArray &path, qint64 size, double mtime);
    static quint64 djb2(const QByteArray &bytes);

    // Colour runs over the text in UTF-16 offsets; cls 0 is plain text, drawn in the palette's
    // text colour. Adjacent plain pieces are one run.
    struct Run
    {
        int start = 0;
        int length = 0;
        char cls = 0;
        friend bool operator==(const Run &, const Run &) = default;
    };
    struct Attributed
    {
        QString text;
        QList<Run> runs;
    };
    static Attributed attributed(const QString &text, const Lang &lang);

    // The colour of a class in the light or dark variant; plain text has no colour of its own.
    static QColor color(char cls, bool dark);
    // The five classes for a rich-text view of a page, which does not read the page's own
    // colour variables.
    static QString pageStyleSheet(bool dark);
    static bool isDark(const QPalette &palette);
    // Puts the runs on the document's blocks as layout formats (the document's text must be the
    // attributed text). Call again after a palette change to switch between light and dark.
    static void applyColours(QTextDocument *document, const Attributed &colours, bool dark);
    // The same for the blocks from `from` on, until about `chars` characters are done; returns
    // the first block not done (an invalid one after the last), to go on from in a later turn.
    static QTextBlock applyColours(
        QTextDocument *document, const Attributed &colours, bool dark, QTextBlock from, qsizetype chars);
};

} // namespace vostrel
