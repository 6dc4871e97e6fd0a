/*
 * Builds a scrolling list of the commands that have chords in the shared key map, with a hint at
 * its end and the export and Close buttons below it. The rows are filled once, in the constructor,
 * so a key map that changed later would not show in an open dialog. Closing goes through the
 * controller: the Close button and the key shortcuts both set its current dialog to none instead
 * of closing this widget. The export works on the file at KeyMap::configPath() and leaves the rows
 * alone.
 */
#include "ui/dialogs/KeysDialog.h"

#include "ui/common/DialogLook.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "engine/files/Desktop.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// The folder that holds keys.json, written as the user would type it (the home folder as "~").
QString keysFolderText()
{
    const QString folder = QFileInfo(KeyMap::configPath()).path();
    const QString home = QDir::homePath();
    // The slash in the test keeps a sibling such as /home/u2 from matching the home /home/u. With
    // that home, /home/u/.config/x becomes ~/.config/x, while the home folder itself has no slash
    // after it and is shown in full.
    if (folder.startsWith(home + u'/') && home != QLatin1String("/"))
        return u'~' + folder.mid(home.size());
    return folder;
}

} // namespace

KeysDialog::KeysDialog(Kestrom &k, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(12);
    outer->addWidget(look::label(QStringLiteral("Keyboard shortcuts"), look::headline(), this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("keysList"));
    scroll->setFixedHeight(360);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The list takes the width of the viewport, which gives the word-wrapped hint at its end a
    // width to break its lines at.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setSpacing(3);
    rows->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    const KeyMap &map = KeyMap::shared();
    for (Cmd cmd : allCommands()) {
        const QStringList chords = map.shown(cmd);
        // A command without a chord gets no row, so the list can be shorter than allCommands().
        if (chords.isEmpty())
            continue;
        auto *row = new QWidget(list);
        row->setObjectName(QStringLiteral("keysRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *name = look::label(title(cmd), look::sized(12), row);
        name->setObjectName(QStringLiteral("title"));
        // One fixed width for the names makes the chords of all rows start in the same column.
        name->setFixedWidth(260);
        QStringList shownChords;
        for (const QString &chord : chords)
            shownChords.append(KeyMap::display(chord));
        auto *keys = look::label(shownChords.join(QStringLiteral("   ")), mono, row, true);
        keys->setObjectName(QStringLiteral("chords"));
        line->addWidget(name, 0, Qt::AlignVCenter);
        line->addWidget(keys, 1, Qt::AlignVCenter);
        rows->addWidget(row);
    }
    rows->addSpacing(4);
    auto *divider = new QFrame(list);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    rows->addWidget(divider);
    rows->addSpacing(4);
    auto *hint = look::label(QStringLiteral("Typing letters writes to the command line · Alt+letter quick search · "
                                            "Space = Quick Look (↑↓ switch file) · Insert / Ctrl+T / Shift+↑↓ mark"),
        look::caption(), list, true);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    rows->addWidget(hint);
    // The list is handed over once its layout and rows are in place; the scroll area then owns it.
    scroll->setWidget(list);
    outer->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    auto *exportButton = new QPushButton(QStringLiteral("Export editable keys.json"), this);
    exportButton->setObjectName(QStringLiteral("export"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    buttons->addWidget(exportButton);
    buttons->addStretch(1);
    buttons->addWidget(close);
    outer->addLayout(buttons);

    auto *note = look::label(QStringLiteral("Edit keys.json (in ") + keysFolderText()
            + QStringLiteral(") and restart to remap keys."),
        look::sized(9), this, true);
    note->setObjectName(QStringLiteral("note"));
    outer->addWidget(note);

    connect(exportButton, &QPushButton::clicked, this, &KeysDialog::exportKeys);
    Kestrom *controller = &k;
    const auto dismiss = [controller] { controller->setDialog(std::nullopt); };
    connect(close, &QPushButton::clicked, this, dismiss);
    // Return answers Close and Escape closes too, wherever the keyboard is within the dialog.
    for (auto key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape }) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        // With the default window context, Return and Escape would be taken from the rest of the
        // main window too while this dialog exists.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, dismiss);
    }
}

// The reveal follows whatever the export did, so a keys.json that was already there is shown as
// well.
void KeysDialog::exportKeys()
{
    KeyMap::exportDefaults();
    platform::revealInFileManager({ platform::localURL(KeyMap::configPath()) });
}

// The name looked up here must stay the one the constructor gives the scroll area, as the result
// is used without a null check.
void KeysDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The list scrolls with the arrow keys.
    findChild<QScrollArea *>(QStringLiteral("keysList"))->setFocus(Qt::OtherFocusReason);
}

QWidget *createKeysDialog(Kestrom &k, QWidget *parent)
{
    return new KeysDialog(k, parent);
}

} // namespace vostrel
