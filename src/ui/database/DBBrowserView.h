#pragma once

// The browser of one database file: a strip of tabs (tables and views, then SQL and Schema)
// above the selected tab's content. The view owns its model; closing it releases every table
// and query model and stops their running statements.

#include "engine/database/DBBrowserModel.h"
#include "ui/database/DBGridView.h"

#include <QHash>
#include <QPlainTextEdit>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace vostrel {

class DBReadOnlyText;
class DBTableContent;

// The SQL tab's editor: plain text, monospaced, no substitutions of any kind.
class SQLEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit SQLEditor(QWidget *parent = nullptr);
    // Replaces the text only when it differs, so that the caret stays where it is.
    void setSQL(const QString &text);

Q_SIGNALS:
    // Ctrl+Return typed in the editor.
    void runRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class DBQueryView : public QWidget
{
    Q_OBJECT

public:
    explicit DBQueryView(DBBrowserModel *browser, QWidget *parent = nullptr);

    SQLEditor *editor() const { return m_editor; }
    DBTableContent *result() const { return m_result; }
    QPushButton *runButton() const { return m_run; }

private:
    void showResult();

    DBBrowserModel *m_browser;
    SQLEditor *m_editor;
    QPushButton *m_run;
    QWidget *m_resultArea;
    QLabel *m_placeholder;
    DBTableContent *m_result = nullptr;
};

class DBBrowserView : public QWidget
{
    Q_OBJECT

public:
    explicit DBBrowserView(const QByteArray &path, QWidget *parent = nullptr);
    ~DBBrowserView() override;

    DBBrowserModel *model() const { return m_model.get(); }
    // The content shown now: a DBTableContent, the DBQueryView or the schema text.
    QWidget *content() const { return m_content; }
    QList<QToolButton *> tabButtons() const { return m_tabButtons; }
    QLabel *errorText() const { return m_errorText; }

private:
    void refresh();
    void rebuildTabs();
    void showSelected();

    std::unique_ptr<DBBrowserModel> m_model;
    QStackedWidget *m_states;
    QWidget *m_loadingPage;
    QWidget *m_errorPage;
    QLabel *m_errorText;
    QWidget *m_readyPage;
    QScrollArea *m_strip;
    QWidget *m_stripRow;
    QHBoxLayout *m_stripLayout;
    QList<QToolButton *> m_tabButtons;
    QWidget *m_contentArea;
    QWidget *m_content = nullptr;
    DBQueryView *m_queryView = nullptr;
    DBReadOnlyText *m_schemaView = nullptr;
    bool m_tabsBuilt = false;
    // Each table's column widths as the user last saw them, kept while the browser is open.
    QHash<QString, DBGridView::KeptWidths> m_widths;
    QString m_shownTable;
};

// The browser as the viewer shows it for a local database file.
QWidget *makeDatabaseBrowser(const QByteArray &nativePath, QWidget *parent = nullptr);

} // namespace vostrel
