/*
 * Builds the dialogs for copying or moving, deleting, selecting by pattern and showing properties.
 * Each lays out its widgets in a column of fixed width and acts through the controller or the
 * active pane. Closing a dialog can destroy it, so confirming code takes copies of what it needs
 * before dismissing. Pattern matches and folder sizes are awaited in coroutines that hold a
 * QPointer to the dialog or pane they report to, since it may be gone when the answer arrives.
 */
#include "ui/dialogs/FileDialogs.h"

#include "engine/files/AppSettings.h"
#include "engine/files/Fmt.h"
#include "ui/panes/IconCache.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VFS.h"
#include "platform/FileCreation.h"
#include "platform/FileSystem.h"
#include "platform/EntryOwner.h"
#include "platform/InodeAttributes.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "ui/dialogs/DialogKit.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace vostrel {

namespace {

constexpr int kPadding = 18;
// The copy and move dialog lists at most this many names before it ends with an ellipsis.
constexpr int kNamesShown = 6;

QVBoxLayout *fileDialogColumn(QWidget *dialog, int width)
{
    // A fixed width settles where labels wrap, so only the height varies with the text.
    dialog->setFixedWidth(width);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(12);
    return column;
}

QLabel *secondaryLabel(const QString &text, qreal pointSize, QWidget *parent)
{
    QLabel *label = dialogkit::plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    // A palette role instead of a set colour, so the label follows a change of theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

QFont monospaced(qreal pointSize)
{
    QFont font(QStringLiteral("monospace"));
    // If no family of this name is installed, the hint makes Qt look for another fixed-pitch font.
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace

// --- CopyMoveDialog -------------------------------------------------------------------------

CopyMoveDialog::CopyMoveDialog(Kestrom &cmd, CopyMoveRequest req, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_req(std::move(req))
{
    auto *column = fileDialogColumn(this, 520);
    m_heading = dialogkit::plainLabel(headingText(m_req), this);
    m_heading->setFont(dialogkit::headlineFont());
    m_heading->setWordWrap(true);
    column->addWidget(m_heading);

    m_field = new QLineEdit(this);
    m_field->setFont(monospaced(12));
    // The field shows the singleLine form of the destination. go() hands the edited text and the
    // original to restoringLineBreaks, so m_req.dest must stay unchanged while the dialog is open.
    m_field->setText(singleLine(m_req.dest));
    column->addWidget(m_field);
    QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { go(); });

    // A single item is already named in the heading.
    if (m_req.items.size() >= 2) {
        QLabel *names = secondaryLabel(namesLine(m_req.items), 11, this);
        // Room for two lines and 2 pixels more: with a line spacing of 16 the limit is 34. Longer
        // text is cut off.
        names->setMaximumHeight(names->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(names);
    }
    column->addWidget(secondaryLabel(
        QStringLiteral("Tip: for a single item, a destination without trailing \u201C/\u201D renames the copy. SFTP: sftp://user@host/path/"),
        10, this));

    m_buttons = new DialogButtons(m_req.kind == TransferKind::copy ? QStringLiteral("Copy") : QStringLiteral("Move"),
                                  [this] { go(); }, this);
    column->addWidget(m_buttons);
    // firstField tries the focus proxy first, so the router starts the keyboard in the destination
    // field.
    setFocusProxy(m_field);
}

QString CopyMoveDialog::heading() const
{
    return m_heading->text();
}

QString CopyMoveDialog::headingText(const CopyMoveRequest &req)
{
    const QString verb = req.kind == TransferKind::copy ? QStringLiteral("Copy") : QStringLiteral("Move");
    // One item a.txt gives: Copy “a.txt” to: and three items give: Copy 3 items to: An empty list
    // takes the second form with 0.
    if (req.items.size() == 1)
        return verb + QStringLiteral(" \u201C") + singleLine(req.items.first().fileName()) + QStringLiteral("\u201D to:");
    return verb + u' ' + QString::number(req.items.size()) + QStringLiteral(" items to:");
}

QString CopyMoveDialog::namesLine(const QList<FileItem> &items)
{
    if (items.size() < 2)
        return {};
    QStringList names;
    // mid() stops at the end of the list, so fewer names are fine. Six items give six names and no
    // ellipsis; seven give the first six and then the ellipsis.
    for (const FileItem &item : items.mid(0, kNamesShown))
        names.append(singleLine(item.fileName()));
    QString line = names.join(QStringLiteral(", "));
    if (items.size() > kNamesShown)
        line += QStringLiteral(", \u2026");
    return line;
}

void CopyMoveDialog::go()
{
    // Copied out first: closing the dialog deletes this view.
    const QString text = restoringLineBreaks(m_field->text(), m_req.dest);
    const CopyMoveRequest req = m_req;
    Kestrom *cmd = &m_cmd;
    DialogButtons::dismiss();
    // The operation starts on a later pass of the event loop, once this handler has returned. The
    // controller is the timer's context, so the call is dropped if the controller is destroyed
    // first.
    QTimer::singleShot(0, cmd, [cmd, req, text] { cmd->executeCopyMove(req, text); });
}

void CopyMoveDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // Show events also come when the card or window is shown again. Only the first moves the
    // focus, so later ones leave the user's place alone.
    m_shownOnce = true;
    m_field->setFocus(Qt::OtherFocusReason);
}

// --- DeleteDialog ---------------------------------------------------------------------------

DeleteDialog::DeleteDialog(Kestrom &cmd, QList<FileItem> items, bool permanent, QWidget *parent)
    : QWidget(parent)
    , m_toTrash(!permanent && AppSettings::shared().useTrash() && !items.isEmpty()
                && items.first().url().scheme() == QLatin1String("file"))
    , m_items(std::move(items))
{
    // m_toTrash needs the trash setting, a request that is not permanent, and a first item that is
    // local; that item's scheme stands for the whole list. An sftp item therefore gets the
    // permanent wording even when permanent is false.
    auto *column = fileDialogColumn(this, 460);
    QLabel *headText = nullptr;
    column->addWidget(dialogkit::symbolHeadline(m_toTrash ? QStringLiteral("trash") : QStringLiteral("trash.slash"),
                                                m_toTrash ? QStringLiteral("Move to Trash") : QStringLiteral("Delete permanently"),
                                                this, &headText));
    if (!m_toTrash && headText) {
        QPalette palette = headText->palette();
        palette.setColor(QPalette::WindowText, QColor(Qt::red));
        headText->setPalette(palette);
    }

    m_question = dialogkit::plainLabel(question(), this);
    m_question->setWordWrap(true);
    column->addWidget(m_question);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // A long list scrolls within this height instead of pushing the buttons down.
    scroll->setMaximumHeight(160);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(2);
    const QStringList names = rows();
    for (qsizetype i = 0; i < names.size(); ++i) {
        QLabel *row = dialogkit::plainLabel(names[i], list);
        // rows() returns up to kRowsShown names and then at most one summary line, so an index of
        // kRowsShown or more is the summary and is dimmed.
        if (i < kRowsShown) {
            row->setFont(monospaced(12));
        } else {
            row->setForegroundRole(QPalette::PlaceholderText);
        }
        listColumn->addWidget(row);
    }
    // Keeps a few rows together at the top when the scroll area is taller than they are.
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);

    if (!m_toTrash) {
        QLabel *warning = dialogkit::plainLabel(QStringLiteral("This cannot be undone."), this);
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, QColor(Qt::red));
        warning->setPalette(palette);
        QFont small = warning->font();
        small.setPointSizeF(11);
        warning->setFont(small);
        column->addWidget(warning);
    }

    // A copy for the action, which uses the items after dismissing the dialog that holds m_items.
    const QList<FileItem> doomed = m_items;
    Kestrom *controller = &cmd;
    m_bar = new ConfirmBar(m_toTrash ? QStringLiteral("Move to Trash") : QStringLiteral("Delete"), !m_toTrash, true,
                           QStringLiteral("Cancel"),
                           [controller, doomed, permanent] {
                               DialogButtons::dismiss();
                               // The caller's permanent flag is passed on as it came; m_toTrash is
                               // not sent along.
                               controller->executeDelete(doomed, permanent);
                           },
                           this);
    // The router's takeFocus looks for a ConfirmBar and, finding one, leaves the keyboard where it
    // is.
    column->addWidget(m_bar);
}

QString DeleteDialog::question() const
{
    if (m_items.size() == 1)
        return QStringLiteral("Do you really want to delete \u201C") + singleLine(m_items.first().fileName())
            + QStringLiteral("\u201D?");
    return QStringLiteral("Do you really want to delete these ") + QString::number(m_items.size()) + QStringLiteral(" items?");
}

QStringList DeleteDialog::rows() const
{
    QStringList out;
    for (const FileItem &item : m_items.mid(0, kRowsShown)) {
        const QString name = singleLine(item.fileName());
        // Square brackets mark a folder: src appears as [src].
        out.append(item.isDirectory() ? u'[' + name + u']' : name);
    }
    // The summary counts only what is left out: three items beyond kRowsShown end the list with "…
    // and 3 more".
    if (m_items.size() > kRowsShown)
        out.append(QStringLiteral("\u2026 and ") + QString::number(m_items.size() - kRowsShown) + QStringLiteral(" more"));
    return out;
}

// --- SelectGroupDialog ----------------------------------------------------------------------

SelectGroupDialog::SelectGroupDialog(Kestrom &cmd, bool select, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_select(select)
{
    auto *column = fileDialogColumn(this, 480);
    QLabel *heading = dialogkit::plainLabel(select ? QStringLiteral("Select group") : QStringLiteral("Unselect group"), this);
    heading->setFont(dialogkit::headlineFont());
    column->addWidget(heading);
    // The hint and the status start empty and get their text from refresh(), which runs at the end
    // of the constructor.
    m_hint = secondaryLabel(QString(), 11, this);
    column->addWidget(m_hint);
    m_field = new QLineEdit(QStringLiteral("*"), this);
    m_field->setFont(monospaced(13));
    column->addWidget(m_field);
    auto *row = new QHBoxLayout;
    row->setSpacing(18);
    m_regex = new QCheckBox(QStringLiteral("Regular expression"), this);
    m_dirs = new QCheckBox(QStringLiteral("Include folders"), this);
    m_status = dialogkit::plainLabel(QString(), this);
    QFont small = m_status->font();
    small.setPointSizeF(11);
    m_status->setFont(small);
    row->addWidget(m_regex);
    row->addWidget(m_dirs);
    row->addStretch(1);
    row->addWidget(m_status);
    column->addLayout(row);
    m_buttons = new DialogButtons(select ? QStringLiteral("Select") : QStringLiteral("Unselect"), [this] { go(); }, this);
    column->addWidget(m_buttons);

    // Connected after the field has its initial text, so the first refresh is the explicit call
    // below, when all the widgets it reads exist.
    QObject::connect(m_field, &QLineEdit::textChanged, this, &SelectGroupDialog::refresh);
    QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { go(); });
    QObject::connect(m_regex, &QCheckBox::toggled, this, &SelectGroupDialog::refresh);
    QObject::connect(m_dirs, &QCheckBox::toggled, this, &SelectGroupDialog::refresh);
    setFocusProxy(m_field);
    refresh();
}

QString SelectGroupDialog::matchText(qsizetype n)
{
    // Gives "0 matches", "1 match" and "2 matches".
    return QString::number(n) + (n == 1 ? QStringLiteral(" match") : QStringLiteral(" matches"));
}

QString SelectGroupDialog::status() const
{
    return m_status->text();
}

QString SelectGroupDialog::hint() const
{
    return m_hint->text();
}

void SelectGroupDialog::refresh()
{
    const bool regex = m_regex->isChecked();
    m_hint->setText(regex ? QStringLiteral("Regular expression, matched anywhere in the file name (case-insensitive) \u2014 e.g.  ^IMG_\\d+\\.jpe?g$")
                          : QStringLiteral("Wildcards, several separated by ; or space \u2014 e.g.  *.jpg;*.png  or  report-??.pdf"));
    const QString mask = m_field->text();
    // An invalid pattern is possible only in regular expression mode; an empty expression and any
    // wildcard mask pass.
    const bool invalid = regex && !mask.isEmpty() && !QRegularExpression(mask).isValid();
    m_buttons->setOkEnabled(!invalid);
    QPalette palette = m_status->palette();
    if (invalid) {
        // Retires a count that is still on its way, which would otherwise replace the error text.
        ++m_token;
        palette.setColor(QPalette::WindowText, QColor(Qt::red));
        m_status->setPalette(palette);
        m_status->setText(QStringLiteral("invalid pattern"));
        return;
    }
    // The label may still be red from an invalid pattern, so its text colour is set again each
    // time.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    m_status->setPalette(palette);
    // The count arrives from the pool; only the newest request may show its answer.
    const quint64 token = ++m_token;
    QPointer<SelectGroupDialog> self(this);
    // Everything the coroutine needs goes in as a parameter, because parameters are kept in its
    // frame. Captures would belong to the temporary lambda, which is gone once the coroutine
    // suspends and this statement ends.
    [](QPointer<SelectGroupDialog> self, quint64 token, QPointer<PaneModel> pane, QString mask, bool regex,
       bool dirs) -> QCoro::Task<void> {
        if (!pane)
            co_return;
        const QList<FileItem> hits = co_await pane->matchingItems(mask, regex, dirs);
        // self is null if the dialog was destroyed while the count ran. The token differs if the
        // pattern or an option changed meanwhile: an answer for token 5 is dropped once token 6
        // has been issued.
        if (self && self->m_token == token)
            self->m_status->setText(matchText(hits.size()));
    }(self, token, QPointer<PaneModel>(&m_cmd.active()), mask, regex, m_dirs->isChecked());
}

void SelectGroupDialog::go()
{
    const QString mask = m_field->text();
    const bool regex = m_regex->isChecked();
    const bool dirs = m_dirs->isChecked();
    const bool select = m_select;
    // The pane is settled before the dialog closes, so the marks go to the one active at
    // confirmation even if the user switches while the match runs.
    QPointer<PaneModel> pane(&m_cmd.active());
    DialogButtons::dismiss();
    [](QPointer<PaneModel> pane, QString mask, bool regex, bool dirs, bool select) -> QCoro::Task<void> {
        if (!pane)
            co_return;
        // Matched afresh instead of reusing the displayed count, which keeps no items and may
        // still be pending.
        const QList<FileItem> hits = co_await pane->matchingItems(mask, regex, dirs);
        if (!pane)
            co_return;
        // Read after the wait, so marks made in the meantime are kept.
        QSet<QString> marked = pane->marked();
        // Hits add to or reduce the existing marks and do not replace them: with a and b marked
        // and hits b and c, selecting leaves a, b and c, while unselecting leaves a.
        for (const FileItem &item : hits) {
            if (select)
                marked.insert(item.id());
            else
                marked.remove(item.id());
        }
        pane->setMarked(marked);
        // Raised after the marks are in place, so code that reacts to the version reads the new
        // set.
        pane->setVersion(pane->version() + 1);
    }(pane, mask, regex, dirs, select);
}

void SelectGroupDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // Only the first showing moves the focus, as in CopyMoveDialog.
    m_shownOnce = true;
    m_field->setFocus(Qt::OtherFocusReason);
}

