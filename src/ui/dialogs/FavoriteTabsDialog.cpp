/*
 * Shows the saved tab sets of a store as a list and turns buttons, keys and double clicks into
 * store calls. The dialog holds only the id of the selected set; the rows are rebuilt from the
 * store on each setsChanged signal. A picked row goes through select into m_selection, and
 * refreshButtons derives from that and the name field what is enabled. Loading must copy the set
 * and close the dialog before it touches the panes, because closing may destroy the dialog.
 */
#include "ui/dialogs/FavoriteTabsDialog.h"

#include "ui/common/DialogLook.h"
#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/TabSet.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// Rows carry the set's id rather than relying on their position, so an action finds its set even
// after the list has been rebuilt.
constexpr int kIdRole = Qt::UserRole + 1;

QWidget *rowView(const TabSet &set, QWidget *parent)
{
    auto *row = new QWidget(parent);
    // Clicks go through to the list: the whole row area selects and opens.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(6, 2, 6, 2);
    auto *icon = new QLabel(row);
    // The folder icon is the fallback for themes that lack the first one.
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("view-list-details"), QIcon::fromTheme(QStringLiteral("folder")))
                        .pixmap(16, 16));
    line->addWidget(icon);
    auto *name = look::label(set.name, QApplication::font(), row);
    name->setObjectName(QStringLiteral("name"));
    line->addWidget(name);
    line->addStretch(1);
    // Three tabs on the left and two on the right give "3 | 2 tabs".
    auto *counts = look::label(
        QStringLiteral("%1 | %2 tabs").arg(set.left.size()).arg(set.right.size()), look::caption(), row, true);
    counts->setObjectName(QStringLiteral("counts"));
    line->addWidget(counts);
    return row;
}

} // namespace

FavoriteTabsDialog::FavoriteTabsDialog(Kestrom &cmd, TabSetStore &store, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_store(store)
{
    setFixedWidth(460);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(12);
    outer->addWidget(look::label(QStringLiteral("Favorite tabs"), look::headline(), this));
    outer->addWidget(look::label(QStringLiteral("A saved set remembers the tabs of both panels (folders and locks)."),
        look::caption(), this, true));

    m_list = new QListWidget(this);
    m_list->setFixedHeight(170);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    outer->addWidget(m_list);

    auto *saveRow = new QHBoxLayout;
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Name for the current tabs"));
    m_save = new QPushButton(QStringLiteral("Save current"), this);
    saveRow->addWidget(m_name, 1);
    saveRow->addWidget(m_save);
    outer->addLayout(saveRow);

    auto *buttons = new QHBoxLayout;
    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_load = new QPushButton(QStringLiteral("Load"), this);
    m_load->setDefault(true);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    buttons->addWidget(m_load);
    outer->addLayout(buttons);

    // An empty selection is ignored, so m_selection changes here only when a row is picked.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem *> picked = m_list->selectedItems();
        if (!picked.isEmpty())
            select(picked.first()->data(kIdRole).toUuid());
    });
    // Takes the id from the clicked row itself and does not depend on m_selection.
    connect(m_list, &QListWidget::itemDoubleClicked, this,
        [this](QListWidgetItem *item) { loadSet(item->data(kIdRole).toUuid()); });
    connect(m_name, &QLineEdit::textChanged, this, &FavoriteTabsDialog::refreshButtons);
    connect(m_save, &QPushButton::clicked, this, &FavoriteTabsDialog::saveCurrent);
    connect(m_delete, &QPushButton::clicked, this, &FavoriteTabsDialog::deleteSelected);
    connect(m_close, &QPushButton::clicked, this, &FavoriteTabsDialog::dismiss);
    connect(m_load, &QPushButton::clicked, this, &FavoriteTabsDialog::loadSelected);
    // Saving and deleting do not add or remove rows themselves; they rely on this signal to redraw
    // the list.
    connect(&m_store, &TabSetStore::setsChanged, this, &FavoriteTabsDialog::rebuild);

    // Escape answers Close and Return answers Load, wherever the keyboard is in the dialog.
    const auto onKey = [this](Qt::Key key, void (FavoriteTabsDialog::*action)()) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        // The default context would claim Escape and Return for the whole main window, since the
        // dialog is only a child widget in it.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    onKey(Qt::Key_Escape, &FavoriteTabsDialog::dismiss);
    onKey(Qt::Key_Return, &FavoriteTabsDialog::loadSelected);
    onKey(Qt::Key_Enter, &FavoriteTabsDialog::loadSelected);

    rebuild();
}

