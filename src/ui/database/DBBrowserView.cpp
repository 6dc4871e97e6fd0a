/*
 * Shows one database file as a stack of three pages (loading, error, ready), the last with a strip
 * of tabs above the content of the selected one. Control runs through the model: a click, a
 * shortcut or the back button asks it for another tab, and its signals then bring refresh() and
 * showSelected() to redraw. Table views are built anew for each visit, with their column widths
 * carried over, while the query and schema views are made once and then hidden and shown. The tabs
 * have to exist before a selection can be shown.
 */
#include "ui/database/DBBrowserView.h"

#include "ui/database/DBReadOnlyText.h"
#include "ui/database/DBGridView.h"
#include "ui/database/DBTableContent.h"
#include "ui/common/SymbolIcon.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vostrel {

SQLEditor::SQLEditor(QWidget *parent)
    : QPlainTextEdit(parent)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(12);
    setFont(f);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The Tab key types a tab into the query instead of moving the focus to the next widget.
    setTabChangesFocus(false);
    document()->setDocumentMargin(5);
}

void SQLEditor::setSQL(const QString &text)
{
    // This comparison also ends the round trip with the model: typing stores the text there, and a
    // change signal coming back with the same text leaves the editor alone. setPlainText would
    // also clear the undo history.
    if (toPlainText() != text)
        setPlainText(text);
}

void SQLEditor::keyPressEvent(QKeyEvent *event)
{
    // The keypad's Enter carries KeypadModifier, which is masked out so that it counts like the
    // main key. The rest must be Ctrl alone: Ctrl+Shift+Return goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        Q_EMIT runRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Builds the editor, the run bar and the result area from top to bottom. The query text lives in
// the browser model, so it is read from there at the start and written back at each edit. The
// closing showResult() picks up a result the model may already hold.
DBQueryView::DBQueryView(DBBrowserModel *browser, QWidget *parent)
    : QWidget(parent)
    , m_browser(browser)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_editor = new SQLEditor(this);
    m_editor->setFixedHeight(90);
    m_editor->setSQL(browser->querySQL());
    layout->addWidget(m_editor);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(10, 5, 10, 5);
    m_run = new QPushButton(QStringLiteral("Run  Ctrl+\u21B5"), this);
    bar->addWidget(m_run);
    auto *note = new QLabel(QStringLiteral("Read-only: only SELECT / WITH queries run, results are paged like a table."), this);
    QFont caption = note->font();
    // The note is one point smaller than the normal font but at least 8. A font sized in pixels
    // reports -1 points, which also ends at 8.
    caption.setPointSizeF(std::max(8.0, caption.pointSizeF() - 1));
    note->setFont(caption);
    note->setForegroundRole(QPalette::PlaceholderText);
    bar->addWidget(note);
    bar->addStretch(1);
    layout->addLayout(bar);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    m_resultArea = new QWidget(this);
    auto *area = new QVBoxLayout(m_resultArea);
    area->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QLabel(QStringLiteral("Write a query and press Ctrl+\u21B5"), m_resultArea);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    area->addWidget(m_placeholder);
    layout->addWidget(m_resultArea, 1);

    // Connected after the first setSQL above, so that filling the editor does not write the text
    // back to the model.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_browser->setQuerySQL(m_editor->toPlainText()); });
    connect(m_run, &QPushButton::clicked, m_browser, &DBBrowserModel::runQuery);
    connect(m_editor, &SQLEditor::runRequested, m_browser, &DBBrowserModel::runQuery);
    // The editor catches the keys in its own handler; these shortcuts cover the focus being
    // elsewhere in the view, such as in the result grid. Return and Enter are different keys to
    // Qt, so each needs a shortcut.
    for (auto key : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, m_browser, &DBBrowserModel::runQuery);
    }
    connect(m_browser, &DBBrowserModel::queryModelChanged, this, &DBQueryView::showResult);
    connect(m_browser, &DBBrowserModel::changed, this, [this] { m_editor->setSQL(m_browser->querySQL()); });
    showResult();
}

// Replaces the result view by one for the model's current query model, or brings back the hint
// when there is none. The old view is deleted at once, so this must not be reached from a signal
// of that view itself.
void DBQueryView::showResult()
{
    delete m_result;
    m_result = nullptr;
    if (DBTableModel *model = m_browser->queryModel()) {
        // The empty function takes the place of the back action, which a query result does not
        // have.
        m_result = new DBTableContent(model, {}, m_resultArea);
        m_resultArea->layout()->addWidget(m_result);
    }
    m_placeholder->setVisible(!m_result);
}

