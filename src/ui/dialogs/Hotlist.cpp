/*
 * Keeps an editable list of named folders and takes the active pane to the chosen one. The store
 * reads the list once from the settings as a JSON array, holds it in memory and writes it back
 * only in save(). A change goes through setEntries, whose signal leads to storeChanged in the
 * dialog, and that either updates the row fields or rebuilds the rows. Rows, selection and store
 * are matched by entry id, not by position. Typing reaches only the memory, so the dialog calls
 * save() when it adds, removes, reorders, closes or goes.
 */
#include "ui/dialogs/Hotlist.h"

#include "ui/common/SymbolIcon.h"
#include "ui/menus/ClosureMenu.h"
#include "controller/Kestrom.h"
#include "controller/KestromPrivate.h"
#include "engine/panes/PaneModel.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Places.h"
#include "platform/SettingsStore.h"

#include <algorithm>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vostrel {

namespace {

const QString kKey = QString::fromLatin1(HotlistStore::kKey);
const QString kUnreadableKey = QString::fromLatin1(HotlistStore::kUnreadableKey);

// Accepts an object only if id, name and path are all strings and the id parses to a non-null
// UUID. Empty names and paths pass, since a user can leave a field blank. Other members of the
// object are ignored.
std::optional<HotEntry> entryFromJSON(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue path = object.value(QLatin1String("path"));
    if (!id.isString() || !name.isString() || !path.isString())
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(id.toString());
    if (uuid.isNull())
        return std::nullopt;
    return HotEntry { uuid, name.toString(), path.toString() };
}

QJsonObject toJSON(const HotEntry &entry)
{
    QJsonObject object;
    // QUuid::fromString reads ids with or without braces and in either case, so this form loads
    // back to the same id.
    object.insert(QLatin1String("id"), entry.id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(QLatin1String("name"), entry.name);
    object.insert(QLatin1String("path"), entry.path);
    return object;
}

// Whether a stored path text leads goTo back to the pane's location.
bool reopens(const QString &text, const QUrl &location)
{
    // A text that yields no location, or one with another scheme, fails here before any paths are
    // compared.
    const auto parsed = Kestrom::parseLocation(text, location);
    if (!parsed || parsed->scheme() != location.scheme())
        return false;
    // Local locations are compared as cleaned native paths, so two spellings that clean to the
    // same path count as the same folder.
    if (detail::isLocal(location))
        return platform::cleanPath(platform::nativePath(*parsed))
            == platform::cleanPath(platform::nativePath(location));
    // Trailing slashes do not matter: "/srv/data/" and "/srv/data" compare equal, and an empty
    // path equals "/". The size check keeps the root from being cut down to nothing.
    auto path = [](const QUrl &url) {
        QString p = url.path(QUrl::FullyDecoded);
        while (p.size() > 1 && p.endsWith(u'/'))
            p.chop(1);
        return p.isEmpty() ? QStringLiteral("/") : p;
    };
    // A port that is not given reads as -1, so a location with port 22 written out differs from
    // one without a port. The password takes no part in the comparison.
    return parsed->userName() == location.userName() && parsed->host() == location.host()
        && parsed->port() == location.port() && path(*parsed) == path(location);
}

} // namespace

// --- HotlistStore ----------------------------------------------------------------------------

HotlistStore &HotlistStore::shared()
{
    static HotlistStore *store = new HotlistStore(); // lives as long as the process
    return *store;
}

// Loading has three outcomes: no stored value gives the defaults, a value that is not an array
// gives the defaults with the text kept in m_unreadable, and an array gives its readable entries.
// Nothing is written here, whatever the outcome.
HotlistStore::HotlistStore(QObject *parent)
    : QObject(parent)
{
    const auto stored = platform::SettingsStore::shared().stringValue(kKey);
    if (!stored) {
        m_entries = defaults();
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isArray()) {
        // Nothing of it can be read: the defaults stand in, and the value is kept aside.
        m_unreadable = *stored;
        m_entries = defaults();
        // This copy lets save() tell whether the user has changed anything since the defaults were
        // put in.
        m_standIn = m_entries;
        return;
    }
    // One entry that cannot be read is left out of the list, not lost: it is kept aside.
    QJsonArray damaged;
    // With three elements of which one has no path, two become entries and the third goes to
    // damaged. An array whose elements all fail gives an empty list, not the defaults, because
    // m_standIn stays unset on this way.
    for (const QJsonValue &value : document.array()) {
        if (auto entry = entryFromJSON(value))
            m_entries.append(*entry);
        else
            damaged.append(value);
    }
    if (!damaged.isEmpty())
        m_unreadable = QString::fromUtf8(QJsonDocument(damaged).toJson(QJsonDocument::Compact));
}

// Changes the memory only; the caller decides when to save. An equal list emits nothing, so
// listeners run only for real changes.
void HotlistStore::setEntries(const QList<HotEntry> &entries)
{
    if (m_entries == entries)
        return;
    m_entries = entries;
    Q_EMIT entriesChanged();
}

void HotlistStore::save()
{
    platform::SettingsStore &settings = platform::SettingsStore::shared();
    if (m_unreadable) {
        // The defaults are still untouched, so writing them would replace the stored text for no
        // gain. Both values stay as they are, and a later save after an edit still sets the text
        // aside.
        if (m_standIn && m_entries == *m_standIn)
            return;
        // The unreadable text is put under its own key before the main key is overwritten below.
        // Clearing both members then makes this happen once; later saves write only the list.
        settings.setString(kUnreadableKey, *m_unreadable);
        m_unreadable.reset();
        m_standIn.reset();
    }
    QJsonArray array;
    for (const HotEntry &entry : m_entries)
        array.append(toJSON(entry));
    settings.setString(kKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

// Home comes first and is added without a check. Each call creates new ids, so a second call gives
// entries with the same names and paths but other ids.
QList<HotEntry> HotlistStore::defaults()
{
    const QString home = platform::displayPath(platform::nativePath(detail::homeURL()));
    auto entry = [](const QString &name, const QString &path) { return HotEntry { QUuid::createUuid(), name, path }; };
    QList<HotEntry> entries { entry(QStringLiteral("Home"), home) };
    // A home here need not have these folders (a fresh account has none of them): only those
    // that exist are offered, so that no entry leads to an error.
    const auto addFolder = [&](const QString &name, const QByteArray &path) {
        // A missing path and a plain file of that name are both skipped.
        const auto st = platform::status(path);
        if (st && st->isDirectory())
            entries.append(entry(name, platform::displayPath(path)));
    };
    const QByteArray homePath = platform::nativePath(detail::homeURL());
    for (const char *sub : { "Desktop", "Documents", "Downloads" })
        addFolder(QString::fromLatin1(sub), homePath + '/' + sub);
    addFolder(QStringLiteral("Applications"), platform::applicationsFolder());
    return entries;
}

// --- HotlistDialog ---------------------------------------------------------------------------

HotlistDialog::HotlistDialog(Kestrom &kestrom, HotlistStore &store, QWidget *parent)
    : QWidget(parent)
    , m_kestrom(kestrom)
    , m_store(store)
{
    setObjectName(QStringLiteral("hotlistDialog"));
    setFixedWidth(560);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("Directory hotlist"), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.2);
    title->setFont(headline);
    column->addWidget(title);

    m_list = new QListWidget(this);
    m_list->setFixedHeight(230);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Dragging moves a row within the list instead of copying it, so the number of rows and their
    // ids stay the same, which rowsMoved relies on.
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    column->addWidget(m_list);

    auto *buttons = new QHBoxLayout();
    m_add = new QPushButton(QStringLiteral("Add current folder"), this);
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_go = new QPushButton(QStringLiteral("Go"), this);
    m_go->setDefault(true);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    buttons->addWidget(m_go);
    column->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &HotlistDialog::addCurrentFolder);
    connect(m_remove, &QPushButton::clicked, this, &HotlistDialog::removeSelected);
    connect(m_close, &QPushButton::clicked, this, &HotlistDialog::closeDialog);
    connect(m_go, &QPushButton::clicked, this, &HotlistDialog::go);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (!m_rebuilding && item)
            setSelection(QUuid::fromString(item->data(Qt::UserRole).toString()));
    });
    // A drag has reordered the rows: the store takes the new order once the drop is done.
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
        [this] { QTimer::singleShot(0, this, &HotlistDialog::rowsMoved); });
    connect(&m_store, &HotlistStore::entriesChanged, this, &HotlistDialog::storeChanged);

    // The handler is stored in Kestrom and may be called after the dialog is gone. The QPointer is
    // null by then, and the key is reported as not handled.
    QPointer<HotlistDialog> self(this);
    m_kestrom.setDialogKeyHandler([self](QKeyEvent *event) { return self ? self->handleKey(event) : false; });

    rebuild();
    updateButtons();
    setFocusProxy(m_list);
}

