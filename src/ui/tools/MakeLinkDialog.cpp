/*
 * Asks for the kind, place and name of a link to one item and then makes it. The constructor
 * proposes a path and keeps its raw bytes, refresh() matches the widgets to the chosen kind, and
 * go() takes the choices, dismisses the dialog and hands them to the static create(). That method
 * works out the final destination, makes the link, and either reloads both panes and shows a toast
 * or reports one error. Paths are handled as native bytes and turned into text for display,
 * because a file name need not be valid UTF-8.
 */
#include "ui/tools/MakeLinkDialog.h"

#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/tools/ToolStyle.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/HardLink.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>

namespace vostrel {

namespace {

// The leading slash is kept as a component of its own, so two absolute paths share at least the
// root. Empty pieces from doubled or trailing slashes are dropped: "/a//b/" gives "/", "a", "b".
QList<QByteArray> components(const QByteArray &path)
{
    QList<QByteArray> out;
    if (path.startsWith('/'))
        out.append("/");
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty())
            out.append(part);
    return out;
}
} // namespace

// Skips the components both paths share, adds ".." for each one left in the base, then the rest of
// the target. From /a/b/c to /a/d/x, "/" and "a" are shared, b and c give two "..", and the result
// is ../../d/x. Symbolic links are not looked up here, so a caller who needs the real folders must
// resolve them first.
QString MakeLinkDialog::relativePath(const QUrl &base, const QUrl &target)
{
    const QList<QByteArray> from = components(platform::cleanPath(platform::nativePath(base)));
    const QList<QByteArray> to = components(platform::cleanPath(platform::nativePath(target)));
    qsizetype common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    QList<QByteArray> parts;
    for (qsizetype i = common; i < from.size(); ++i)
        parts.append("..");
    for (qsizetype i = common; i < to.size(); ++i)
        parts.append(to[i]);
    // Base and target are the same path, and an empty text would name nothing.
    if (parts.isEmpty())
        return QStringLiteral(".");
    return platform::displayPath(parts.join('/'));
}

QString MakeLinkDialog::defaultLinkPath(Kestrom &cmd, const FileItem &item)
{
    return platform::displayPath(defaultLinkBytes(cmd, item));
}

QByteArray MakeLinkDialog::defaultLinkBytes(Kestrom &cmd, const FileItem &item)
{
    // The other pane's folder is proposed only when it is local; otherwise the active pane's
    // folder stands in.
    const QUrl folder = cmd.other().currentURL().scheme() == QLatin1String("file") ? cmd.other().currentURL()
                                                                                    : cmd.active().currentURL();
    QByteArray name = platform::lastComponent(item.url());
    // In the item's own folder the plain name is taken by the item itself, so a.txt is proposed as
    // "a.txt link". Both paths are cleaned first, so that a difference in spelling alone does not
    // hide that the folders are the same.
    if (platform::cleanPath(platform::nativePath(folder))
        == platform::cleanPath(platform::nativePath(platform::parentURL(item.url()))))
        name += " link";
    return platform::nativePath(platform::appendingName(folder, name));
}

void MakeLinkDialog::create(Kestrom &cmd, const FileItem &item, const QString &linkPath, bool hard, bool relative,
    const QByteArray &exactPath)
{
    auto failed = [&cmd](const QString &message) { cmd.showError(QStringLiteral("Cannot create link"), message); };
    // A relative path is taken from the folder the active pane shows, not from the process's
    // working folder.
    const std::optional<QUrl> location = exactPath.isEmpty()
        ? Kestrom::parseLocation(linkPath, cmd.active().currentURL())
        : std::optional(platform::localURL(exactPath));
    // This catches both a text that gives no location and a location that is not a local file.
    if (!location || location->scheme() != QLatin1String("file")) {
        failed(QStringLiteral("Links can only be created for local files"));
        return;
    }
    QByteArray destination = platform::cleanPath(platform::nativePath(*location));
    // If the destination is an existing folder, the link goes inside it under the item's own name:
    // /tmp/docs for a.txt becomes /tmp/docs/a.txt.
    if (platform::fileFacts(destination).kind == platform::FileKind::directory)
        destination = platform::nativePath(platform::appendingName(platform::localURL(destination),
                                                                   platform::lastComponent(item.url())));
    // Used in the messages only. It is cut after the folder case above, so it names the link
    // really made.
    const QByteArray name = destination.mid(destination.lastIndexOf('/') + 1);
    const QByteArray itemPath = platform::nativePath(item.url());
    int error = 0;
    // A hard link stores no path, so the relative option has no effect on it.
    if (hard) {
        error = platform::makeHardLink(itemPath, destination);
    } else {
        // The text the symbolic link will hold: the item's full path unless a relative one is
        // asked for.
        QByteArray text = itemPath;
        // The link's folder is the destination up to its last slash. For "/x" that slash is at
        // position 0, and the minimum length of 1 keeps "/" instead of an empty path.
        if (relative) {
            // Between the real folders, so that the link works when its folder is reached
            // through a linked folder.
            const QByteArray linkFolder = platform::resolvedPath(destination.left(std::max<qsizetype>(1, destination.lastIndexOf('/'))));
            // Only the item's folder is resolved and its last component is added back as it
            // stands. If the item is itself a link, the new link therefore points to that link and
            // not to what it leads to.
            const QByteArray itemFolder = platform::resolvedPath(platform::nativePath(platform::parentURL(item.url())));
            text = relativePath(platform::localURL(linkFolder),
                                platform::appendingName(platform::localURL(itemFolder), platform::lastComponent(item.url())))
                       .toUtf8();
            if (platform::displayPath(text).toUtf8() != text)
                text = itemPath;
        }
        error = platform::makeSymlink(text, destination);
    }
    // The occupied name is told by the link call itself, a dangling link included.
    if (error == EEXIST) {
        failed(u'\u201C' + platform::displayPath(name) + QStringLiteral("\u201D already exists"));
        return;
    }
    // Any other non-zero error is reported by its system text, and the panes are left as they are.
    if (error) {
        failed(platform::errorText(error));
        return;
    }
    // Both panes are reloaded, since the typed path may lie in the folder of either one, or both
    // may show the same folder.
    cmd.left().reload();
    cmd.right().reload();
    cmd.showToast(QStringLiteral("Created ") + (hard ? QStringLiteral("hard") : QStringLiteral("symbolic"))
                  + QStringLiteral(" link \u201C") + platform::displayPath(name) + u'\u201D');
}