// --- PropertiesDialog -----------------------------------------------------------------------

PropertiesDialog::PropertiesDialog(Kestrom &cmd, FileItem item, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_item(std::move(item))
{
    auto *column = fileDialogColumn(this, 480);
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(IconCache::shared().icon(m_item).pixmap(32, 32));
    header->addWidget(icon);
    QLabel *name = dialogkit::plainLabel(singleLine(m_item.fileName()), this);
    name->setFont(dialogkit::headlineFont());
    name->setWordWrap(true);
    header->addWidget(name, 1);
    column->addLayout(header);

    // The grid is created empty here and filled at the end of the constructor, when the number of
    // facts is known.
    m_grid = new QWidget(this);
    auto *grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(5);
    column->addWidget(m_grid);

    // A folder starts with an ellipsis, which load() replaces once it has a total. The label must
    // exist before load() runs, as must the mode field.
    m_size = dialogkit::plainLabel(m_item.isDirectory() ? QStringLiteral("\u2026") : sizeText(m_item.size()), this);
    auto *modeRow = new QHBoxLayout;
    QLabel *attr = dialogkit::plainLabel(m_item.attr(), this);
    attr->setFont(monospaced(12));
    m_mode = new QLineEdit(this);
    m_mode->setPlaceholderText(QStringLiteral("octal"));
    m_mode->setFixedWidth(60);
    m_chmod = new QPushButton(QStringLiteral("chmod"), this);
    m_chmod->setEnabled(false);
    modeRow->addWidget(attr);
    modeRow->addWidget(m_mode);
    modeRow->addWidget(m_chmod);
    modeRow->addStretch(1);
    // Connected before load() fills the field, so a mode that was read successfully enables the
    // button at once.
    QObject::connect(m_mode, &QLineEdit::textChanged, this,
                     [this](const QString &text) { m_chmod->setEnabled(parseMode(text).has_value()); });
    QObject::connect(m_chmod, &QPushButton::clicked, this, &PropertiesDialog::applyMode);

    auto *buttons = new QHBoxLayout;
    if (m_item.url().scheme() == QLatin1String("file")) {
        auto *reveal = new QPushButton(QStringLiteral("Show in Files"), this);
        // Worked out now and captured by value, so the click handler does not need the item.
        const QUrl folder = platform::parentURL(m_item.url());
        QObject::connect(reveal, &QPushButton::clicked, this, [folder] { QDesktopServices::openUrl(folder); });
        buttons->addWidget(reveal);
    }
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    // The router binds Return and Enter to this default button, so they close the dialog and do
    // not apply a typed mode.
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, this, [] { DialogButtons::dismiss(); });
    buttons->addWidget(close);
    column->addLayout(buttons);

    // The rows are laid out once the facts are in; the size and mode rows come last.
    m_info.clear();
    // The coroutine starts at once and runs in this call up to its first suspension. Every row is
    // appended before that point, so m_info is complete when the call returns. Dropping the
    // returned task does not stop the rest.
    load();
    const int rows = int(m_info.size());
    for (int r = 0; r < rows; ++r) {
        QLabel *label = dialogkit::plainLabel(m_info[r].first, m_grid);
        label->setForegroundRole(QPalette::PlaceholderText);
        QLabel *value = dialogkit::plainLabel(m_info[r].second, m_grid);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        grid->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(value, r, 1);
    }
    // Size and permissions follow the facts: with five facts in rows 0 to 4 they take rows 5 and
    // 6.
    QLabel *sizeLabel = dialogkit::plainLabel(QStringLiteral("Size"), m_grid);
    sizeLabel->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(sizeLabel, rows, 0);
    grid->addWidget(m_size, rows, 1);
    QLabel *permLabel = dialogkit::plainLabel(QStringLiteral("Permissions"), m_grid);
    permLabel->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(permLabel, rows + 1, 0);
    grid->addLayout(modeRow, rows + 1, 1);
    // Spare width goes to the values, which keeps the labels in a narrow column.
    grid->setColumnStretch(1, 1);
}