// Builds all three pages up front and then lets refresh() pick one. The closing call is needed
// because the model exists before its signals are connected, so a state it already has would
// otherwise go unseen.
DBBrowserView::DBBrowserView(const QByteArray &path, QWidget *parent)
    : QWidget(parent)
    , m_model(std::make_unique<DBBrowserModel>(path))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    layout->addWidget(m_states);

    m_loadingPage = new QWidget(this);
    auto *loading = new QVBoxLayout(m_loadingPage);
    auto *spinner = new QProgressBar(m_loadingPage);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    loading->addWidget(spinner, 0, Qt::AlignCenter);
    m_states->addWidget(m_loadingPage);

    m_errorPage = new QWidget(this);
    auto *error = new QVBoxLayout(m_errorPage);
    error->setSpacing(8);
    error->addStretch(1);
    auto *symbol = new QLabel(m_errorPage);
    symbol->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 40, QColor(255, 149, 0)));
    symbol->setAlignment(Qt::AlignCenter);
    error->addWidget(symbol);
    auto *headline = new QLabel(QStringLiteral("Cannot open database"), m_errorPage);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    headline->setAlignment(Qt::AlignCenter);
    error->addWidget(headline);
    m_errorText = new QLabel(m_errorPage);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setForegroundRole(QPalette::PlaceholderText);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorText->setWordWrap(true);
    error->addWidget(m_errorText);
    error->addStretch(1);
    m_states->addWidget(m_errorPage);

    m_readyPage = new QWidget(this);
    auto *ready = new QVBoxLayout(m_readyPage);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(0);
    m_strip = new QScrollArea(m_readyPage);
    // With both scroll bars off, a strip wider than the window is moved by showSelected(), which
    // scrolls the chosen tab into view.
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setWidgetResizable(true);
    m_stripRow = new QWidget(m_strip);
    m_stripLayout = new QHBoxLayout(m_stripRow);
    m_stripLayout->setContentsMargins(8, 5, 8, 5);
    m_stripLayout->setSpacing(2);
    m_strip->setWidget(m_stripRow);
    ready->addWidget(m_strip);
    auto *line = new QFrame(m_readyPage);
    line->setFrameShape(QFrame::HLine);
    ready->addWidget(line);
    m_contentArea = new QWidget(m_readyPage);
    auto *area = new QVBoxLayout(m_contentArea);
    area->setContentsMargins(0, 0, 0, 0);
    ready->addWidget(m_contentArea, 1);
    m_states->addWidget(m_readyPage);

    // Alt+Left/Right step files in the viewer, so tabs step with Ctrl+PageUp/PageDown.
    auto *prev = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this);
    auto *next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this);
    prev->setContext(Qt::WidgetWithChildrenShortcut);
    next->setContext(Qt::WidgetWithChildrenShortcut);
    connect(prev, &QShortcut::activated, this, [this] { m_model->step(-1); });
    connect(next, &QShortcut::activated, this, [this] { m_model->step(+1); });

    connect(m_model.get(), &DBBrowserModel::changed, this, &DBBrowserView::refresh);
    connect(m_model.get(), &DBBrowserModel::selectedChanged, this, &DBBrowserView::showSelected);
    refresh();
}

// Members are destroyed before the QWidget base class deletes its child widgets. Without the
// explicit delete, the model would therefore be gone while the grids still pointed to it.
DBBrowserView::~DBBrowserView()
{
    // The views go before the models they show.
    delete m_states;
    m_states = nullptr;
}

// Chooses the page from the model's state. An error wins over loading, and the ready page comes
// when there is neither. The first time it is reached, the tabs are built and the selection shown;
// later changes leave both alone and update just the back button.
void DBBrowserView::refresh()
{
    if (m_model->error()) {
        m_errorText->setText(*m_model->error());
        m_states->setCurrentWidget(m_errorPage);
        return;
    }
    if (m_model->loading()) {
        m_states->setCurrentWidget(m_loadingPage);
        return;
    }
    m_states->setCurrentWidget(m_readyPage);
    if (!m_tabsBuilt) {
        rebuildTabs();
        showSelected();
    } else if (m_content && m_model->selected().kind == DBBrowserModel::Tab::Kind::Object) {
        // The back button follows the back stack.
        if (auto *table = qobject_cast<DBTableContent *>(m_content))
            table->backButton()->setVisible(m_model->canGoBack());
    }
}

