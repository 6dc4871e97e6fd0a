#pragma once

// The Multi-Rename Tool: builds new names for a group of local items from a name mask, an
// extension mask, an optional search and replace (plain or regular expression) and a case rule,
// shows every item with its new name and its problem, and renames the changed items at once
// ("Start!"); "Undo last" reverses the last run while the window is open.
//
// With many items the preview is computed off the main thread, the newest edit winning; "Start!"
// always acts on the preview of the fields as they are at that moment.

#include "engine/files/FileItem.h"
#include "engine/tools/MultiRenamePreview.h"

#include <QFutureWatcher>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeView;

namespace vostrel {

class PreviewListModel;

class MultiRenameView : public QWidget
{
    Q_OBJECT
public:
    using Fields = MultiRenamePreview::Fields;
    using Preview = MultiRenamePreview::Preview;

    // Above this many items the preview is computed on the thread pool.
    static constexpr int kBackgroundThreshold = 2000;
    static constexpr int kRegexMatchLimit = MultiRenamePreview::kRegexMatchLimit;

    MultiRenameView(const QList<FileItem> &items, std::function<void()> onDone, QWidget *parent = nullptr);
    ~MultiRenameView() override;

    // The preview's computations (see MultiRenamePreview).
    static QList<Preview> previews(
        const QList<FileItem> &items, const Fields &fields, const std::function<bool()> &stale = {})
    {
        return MultiRenamePreview::previews(items, fields, stale);
    }
    static QString newNameFor(const FileItem &item, qint64 index, const Fields &fields)
    {
        return MultiRenamePreview::newNameFor(item, index, fields);
    }
    static QString replaced(const QString &name, const QString &search, const QString &replace, bool useRegex)
    {
        return MultiRenamePreview::replaced(name, search, replace, useRegex);
    }
    static QList<RenameMoves::Move> movesFor(const QList<FileItem> &items, const QList<Preview> &rows)
    {
        return MultiRenamePreview::movesFor(items, rows);
    }

    // The rows of the fields as they are now.
    QList<Preview> previews() const;
    void run(const QList<Preview> &rows);
    void undo();

    Fields fields() const;
    void setFields(const Fields &fields);
    QString error() const { return m_error; }
    QList<RenameMoves::Move> undoStack() const { return m_undoStack; }
    // The rows shown; they may lag behind the fields while a background computation runs.
    const QList<Preview> &shownRows() const { return m_rows; }
    bool previewCurrent() const { return m_shownGeneration == m_generation->load(); }

    QLineEdit *nameMaskField() const { return m_nameMask; }
    QLineEdit *extMaskField() const { return m_extMask; }
    QLineEdit *searchField() const { return m_search; }
    QLineEdit *replaceField() const { return m_replace; }
    QCheckBox *regexBox() const { return m_regex; }
    QComboBox *caseBox() const { return m_case; }
    QPushButton *startButton() const { return m_startButton; }
    QPushButton *undoButton() const { return m_undoButton; }
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QTreeView *list() const { return m_list; }

    // "Start!" pressed: the preview of the fields as they are now, run when it may.
    void start();

Q_SIGNALS:
    // A new preview is on screen.
    void previewShown();

private:
    void fieldsChanged();
    void show(const QList<Preview> &rows, int generation);
    void finishMoves(const RenameMoves::Outcome &outcome);
    static bool startable(const QList<Preview> &rows);
    // The footer: how many of the items a press of "Start!" renames now.
    static QString summary(const QList<Preview> &rows, qsizetype items);

    QList<FileItem> m_items;
    std::function<void()> m_onDone;
    QString m_error;
    QList<RenameMoves::Move> m_undoStack;
    QList<Preview> m_rows;
    std::shared_ptr<std::atomic<int>> m_generation;
    int m_shownGeneration = -1;
    QFutureWatcher<QList<Preview>> *m_watcher = nullptr;

    QLineEdit *m_nameMask = nullptr;
    QLineEdit *m_extMask = nullptr;
    QLineEdit *m_search = nullptr;
    QLineEdit *m_replace = nullptr;
    QCheckBox *m_regex = nullptr;
    QComboBox *m_case = nullptr;
    QSpinBox *m_start = nullptr;
    QSpinBox *m_step = nullptr;
    QSpinBox *m_digits = nullptr;
    QTreeView *m_list = nullptr;
    PreviewListModel *m_model = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_undoButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_startButton = nullptr;
};

} // namespace vostrel