MakeLinkDialog::MakeLinkDialog(Kestrom &cmd, const FileItem &item, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_item(item)
{
    setFixedWidth(540);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto *title = dialogkit::plainLabel(
        QStringLiteral("Create link to \u201C") + singleLine(item.fileName()) + QStringLiteral("\u201D"), this);
    title->setFont(dialogkit::headlineFont());
    column->addWidget(title);

    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    m_kind = new QButtonGroup(this);
    const QStringList kinds { QStringLiteral("Symbolic link"), QStringLiteral("Hard link") };
    // The index doubles as the button's id in the group: 0 is symbolic, 1 is hard. refresh() and
    // go() test for id 1, so the order of the texts must not change alone.
    for (int i = 0; i < 2; ++i) {
        auto *button = new QToolButton(this);
        button->setText(kinds[i]);
        button->setCheckable(true);
        button->setChecked(i == 0);
        // Hard links are not offered for a folder; the symbolic kind stays available and is the
        // one checked at the start.
        button->setEnabled(i == 0 || !item.isDirectory());
        m_kind->addButton(button, i);
        row->addWidget(button);
    }
    row->addStretch(1);
    column->addLayout(row);

    auto *caption = dialogkit::plainLabel(QStringLiteral("Link location and name:"), this);
    tools::setTextColor(caption, tools::secondaryColor(this));
    column->addWidget(caption);
    // The bytes are kept beside the displayed text, so that go() can tell an untouched proposal
    // from an edited path.
    m_defaultPath = defaultLinkBytes(cmd, item);
    m_path = new QLineEdit(platform::displayPath(m_defaultPath), this);
    m_path->setFont(tools::fieldFont());
    column->addWidget(m_path);
    m_relative = new QCheckBox(QStringLiteral("Relative path to target"), this);
    column->addWidget(m_relative);
    m_explanation = dialogkit::plainLabel(QString(), this);
    m_explanation->setWordWrap(true);
    tools::setTextColor(m_explanation, tools::secondaryColor(this));
    column->addWidget(m_explanation);
    m_buttons = new DialogButtons(QStringLiteral("Create"), [this] { go(); }, this);
    column->addWidget(m_buttons);

    // Connected only after all the widgets exist, because refresh() uses the check box, the
    // explanation and the buttons. The call at the end sets their first state.
    connect(m_kind, &QButtonGroup::idClicked, this, [this] { refresh(); });
    connect(m_path, &QLineEdit::textChanged, this, [this] { refresh(); });
    setFocusProxy(m_path);
    refresh();
}

void MakeLinkDialog::refresh()
{
    const bool hard = m_kind->checkedId() == 1;
    m_relative->setVisible(!hard);
    m_explanation->setText(
        hard ? QStringLiteral("A hard link is a second name for the same data; both must be on the same volume.")
             : QStringLiteral("A symbolic link is a shortcut that points to \u201C")
                 + platform::displayPath(platform::nativePath(m_item.url())) + QStringLiteral("\u201D."));
    // Only an empty path blocks the button. Whether the path is local or already taken is found
    // out by create(), after the dialog is gone.
    m_buttons->setOkEnabled(!m_path->text().isEmpty());
}

void MakeLinkDialog::go()
{
    // All that create() needs is copied into locals, so nothing is read from the dialog once it
    // has been dismissed.
    Kestrom &cmd = m_cmd;
    const FileItem item = m_item;
    const QString path = m_path->text();
    const bool hard = m_kind->checkedId() == 1;
    const bool relative = m_relative->isChecked();
    // The proposed path as it stands keeps its bytes, which its text may not show.
    const QByteArray exact = path == platform::displayPath(m_defaultPath) ? m_defaultPath : QByteArray();
    // Dismissed before the link is made, so a message from create() does not appear on top of this
    // dialog.
    DialogButtons::dismiss();
    create(cmd, item, path, hard, relative, exact);
}

} // namespace vostrel