// Fills the strip with a button for each table and view, then a separator, SQL and Schema. It
// appends without clearing the strip, so a second call would double the tabs; m_tabsBuilt keeps
// refresh() from making one.
void DBBrowserView::rebuildTabs()
{
    m_tabsBuilt = true;
    auto add = [&](const DBBrowserModel::Tab &tab, const QString &title, const QString &icon) {
        auto *b = new QToolButton(m_stripRow);
        b->setText(title);
        b->setIcon(symbolIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setAutoRaise(true);
        // The tab is captured by value, since the reference passed in ends with this call while
        // the button lives on.
        connect(b, &QToolButton::clicked, this, [this, tab] { m_model->setSelected(tab); });
        // Kind and name together identify the tab. showSelected() compares both, so a table named
        // "SQL" is not mistaken for the SQL tab.
        b->setProperty("tabKind", int(tab.kind));
        b->setProperty("tabName", tab.name);
        m_stripLayout->addWidget(b);
        m_tabButtons.append(b);
    };
    for (const auto &o : m_model->objects())
        add(DBBrowserModel::Tab::object(o.name), o.name, o.isView ? QStringLiteral("eye") : QStringLiteral("tablecells"));
    auto *sep = new QFrame(m_stripRow);
    sep->setFrameShape(QFrame::VLine);
    sep->setFixedHeight(14);
    sep->setContentsMargins(4, 0, 4, 0);
    m_stripLayout->addWidget(sep);
    add(DBBrowserModel::Tab::sql(), QStringLiteral("SQL"), QStringLiteral("terminal"));
    add(DBBrowserModel::Tab::schema(), QStringLiteral("Schema"), QStringLiteral("doc.text"));
    m_stripLayout->addStretch(1);
}

// Marks the selected tab and swaps the content below it. The outgoing view is hidden first, then a
// table view has its widths saved and is scheduled for deletion, and last the new view is made or
// fetched and shown.
void DBBrowserView::showSelected()
{
    // The selection can change before the tabs exist; refresh() calls this again once they do.
    if (!m_tabsBuilt)
        return;
    const auto sel = m_model->selected();
    for (auto *b : m_tabButtons) {
        const bool on = b->property("tabKind").toInt() == int(sel.kind) && b->property("tabName").toString() == sel.name;
        b->setChecked(on);
        QFont f = b->font();
        f.setBold(on);
        b->setFont(f);
        // A margin of half the strip's width brings the tab towards the middle, so that its
        // neighbours on both sides can be seen and clicked.
        if (on)
            m_strip->ensureWidgetVisible(b, m_strip->width() / 2, 0);
    }
    auto *area = m_contentArea->layout();
    // A table's view may be the sender of this change (its Back button): it goes later.
    if (m_content)
        m_content->hide();
    // The cast gives null for the query and schema views, which stay alive for the next visit. The
    // widths are filed under the table being left, so this has to run before m_shownTable takes
    // the new name.
    if (auto *table = qobject_cast<DBTableContent *>(m_content)) {
        m_widths.insert(m_shownTable, table->grid()->columnWidths());
        table->deleteLater();
    }
    m_content = nullptr;
    switch (sel.kind) {
    case DBBrowserModel::Tab::Kind::Object: {
        DBTableModel *model = m_model->model(sel.name);
        auto *table = new DBTableContent(model, [this] { m_model->goBack(); }, m_contentArea);
        table->backButton()->setVisible(m_model->canGoBack());
        // A table not visited before has no entry and gets its widths from its contents instead.
        if (const auto kept = m_widths.constFind(sel.name); kept != m_widths.constEnd())
            table->grid()->restoreWidths(*kept);
        m_shownTable = sel.name;
        m_content = table;
        area->addWidget(table);
        break;
    }
    case DBBrowserModel::Tab::Kind::Sql:
        if (!m_queryView) {
            m_queryView = new DBQueryView(m_model.get(), m_contentArea);
            area->addWidget(m_queryView);
        }
        m_content = m_queryView;
        break;
    case DBBrowserModel::Tab::Kind::Schema:
        if (!m_schemaView) {
            m_schemaView = new DBReadOnlyText(12, false, true, m_contentArea);
            area->addWidget(m_schemaView);
        }
        // Set at each visit, so the kept view shows the schema text the model has now.
        m_schemaView->setShownText(m_model->schemaText());
        m_content = m_schemaView;
        break;
    }
    // A kept view was hidden when its tab was left, so adding it to the layout once is not enough
    // to bring it back.
    m_content->show();
}

QWidget *makeDatabaseBrowser(const QByteArray &nativePath, QWidget *parent)
{
    return new DBBrowserView(nativePath, parent);
}

} // namespace vostrel