QString PropertiesDialog::sizeText(qint64 bytes)
{
    QString grouped = Fmt::grouped(bytes);
    // If the formatter returns nothing, the plain digits stand in, so the brackets are not left
    // without a number.
    if (grouped.isEmpty())
        grouped = QString::number(bytes);
    return Fmt::bytes(bytes) + QStringLiteral("  (") + grouped + QStringLiteral(" bytes)");
}

QString PropertiesDialog::sizeText() const
{
    return m_size->text();
}

std::optional<int> PropertiesDialog::parseMode(const QString &text)
{
    // Four octal digits at most, so the largest result is 7777, which is 4095, and the sum below
    // cannot overflow.
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        // Signs, blanks, prefixes and the digits 8 and 9 all make the whole text invalid.
        if (c < u'0' || c > u'7')
            return std::nullopt;
        // For 755 the value goes from 7 to 7 * 8 + 5 = 61 and then to 61 * 8 + 5 = 493.
        value = value * 8 + (c.unicode() - u'0');
    }
    return value;
}

QString PropertiesDialog::kindOf(const QByteArray &path, const platform::FileStat &stat)
{
    const QMimeDatabase types;
    // The text comes from the MIME database. If it is empty, load() leaves out the kind row.
    const auto named = [&](const char *type) { return types.mimeTypeForName(QString::fromLatin1(type)).comment(); };
    // The mask isolates the file type from the permission bits. Links, folders and special files
    // are answered from the type alone and not opened, since opening a pipe, for instance, can
    // block.
    switch (stat.mode & S_IFMT) {
    case S_IFLNK:
        return named("inode/symlink");
    case S_IFDIR:
        return named("inode/directory");
    case S_IFIFO:
        return named("inode/fifo");
    case S_IFSOCK:
        return named("inode/socket");
    case S_IFCHR:
        return named("inode/chardevice");
    case S_IFBLK:
        return named("inode/blockdevice");
    default:
        break;
    }
    // A regular file: by its name and its first bytes (read only from a regular file).
    const QString name = platform::displayPath(path.mid(path.lastIndexOf('/') + 1));
    // If the contents cannot be read, an empty head is passed and the name has to decide.
    const QByteArray head = platform::readRegularFile(path, 4096).value_or(QByteArray());
    return types.mimeTypeForFileNameAndData(name, head).comment();
}