HotlistDialog::~HotlistDialog() = default;

// Sets the id and the buttons but not the current row of the list; callers that need the row moved
// do that themselves.
void HotlistDialog::setSelection(const std::optional<QUuid> &id)
{
    m_selection = id;
    updateButtons();
}

void HotlistDialog::updateButtons()
{
    m_remove->setEnabled(m_selection.has_value());
    m_go->setEnabled(m_selection.has_value());
}

// Throws away all rows and creates them again from the store. m_selection is an id and is not
// touched, so the same entry becomes current again even if its position has changed.
void HotlistDialog::rebuild()
{
    // Clearing the list and setting the current item both emit currentItemChanged; the flag keeps
    // those signals from changing m_selection while the rows are incomplete.
    m_rebuilding = true;
    m_list->clear();
    const QFont mono = [] {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(11);
        return font;
    }();
    for (const HotEntry &entry : m_store.entries()) {
        auto *item = new QListWidgetItem(m_list);
        // The id is kept in the default toString() form, with braces, and the other functions
        // compare against that same form. The form written to the settings differs and would not
        // match as text.
        item->setData(Qt::UserRole, entry.id.toString());
        item->setFlags(item->flags() | Qt::ItemIsDragEnabled);

        auto *row = new QWidget();
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 2, 4, 2);
        auto *star = new QLabel(row);
        star->setPixmap(symbolPixmap(QStringLiteral("star.fill"), 14, QColor(Qt::yellow)));
        auto *name = new QLineEdit(entry.name, row);
        name->setObjectName(QStringLiteral("name"));
        name->setPlaceholderText(QStringLiteral("Name"));
        name->setFixedWidth(130);
        auto *path = new QLineEdit(entry.path, row);
        path->setObjectName(QStringLiteral("path"));
        path->setPlaceholderText(QStringLiteral("Path"));
        path->setFont(mono);
        layout->addWidget(star);
        layout->addWidget(name);
        layout->addWidget(path, 1);

        // The edit finds its entry by id, so it still reaches the right one after a drag has
        // changed the order.
        const QUuid id = entry.id;
        // Typing changes the entry in the store at once; it is written with the next save.
        auto edit = [this, id](bool isName, const QString &text) {
            QList<HotEntry> entries = m_store.entries();
            for (HotEntry &e : entries) {
                if (e.id == id)
                    (isName ? e.name : e.path) = text;
            }
            m_store.setEntries(entries);
        };
        // textEdited fires for typing but not for setText, so the updates made in storeChanged do
        // not come back as new edits.
        connect(name, &QLineEdit::textEdited, this, [edit](const QString &text) { edit(true, text); });
        connect(path, &QLineEdit::textEdited, this, [edit](const QString &text) { edit(false, text); });
        for (QLineEdit *field : { name, path }) {
            // eventFilter reads this property to find the row that a focused field belongs to.
            field->setProperty("entryId", id.toString());
            field->installEventFilter(this);
        }
        // The item has no text of its own, so it takes its height from the row widget.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
        if (m_selection == id)
            m_list->setCurrentItem(item);
    }
    m_rebuilding = false;
}

