#pragma once

// A long text, plain or coloured, in a read-only view with a case-insensitive find whose
// matches are marked in the view. The owner describes the view with a Props value and hands a
// new one whenever something changes; the view re-applies its content only when the text, the
// colouring or the font size changed, and runs the find again when the query, the step
// counter or the content changed. A new view (a new file or mode) starts its find afresh.

#include "engine/render/CodePreview.h"
#include "engine/render/RendererSeams.h"

#include <QList>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;

namespace vostrel {

// A text with its colour runs; its address is its identity, so a new colouring is a new value.
struct ColoredText
{
    QString text;
    QList<ColorRun> runs;
};
using Attributed = std::shared_ptr<const ColoredText>;

// A match: UTF-16 offset and length in the shown text.
struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const TextRange &) const = default;
};

// How offsets in a text map to positions in the document that shows it. The document holds a
// "\r\n" as one paragraph break, and a line longer than a piece in pieces: the layout of a
// line costs time with its length, all of it before the line is drawn, and in pieces that is
// no more than the cost of as many short lines. A piece ends at a blank, which becomes the
// break (no word is cut, and a wrapped line's pieces look like its rows); only a line without
// blanks gets a break of its own between two characters. Every other character keeps one
// position.
class ShownLayout
{
public:
    static constexpr qsizetype kPieceLength = 4096;

    // The text for the document, and the map from the text's offsets; the text is shared
    // as it stands when nothing needs mapping.
    static ShownLayout of(const QString &text);

    const QString &documentText() const { return m_doc; }
    // The text this layout was made for.
    const QString &source() const { return m_source; }
    qsizetype toDocument(qsizetype offset) const;
    qsizetype fromDocument(qsizetype position) const;
    // No character moves: the document's text may still hold breaks where the text has blanks.
    bool identity() const { return m_at.empty(); }
    // This document goes on where `start`'s, which moves no character, ends with a break.
    bool startsWith(const ShownLayout &start) const;

private:
    QString m_source;
    QString m_doc;
    qsizetype m_length = 0;
    // A change of position after the character at m_at[i]; m_shift[i] is the sum of the
    // changes up to and including it.
    std::vector<qsizetype> m_at;
    std::vector<qsizetype> m_shift;
};

class ReadOnlyText : public QWidget
{
    Q_OBJECT
public:
    struct Props
    {
        QString text;
        qreal fontSize = 12;
        bool wrap = true;
        bool takesFocus = false;
        Attributed attributed;
        // A small find bar of the view's own (Ctrl+F) instead of a find driven by the owner.
        bool useFindBar = true;
        QString query;
        int findStep = 0;
        bool findBackward = false;
        int startLine = 0;
        // The layout of `text` made beforehand, off the main thread: making it for a long text
        // takes a copy of it. Used only when it was made for this very text.
        std::shared_ptr<const ShownLayout> layout;
        // (current counted from 1, total); (0, 0) without matches. Called from the event loop,
        // after the update that found them.
        std::function<void(int, int)> onMatches;
    };

    static constexpr int kMaxMatches = 100000;
    // A text longer than this many characters is put in in two turns (see complete()).
    static constexpr qsizetype kFirstPart = 65536;
    // The rest goes in this many characters at a time (up to the next break), one turn each.
    static constexpr qsizetype kSlice = 262144;
    static constexpr int kMaxMarked = 5000;
    static QColor hitColor();
    static QColor curColor();

    // useFindBar and takesFocus take effect here only.
    explicit ReadOnlyText(const Props &props, QWidget *parent = nullptr);

    // Brings the view in line with props, then runs the find.
    void update(const Props &props);

    QPlainTextEdit *textView() const { return m_edit; }
    // The document holds the whole text, coloured; a long one gets its start at once and the
    // rest a slice at a time in later turns of the event loop (completed() then).
    bool complete() const;
    QLineEdit *findBarField() const { return m_barField; }
    // The characters of the text between two positions of the document (what a copy takes).
    QString textBetween(int documentFrom, int documentTo) const;
    const QList<TextRange> &matches() const { return m_matches; }
    int currentMatch() const { return m_current; }
    // The marks now shown: every hit-coloured range and the current one.
    int hitMarkCount() const;
    std::optional<TextRange> currentMark() const;

    // The non-overlapping case-insensitive occurrences of query in text from `from` on, at most
    // `limit` of them.
    static QList<TextRange> collectMatches(QStringView text, QStringView query, qsizetype from, int limit);

Q_SIGNALS:
    void completed();

protected:
    // Follows a switch between the light and the dark palette.
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyContent(bool attributedForm);
    void updateFind();
    void report();
    void rebuildMarks();
    void reveal(const TextRange &range);
    void setShown(const QString &text);
    bool inDocument(const TextRange &range) const;
    void takeRest();
    void paintColours();
    void paintColoursFrom(QTextBlock from, quint64 generation);
    void takePalette();
    qsizetype visibleStart() const;
    void stepFromBar(bool backward);

    Props m_props;
    QPlainTextEdit *m_edit;
    QWidget *m_bar = nullptr;
    QLineEdit *m_barField = nullptr;
    QLabel *m_barReport = nullptr;
    QString m_shown; // the string the view holds; matches are offsets in it
    ShownLayout m_layout; // how m_shown sits in the document
    CodePreview::Attributed m_colours; // the colour runs in document positions
    bool m_dark = false;
    bool m_painted = false; // the document carries colours
    qsizetype m_pendingFrom = -1; // where the part of the document still to come starts
    quint64 m_generation = 0;     // of the text handed to the document
    quint64 m_colourGeneration = 0;
    bool m_colouring = false; // colours are still being put on, a slice a turn

    // Find state, kept for the life of the view.
    Attributed m_lastAttr;
    bool m_lastAttrSet = false;
    qreal m_lastFont = 0;
    QString m_lastQuery;
    int m_lastStep = 0;
    QList<TextRange> m_matches;
    int m_current = 0;
    bool m_usedStartLine = false;
    QList<int> m_extraHits; // matches past the first marked ones that stepping has passed over
    bool m_hasCurrentMark = false;
};

} // namespace vostrel