void FavoriteTabsDialog::rebuild()
{
    // Clearing and reselecting would emit itemSelectionChanged and call select while the rows are
    // half built.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (const TabSet &set : m_store.sets()) {
        auto *item = new QListWidgetItem(m_list);
        item->setData(kIdRole, set.id);
        QWidget *row = rowView(set, m_list);
        // A list item does not take its height from the widget placed on it, so the hint is copied
        // over.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
        // The selection is carried across the rebuild by id. If no row matches, m_selection is
        // still left as it is.
        if (m_selection && *m_selection == set.id)
            item->setSelected(true);
    }
    refreshButtons();
}

void FavoriteTabsDialog::select(const std::optional<QUuid> &id)
{
    m_selection = id;
    // Without the blocker setSelected would signal back into this method. An empty id deselects
    // every row.
    const QSignalBlocker blocker(m_list);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        item->setSelected(id && item->data(kIdRole).toUuid() == *id);
    }
    refreshButtons();
}

void FavoriteTabsDialog::refreshButtons()
{
    // A name of blanks alone counts as empty.
    m_save->setEnabled(!detail::trimBlanks(m_name->text()).isEmpty());
    m_delete->setEnabled(m_selection.has_value());
    m_load->setEnabled(m_selection.has_value());
}

void FavoriteTabsDialog::saveCurrent()
{
    // Trimmed and tested again because the method is public and can be called without going
    // through the button.
    const QString name = detail::trimBlanks(m_name->text());
    if (name.isEmpty())
        return;
    m_store.saveCurrent(name, m_cmd.left(), m_cmd.right());
    // Emits textChanged, which disables the save button again through refreshButtons.
    m_name->clear();
}

void FavoriteTabsDialog::deleteSelected()
{
    if (!m_selection)
        return;
    // If the store signals during this call, the rebuild still sees the old id, which then matches
    // no row. The selection is cleared afterwards.
    m_store.remove(*m_selection);
    select(std::nullopt);
}

void FavoriteTabsDialog::dismiss()
{
    // Closing goes through the controller's current dialog, not through this widget, so both agree
    // that nothing is open.
    m_cmd.setDialog(std::nullopt);
}

void FavoriteTabsDialog::loadSelected()
{
    // The Return and Enter shortcuts arrive here even while the load button is disabled, hence the
    // test.
    if (m_selection)
        loadSet(*m_selection);
}

void FavoriteTabsDialog::loadSet(const QUuid &id)
{
    const QList<TabSet> &sets = m_store.sets();
    const auto found = std::find_if(sets.begin(), sets.end(), [&](const TabSet &s) { return s.id == id; });
    // The selected id can outlive its set. In that case nothing is loaded and the dialog stays
    // open.
    if (found == sets.end())
        return;
    // A copy, so that later changes to the store's list cannot invalidate what is being loaded.
    const TabSet set = *found;
    // Closing first: the dialog's view may go away with it.
    Kestrom &cmd = m_cmd;
    // After setDialog neither a member nor the id parameter is used: the id may be a reference to
    // m_selection.
    TabSetStore &store = m_store;
    cmd.setDialog(std::nullopt);
    store.load(set, cmd.left(), cmd.right());
}

void FavoriteTabsDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // With no saved sets there is nothing to load, so typing starts in the name field. The
    // router's later takeFocus finds the focus inside the dialog and keeps this choice.
    if (m_list->count() > 0)
        m_list->setFocus(Qt::OtherFocusReason);
    else
        m_name->setFocus(Qt::OtherFocusReason);
}

QWidget *createFavoriteTabsDialog(Kestrom &cmd, QWidget *parent)
{
    return new FavoriteTabsDialog(cmd, TabSetStore::shared(), parent);
}

} // namespace vostrel
