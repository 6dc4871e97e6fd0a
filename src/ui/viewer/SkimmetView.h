#pragma once

// The viewer window's content: one file of a list at a time, in one of six modes. A tool row
// (previous/next file, name, position, loading badge, notice, find field, mode switch and the
// text controls) sits over the content of the current mode. Loading a file fetches a remote
// item through the remote cache, analyses it off the main thread and picks the first mode; a
// load that a newer one overtook is dropped. All state lives on the main thread.

#include "engine/database/DumpKind.h"
#include "engine/files/FileItem.h"
#include "ui/viewer/ReadOnlyText.h"
#include "engine/render/SkimmetAnalysis.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace vostrel {

class PlistNode;

enum class SkimmetMode { text, hex, preview, database, table, tree };

// "Text", "Hex", "Preview", "Database", "Table", "Tree": also the titles of the mode switch.
QString toString(SkimmetMode mode);
// Exactly one of those six texts (case-sensitive); nothing for any other.
std::optional<SkimmetMode> skimmetModeFromString(const QString &text);

struct MatchInfo
{
    int current = 0;
    int total = 0;
    bool operator==(const MatchInfo &) const = default;
};

class SkimmetView : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kCsvTableLimit = 104857600;
    static constexpr qint64 kDumpTableLimit = 20971520;
    static constexpr qint64 kColorLimit = 6291456;
    static constexpr qreal kMinFont = 8;
    static constexpr qreal kMaxFont = 32;

    // items must not be empty for anything to show; index is clamped into the list.
    SkimmetView(QList<FileItem> items, int index, QString query, int startLine, QWidget *parent = nullptr);

    static SkimmetLoad analyze(const QUrl &url, bool wantHex) { return skimmet::analyze(url, wantHex); }
    static QString hexDump(QByteArrayView bytes) { return skimmet::hexDump(bytes); }

    // Loads the current file; started by the view itself when it is built and on every step.
    QCoro::Task<void> load();
    QList<SkimmetMode> availableModes() const;
    QString shownText() const;
    bool searchable() const;
    void step(int delta);
    // Colours the shown text in the background; the newest run wins.
    void rebuildColors();

    // What the tool row's controls do.
    void setMode(SkimmetMode mode);
    void setBeautify(bool on);
    void setWrap(bool on);
    void setFontSize(qreal size);
    void setQuery(const QString &query);
    void findStepOnce(bool backward);

    // State, read by the window's tests and the benchmark.
    const QList<FileItem> &items() const { return m_items; }
    int index() const { return m_index; }
    SkimmetMode mode() const { return m_mode; }
    const QString &text() const { return m_text; }
    const std::optional<QString> &pretty() const { return m_pretty; }
    const Attributed &attributed() const { return m_attributed; }
    const QString &hex() const { return m_hex; }
    const std::optional<QUrl> &localURL() const { return m_localURL; }
    const QString &note() const { return m_note; }
    bool wrap() const { return m_wrap; }
    bool beautify() const { return m_beautify; }
    qreal fontSize() const { return m_fontSize; }
    bool loading() const { return m_loading; }
    bool isDB() const { return m_isDB; }
    std::optional<DumpKind> tabular() const { return m_tabular; }
    bool isMsg() const { return m_isMsg; }
    const std::shared_ptr<const PlistNode> &plist() const { return m_plist; }
    const QString &query() const { return m_query; }
    MatchInfo matchInfo() const { return m_matchInfo; }
    int startLine() const { return m_startLine; }

    // The notice as the tool row shows it: none in table mode, whose table holds every row.
    QString shownNote() const;
    // The find report as the find field shows it ("3/17", "no matches"), saying where the
    // searched window of a longer file ends.
    QString findReport() const;
    // The content of the current mode, and its identity (mode prefix and file URL).
    QWidget *content() const { return m_content; }
    const QString &contentIdentity() const { return m_contentId; }
    ReadOnlyText *textView() const;
    QLineEdit *findField() const { return m_findField; }
    QWidget *modeSwitch() const { return m_modeBox; }

Q_SIGNALS:
    // A load has set the state from its file (also when the file cannot be opened).
    void loaded();
    // A colouring run has stored its result, or found that the text is not to be coloured.
    void colored();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Window (SkimmetWindow.cpp).
    void buildToolRow(QVBoxLayout *layout);
    // One line for the tool row while it fits the width, else two.
    void fitToolRow();
    void buildShortcuts();
    void sync();
    void syncModeSwitch();
    void syncFindReport();
    void syncContent();
    QString identityFor() const;
    QWidget *makeContent();
    ReadOnlyText::Props textProps() const;

    // The text alone, in text mode, with nothing of another file's other forms.
    void showPlainText(QString text);
    QCoro::Task<void> colorize(int token, QString text, QString ext, QString name, bool markup);
    void startLoad();

    QList<FileItem> m_items;
    int m_index = 0;
    SkimmetMode m_mode = SkimmetMode::text;
    QString m_text;
    std::optional<QString> m_pretty;
    // Their layouts for the text view, made with the analysis.
    std::shared_ptr<const ShownLayout> m_textLayout;
    std::shared_ptr<const ShownLayout> m_prettyLayout;
    Attributed m_attributed;
    QString m_hex;
    std::optional<QUrl> m_localURL;
    QString m_note;
    bool m_wrap = true;
    bool m_beautify = true;
    qreal m_fontSize = 12;
    bool m_loading = false;
    bool m_isDB = false;
    std::optional<DumpKind> m_tabular;
    bool m_isMsg = false;
    std::shared_ptr<const PlistNode> m_plist;
    QString m_query;
    int m_findStep = 0;
    bool m_findBackward = false;
    MatchInfo m_matchInfo;
    int m_colorToken = 0;
    int m_startLine = 0;
    quint64 m_loadGeneration = 0;
    bool m_truncatedNote = false; // the notice is the truncation notice
    bool m_firstLook = false; // loading, with the start of a long text shown meanwhile
    // The text (or the hex dump) holds only the start of the file: find says so.
    bool m_textCut = false;
    bool m_hexCut = false;

    // Tool row.
    QWidget *m_toolLeft = nullptr;
    QWidget *m_controls = nullptr;
    QHBoxLayout *m_firstRow = nullptr;
    QHBoxLayout *m_secondRow = nullptr;
    QToolButton *m_prev = nullptr;
    QToolButton *m_next = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_position = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_noteLabel = nullptr;
    QFrame *m_findBox = nullptr;
    QLineEdit *m_findField = nullptr;
    QLabel *m_findReport = nullptr;
    QToolButton *m_prevMatch = nullptr;
    QToolButton *m_nextMatch = nullptr;
    QToolButton *m_clearFind = nullptr;
    QWidget *m_modeBox = nullptr;
    QHBoxLayout *m_modeLayout = nullptr;
    QButtonGroup *m_modeGroup = nullptr;
    QList<SkimmetMode> m_shownModes;
    QCheckBox *m_beautifyBox = nullptr;
    QCheckBox *m_wrapBox = nullptr;
    QToolButton *m_smaller = nullptr;
    QToolButton *m_larger = nullptr;
    QProgressBar *m_busyLine = nullptr;
    QFrame *m_divider = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QWidget *m_content = nullptr;
    QString m_contentId;
};

} // namespace vostrel