void HotlistDialog::storeChanged()
{
    // Edits of a field keep the rows (and the keyboard in the field); other changes rebuild.
    const QList<HotEntry> &entries = m_store.entries();
    // The rows can stay if the count, the order of ids and the row widgets all match. Adding a
    // fourth entry to three rows fails on the count; a row that has no widget fails too and is
    // built again.
    bool same = entries.size() == m_list->count();
    for (int i = 0; same && i < entries.size(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        same = item->data(Qt::UserRole).toString() == entries[i].id.toString() && m_list->itemWidget(item);
    }
    if (!same) {
        rebuild();
        return;
    }
    for (int i = 0; i < entries.size(); ++i) {
        QWidget *row = m_list->itemWidget(m_list->item(i));
        auto *name = row->findChild<QLineEdit *>(QStringLiteral("name"));
        auto *path = row->findChild<QLineEdit *>(QStringLiteral("path"));
        // setText moves the cursor to the end. The field being typed in already equals the store,
        // so it is skipped and the cursor stays in place.
        if (name->text() != entries[i].name)
            name->setText(entries[i].name);
        if (path->text() != entries[i].path)
            path->setText(entries[i].path);
    }
}

// Reads the order from the rows and carries the entries over by id: a store of A, B, C with rows
// C, A, B becomes C, A, B.
void HotlistDialog::rowsMoved()
{
    QList<HotEntry> ordered;
    const QList<HotEntry> &entries = m_store.entries();
    for (int i = 0; i < m_list->count(); ++i) {
        const QString id = m_list->item(i)->data(Qt::UserRole).toString();
        for (const HotEntry &entry : entries) {
            if (entry.id.toString() == id)
                ordered.append(entry);
        }
    }
    if (ordered.size() != entries.size())
        return; // the rows no longer match the store; it rebuilds them on its next change
    m_store.setEntries(ordered);
    m_store.save();
    // setEntries emits nothing if the drop left the order as it was, so the rows are checked
    // directly; any that have no widget are then rebuilt.
    storeChanged();
}

void HotlistDialog::addCurrentFolder()
{
    PaneModel &pane = m_kestrom.active();
    const QUrl location = pane.currentURL();
    const QString path = pane.displayPath();
    // Only a text that Go turns back into this very location is stored.
    if (!reopens(path, location)) {
        m_kestrom.showToast(detail::isArchive(location)
                ? QStringLiteral("Folders inside an archive cannot be added to the hotlist")
                : QStringLiteral("This folder cannot be added to the hotlist"));
        return;
    }
    // A location without a last component, such as the root, is named "/". Adding the same folder
    // twice gives two entries, each with its own id.
    QString name = QString::fromUtf8(platform::lastComponent(location));
    if (name.isEmpty())
        name = QStringLiteral("/");
    QList<HotEntry> entries = m_store.entries();
    entries.append(HotEntry { QUuid::createUuid(), name, path });
    m_store.setEntries(entries);
    m_store.save();
}

void HotlistDialog::removeSelected()
{
    if (!m_selection)
        return;
    QList<HotEntry> entries = m_store.entries();
    entries.removeIf([this](const HotEntry &entry) { return entry.id == *m_selection; });
    m_store.setEntries(entries);
    m_store.save();
}

// Saving first writes what was typed into the fields. setDialog comes last because the dialog may
// not exist after it.
void HotlistDialog::closeDialog()
{
    m_store.save();
    m_kestrom.setDialog(std::nullopt);
}

void HotlistDialog::go()
{
    if (!m_selection)
        return;
    const QList<HotEntry> &entries = m_store.entries();
    const auto found = std::find_if(
        entries.begin(), entries.end(), [this](const HotEntry &entry) { return entry.id == *m_selection; });
    // The selection is an id and may name an entry that is no longer in the store; nothing happens
    // then and the dialog stays open.
    if (found == entries.end())
        return;
    // The path is copied and Kestrom is taken by reference into locals, because no member may be
    // used once setDialog has run.
    const QString path = found->path;
    Kestrom &k = m_kestrom;
    m_store.save();
    k.setDialog(std::nullopt); // may delete this dialog
    k.goTo(path, k.active());
}

// Reached both through the handler given to Kestrom and from keyPressEvent. Every key counts as
// handled, including those that do nothing here.
bool HotlistDialog::handleKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        closeDialog();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        go();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        // The keyboard may still be with the pane behind the dialog: the arrows walk the list.
        stepSelection(event->key());
        return true;
    default:
        return true; // the dialog is modal: nothing reaches the pane
    }
}