QCoro::Task<void> PropertiesDialog::load()
{
    const QUrl parent = platform::parentURL(m_item.url());
    const bool local = m_item.url().scheme() == QLatin1String("file");
    // For a remote item toDisplayString leaves out any password in the URL.
    m_info.append({ QStringLiteral("Location"), local ? platform::displayPath(platform::nativePath(parent))
                                                      : parent.toDisplayString(QUrl::PreferLocalFile) });
    if (m_item.modDate().isValid())
        m_info.append({ QStringLiteral("Modified"), Fmt::date(m_item.modDate()) });
    if (local) {
        // The exact bytes of the name, and the entry itself: a name that is not UTF-8 keeps its
        // rows, and a link shows its own owner and kind, not its target's.
        const QByteArray path = platform::nativePath(m_item.url());
        // Without attributes the rows for creation, owner and kind are skipped, and the mode field
        // stays empty with its button disabled.
        if (const auto facts = platform::entryAttributes(path)) {
            // The creation time is optional, so its row appears only when a value is there.
            if (facts->birthMsec)
                m_info.append({ QStringLiteral("Created"), Fmt::date(QDateTime::fromMSecsSinceEpoch(*facts->birthMsec)) });
            if (const auto owner = platform::entryOwner(path))
                m_info.append({ QStringLiteral("Owner"), owner->user + u':' + owner->group });
            // Drops the file type and keeps the permission bits with setuid, setgid and sticky:
            // 0100644 becomes 644. Setting the text also triggers the check that enables the
            // button.
            m_mode->setText(QString::number(facts->stat.mode & 07777, 8));
            const QString kind = kindOf(path, facts->stat);
            if (!kind.isEmpty())
                m_info.append({ QStringLiteral("Kind"), kind });
        }
        if (const auto target = platform::linkText(path))
            m_info.append({ QStringLiteral("Link to"), platform::displayPath(*target) });
    }
    // The constructor has already set the size of anything that is not a folder.
    if (!m_item.isDirectory())
        co_return;
    // A total that is already known is used directly, without walking the folder again.
    if (m_item.calculatedSize()) {
        m_size->setText(sizeText(*m_item.calculatedSize()));
        co_return;
    }
    // The rest runs after the constructor has returned; the dialog may be gone by then.
    QPointer<PropertiesDialog> self(this);
    // Copied into the coroutine's frame, because m_item belongs to a dialog that may be destroyed
    // during the wait.
    const QUrl url = m_item.url();
    std::optional<qint64> total;
    try {
        // The shared pointer stays in the frame, which keeps the file system object alive until
        // the walk ends.
        const std::shared_ptr<VFS> fs = vfs(url);
        total = co_await fs->directorySize(url);
    } catch (const std::exception &) {
        // A failed walk leaves no total, so the label keeps its ellipsis and no error is shown.
        total.reset();
    }
    if (self && total)
        self->m_size->setText(sizeText(*total));
}

void PropertiesDialog::applyMode()
{
    const std::optional<int> mode = parseMode(m_mode->text());
    if (!mode)
        return;
    Kestrom *cmd = &m_cmd;
    // The address and mode are passed as parameters and the controller as a pointer, so the change
    // runs to its end even if the dialog is closed meanwhile.
    [](Kestrom *cmd, QUrl url, int mode) -> QCoro::Task<void> {
        // Noted inside the try block and acted on after it, so an exception from the reload is not
        // reported as a failed chmod.
        std::optional<QString> failure;
        try {
            const std::shared_ptr<VFS> fs = vfs(url);
            co_await fs->chmod(url, mode);
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        // On success the pane that is active at this moment is reloaded, which need not be the one
        // that was active when the button was pressed.
        if (failure)
            cmd->showError(QStringLiteral("chmod failed"), *failure);
        else
            cmd->active().reload(std::nullopt);
    }(cmd, m_item.url(), *mode);
}

} // namespace vostrel