void HotlistDialog::stepSelection(int key)
{
    const int count = m_list->count();
    if (count == 0)
        return;
    // The list can have a current row while nothing is selected. Treating that as -1 makes the
    // first Down land on row 0 instead of stepping past it.
    const int current = m_selection ? m_list->currentRow() : -1;
    int row = current;
    if (key == Qt::Key_Home)
        row = 0;
    else if (key == Qt::Key_End)
        row = count - 1;
    else if (current < 0)
        row = key == Qt::Key_Down ? 0 : count - 1;
    else
        row = std::clamp(current + (key == Qt::Key_Down ? 1 : -1), 0, count - 1);
    // Steps stop at the ends and do not wrap: with five rows, Down on row 4 gives 5, clamped to 4.
    // Without a selection, Down starts at row 0 and Up at row 4.
    m_list->setCurrentRow(row);
    m_list->scrollToItem(m_list->item(row));
    // currentItemChanged does not fire when the row was already current but not selected.
    setSelection(QUuid::fromString(m_list->item(row)->data(Qt::UserRole).toString()));
}

// Takes only these five keys. Others, Home and End among them, go to the base class here, although
// handleKey acts on those two when they come through Kestrom.
void HotlistDialog::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Up
        || key == Qt::Key_Down) {
        handleKey(event);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Making the row current sets the selection through currentItemChanged. The event is only observed
// and passed on, so the field still receives the focus, whether it came by mouse or by Tab.
bool HotlistDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Clicking into a row's field selects the row.
    if (event->type() == QEvent::FocusIn) {
        const QString id = watched->property("entryId").toString();
        for (int i = 0; i < m_list->count(); ++i) {
            if (m_list->item(i)->data(Qt::UserRole).toString() == id)
                m_list->setCurrentRow(i);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Binds the dialog to the shared store, so edits not yet saved are still there when a new dialog
// opens in the same process.
QWidget *createHotlistDialog(Kestrom &kestrom, QWidget *parent)
{
    return new HotlistDialog(kestrom, HotlistStore::shared(), parent);
}

} // namespace vostrel
