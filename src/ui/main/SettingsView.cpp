/*
 * Builds a settings page of three tabs and keeps it in step, in both directions, with one
 * AppSettings object. A control writes the user's change to the settings at once, with no apply
 * step. The change signals of the settings then lead back to the refresh methods and the toggle
 * handlers, which redraw the controls without writing the value again. Those methods use widgets
 * the tab makers create, so each maker first builds its widgets and then runs its refresh once for
 * the starting state. Work that leaves the page, such as revealing a file or checking for updates,
 * goes through a set of replaceable callbacks shared by all views.
 */
#include "ui/main/SettingsView.h"

#include "ui/main/UpdateManager.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Fmt.h"
#include "engine/files/Theme.h"
#include "engine/files/Desktop.h"
#include "engine/files/DesktopApps.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {

// Sizes in pixels shared by sizeHint() and paintEvent(); the two must agree, or the name under the
// preview is cut off.
constexpr int kPreviewWidth = 112;
constexpr int kPreviewHeight = 92;
constexpr int kCaptionGap = 5;

// Scales to 85 percent but never below 8 points: a 10 point base gives 8.5, a 9 point base would
// give 7.65 and gets 8. A base font sized in pixels reports a point size of -1 and so ends at 8
// too.
QFont captionFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(std::max(8.0, base.pointSizeF() * 0.85));
    return f;
}

QFont headlineFont(const QFont &base)
{
    QFont f = base;
    f.setBold(true);
    return f;
}

// A caption-sized explanation in the secondary text colour.
QLabel *captionLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps Qt from reading characters such as < in a caption as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(captionFont(label->font()));
    // A palette role instead of a fixed colour, so the caption follows a switch between light and
    // dark by itself.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The layout installs itself on the box it gets as parent. Callers cast box->layout() to
// QVBoxLayout without a check, so the type made here must stay a QVBoxLayout.
QGroupBox *section(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    new QVBoxLayout(box);
    return box;
}

// The second name is used when the icon theme lacks the first. If both are missing the icon is
// null and the tab shows its text alone.
QIcon symbol(const char *name, const char *fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QIcon::fromTheme(QString::fromLatin1(fallback)));
}

// The "terminal" picture: the theme's terminal icon, else a drawn prompt.
QPixmap terminalPicture()
{
    const QIcon icon = QIcon::fromTheme(QStringLiteral("utilities-terminal"));
    if (!icon.isNull())
        return icon.pixmap(32, 32);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(QColor(40, 40, 40));
    p.drawRoundedRect(QRectF(2.5, 4.5, 27, 23), 4, 4);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sized in pixels rather than points, so the prompt fits the 32 pixel picture whatever the
    // screen's resolution.
    mono.setPixelSize(12);
    mono.setBold(true);
    p.setFont(mono);
    p.setPen(Qt::white);
    p.drawText(QRectF(2.5, 4.5, 27, 23), Qt::AlignCenter, QStringLiteral(">_"));
    return pixmap;
}

// Runs a modal file dialog and returns the path of the chosen .desktop file, or nothing when the
// user cancels. The path itself becomes the editor command, which refreshEditor() then hands to
// findApplication() to get a name and an icon.
std::optional<QString> runApplicationChooser(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("Choose the F4 editor"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    const QStringList dirs = platform::applicationDirs();
    // With two or more application directories the dialog opens in the last one; with one or none
    // it opens in the fixed system directory.
    dialog.setDirectory(dirs.size() > 1 ? dirs.last() : QStringLiteral("/usr/share/applications"));
    dialog.setNameFilter(QStringLiteral("Applications (*.desktop)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

// ---------------------------------------------------------------------------------------------

ThemeSwatch::ThemeSwatch(const QString &themeName, QWidget *parent)
    : QAbstractButton(parent)
    , m_themeName(themeName)
{
    setObjectName(QStringLiteral("themeSwatch:") + themeName);
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets both Tab and a click bring the keyboard here, which keyPressEvent() needs
    // to receive the arrows.
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(themeName);
    setAccessibleName(themeName);
}

// Only marks the swatch as the theme in use; it does not select the theme. The early return means
// that a theme change repaints just the swatches whose mark really changes.
void ThemeSwatch::setCurrent(bool current)
{
    if (m_current == current)
        return;
    m_current = current;
    update();
}

QSize ThemeSwatch::sizeHint() const
{
    // The 4 extra pixels each way leave 2 at every edge, room for the outer half of the 3 pixel
    // border. With a caption 14 pixels high and narrower than the preview, the hint is 116 by 115.
    const QFontMetrics caption(captionFont(font()));
    return QSize(std::max(kPreviewWidth, caption.horizontalAdvance(m_themeName)) + 4,
        kPreviewHeight + kCaptionGap + caption.height() + 4);
}

void ThemeSwatch::paintEvent(QPaintEvent *)
{
    // Looked up on every paint: the "System" theme follows the palette.
    const Theme theme = Theme::named(m_themeName);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred across, because a long theme name can make the swatch wider than its preview. At a
    // width of 116 the preview starts at x = 2 and runs down from y = 2 to 94.
    const QRectF preview((width() - kPreviewWidth) / 2.0, 2, kPreviewWidth, kPreviewHeight);

    QPainterPath frame;
    frame.addRoundedRect(preview, 6, 6);
    p.fillPath(frame, theme.background);

    QFont small = font();
    small.setPointSizeF(10);
    p.setFont(small);
    const QFontMetricsF fm(small);
    const QString lines[] = { QStringLiteral("folder"), QStringLiteral("file.txt"), QStringLiteral("marked") };
    const QColor colours[] = { theme.dirText, theme.text, theme.marked };
    const QString cursorText = QStringLiteral("cursor");
    // The path bar is made as wide as the widest sample line. The cursor line counts with 6 pixels
    // more, the padding of 3 on each side that its filled rectangle gets below.
    qreal stackWidth = fm.horizontalAdvance(cursorText) + 6;
    for (const QString &l : lines)
        stackWidth = std::max(stackWidth, fm.horizontalAdvance(l));
    qreal y = preview.top() + 6;
    const qreal x = preview.left() + 6;

    QPainterPath bar;
    bar.addRoundedRect(QRectF(x, y, stackWidth, 8), 2, 2);
    p.fillPath(bar, theme.pathActiveBg);
    // From here y is the top of the next line. The bar runs from 8 to 16, so the first text line
    // starts at 19, and each later one follows a line height plus 3 further down.
    y += 8 + 3;
    for (int i = 0; i < 3; ++i) {
        p.setPen(colours[i]);
        // drawText() with a point takes the baseline, hence the ascent added to the top of the
        // line.
        p.drawText(QPointF(x, y + fm.ascent()), lines[i]);
        y += fm.height() + 3;
    }
    const QRectF cursorRect(x, y, fm.horizontalAdvance(cursorText) + 6, fm.height());
    p.fillRect(cursorRect, theme.cursorActiveBg);
    p.setPen(theme.cursorActiveText);
    p.drawText(QPointF(x + 3, y + fm.ascent()), cursorText);

    // The theme in use gets a 3 pixel frame in the highlight colour, the others a faint grey one
    // of 1 pixel. It is drawn after the samples, so the fill cannot cover its inner half.
    QColor border = palette().color(QPalette::Highlight);
    qreal borderWidth = 3;
    if (!m_current) {
        border = QColor(128, 128, 128);
        border.setAlphaF(0.4);
        borderWidth = 1;
    }
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);

    // The keyboard's place: an outline around preview and name, apart from the border that
    // marks the theme in use.
    if (hasFocus()) {
        QPen focusPen(palette().color(QPalette::Highlight), 2, Qt::DashLine);
        p.setPen(focusPen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }

    p.setFont(captionFont(font()));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(0, preview.bottom() + kCaptionGap, width(), height() - preview.bottom() - kCaptionGap),
        Qt::AlignHCenter | Qt::AlignTop, m_themeName);
}

void ThemeSwatch::keyPressEvent(QKeyEvent *event)
{
    // The swatches are one row: the arrows go along it, Return and Space pick the theme.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // The keypad modifier was masked out above, so Enter on the keypad counts as a plain key.
    // Space is not handled here: it gives a step of 0 and reaches the base class, which clicks the
    // button.
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    const int step = !plain ? 0
        : (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up)     ? -1
        : (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) ? 1
                                                                          : 0;
    // Keys with Shift, Ctrl or another modifier also end here, so an arrow pressed with one of
    // them does not move along the row.
    if (step == 0) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    // The neighbours are found among the children of the common parent, which stand in the order
    // they were created, the same as the order on screen. Swatches placed under different parents
    // would not form one row.
    QList<ThemeSwatch *> row;
    for (QObject *sibling : parentWidget()->children())
        if (auto *swatch = qobject_cast<ThemeSwatch *>(sibling))
            row.append(swatch);
    const qsizetype at = row.indexOf(this) + step;
    // The row does not wrap: Left on the first swatch gives -1 and the focus stays where it is.
    // Moving the focus does not pick a theme; that takes Return or Space.
    if (at >= 0 && at < row.size())
        row[at]->setFocus(Qt::TabFocusReason);
}

void ThemeSwatch::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // The dashed outline is painted by hand from hasFocus(), so gaining or losing the focus has to
    // lead to a repaint.
    update();
}

void ThemeSwatch::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

// ---------------------------------------------------------------------------------------------

SettingsView::Hooks &SettingsView::hooks()
{
    // Created on the first call and shared by every view; the reference lets a caller replace
    // single callbacks. The values follow the order in which Hooks declares its fields. The last
    // one starts empty, which makes chooseEditor() use the built-in file dialog; the other
    // callbacks are tested before each call, and an empty one is skipped.
    static Hooks h {
        [] { Kestrom::shared().setDialog(Dialog { dialogs::Keys {} }); },
        [](const QString &path) { platform::revealInFileManager({ platform::localURL(path) }); },
        [] { UpdateManager::shared().checkForUpdates(true); },
        {},
    };
    return h;
}

SettingsView::SettingsView(AppSettings &settings, QWidget *parent)
    : QWidget(parent)
    , s(settings)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);

    m_tabs = new QTabWidget(this);
    m_tabs->setMinimumSize(600, 440);
    // The pages are made without a parent, and the tab widget takes ownership of them here.
    m_tabs->addTab(makeAppearanceTab(), symbol("preferences-desktop-theme", "applications-graphics"),
        QStringLiteral("Appearance"));
    m_tabs->addTab(makeBehaviorTab(), symbol("preferences-system", "preferences-other"), QStringLiteral("Behavior"));
    // The doubled ampersand shows as a single one; a lone & would mark a keyboard shortcut in the
    // tab's label.
    m_tabs->addTab(
        makeEditorTab(), symbol("input-keyboard", "preferences-desktop-keyboard"), QStringLiteral("Editor && Keys"));
    m_tabs->setCurrentIndex(0);
    outer->addWidget(m_tabs, 1, Qt::AlignHCenter);

    // Esc closes whichever window hosts the view.
    new EscapeCloser(this);

    // The window is worked by keys from the start: the keyboard is on the theme in use, and
    // every control shows where the keyboard is (the style draws that only once the keyboard
    // has moved in the window).
    QTimer::singleShot(0, this, [this] {
        // Waiting for the event loop gives the caller time to put the view into its window; during
        // construction window() could still be the view itself. With the view as context, the call
        // is dropped if the view is destroyed first.
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        for (ThemeSwatch *swatch : std::as_const(m_swatches))
            if (swatch->isCurrent())
                return swatch->setFocus(Qt::TabFocusReason);
        // Reached when the stored theme name matches none of the swatches, so the keyboard still
        // has a place to start.
        if (!m_swatches.isEmpty())
            m_swatches.first()->setFocus(Qt::TabFocusReason);
    });

    // The last-check date is not a property of its own: the update check announces it through
    // the general change signal.
    connect(&s, &AppSettings::changed, this, &SettingsView::refreshLastCheck);
}

// Returns the view inside the settings window, or null when there is no such window or it holds no
// view.
SettingsView *SettingsView::showWindow()
{
    ToolWindows::openSettings();
    QWidget *window = ToolWindows::settingsWindow();
    return window ? window->findChild<SettingsView *>() : nullptr;
}


// Ties a checkbox to one boolean setting through three member pointers: the getter fills the box,
// the setter stores a click, and the change signal brings in changes made elsewhere. The box must
// already have a layout, as those from section() do.
QCheckBox *SettingsView::addToggle(QWidget *box, const QString &text, bool (AppSettings::*get)() const,
    void (AppSettings::*set)(bool), void (AppSettings::*changed)())
{
    auto *toggle = new QCheckBox(text, box);
    toggle->setChecked((s.*get)());
    connect(toggle, &QCheckBox::toggled, this, [settings = &s, set](bool on) { (settings->*set)(on); });
    connect(&s, changed, toggle, [settings = &s, toggle, get] {
        // Without the blocker, setChecked() would emit toggled and call the setter again for a
        // value that just came from the settings.
        const QSignalBlocker block(toggle);
        toggle->setChecked((settings->*get)());
    });
    box->layout()->addWidget(toggle);
    return toggle;
}

// ---------------------------------------------------------------------------------------------

QWidget *SettingsView::makeAppearanceTab()
{
    auto *page = new QWidget;
    auto *form = new QVBoxLayout(page);

    auto *scheme = section(QStringLiteral("Colour scheme"), page);
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    row->setContentsMargins(0, 6, 0, 6);
    for (const Theme &theme : Theme::all()) {
        auto *swatch = new ThemeSwatch(theme.name, scheme);
        // The click only stores the name. The frame moves when themeNameChanged arrives at
        // refreshSwatches(), so a theme set from anywhere else is marked in the same way. The name
        // is copied, since the loop variable is gone by the time of the click.
        connect(swatch, &QAbstractButton::clicked, this, [this, name = theme.name] { s.setThemeName(name); });
        m_swatches << swatch;
        row->addWidget(swatch);
    }
    row->addStretch(1);
    static_cast<QVBoxLayout *>(scheme->layout())->addLayout(row);
    connect(&s, &AppSettings::themeNameChanged, this, &SettingsView::refreshSwatches);
    // The signal reports later changes only; this call marks the theme in use at the start.
    refreshSwatches();
    form->addWidget(scheme);

    auto *list = section(QStringLiteral("File list"), page);
    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(QStringLiteral("Font size")));
    m_fontSlider = new QSlider(Qt::Horizontal);
    m_fontSlider->setObjectName(QStringLiteral("fontSize"));
    m_fontSlider->setRange(9, 22);
    m_fontSlider->setSingleStep(1);
    // Qt's default page step of 10 would cross most of the range from 9 to 22 in a single jump.
    m_fontSlider->setPageStep(1);
    sizeRow->addWidget(m_fontSlider, 1);
    m_fontLabel = new QLabel;
    m_fontLabel->setObjectName(QStringLiteral("fontSizeLabel"));
    // A fixed width keeps the slider from changing its length when the text goes from "9 pt" to
    // "10 pt".
    m_fontLabel->setFixedWidth(44);
    m_fontLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_fontLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    sizeRow->addWidget(m_fontLabel);
    static_cast<QVBoxLayout *>(list->layout())->addLayout(sizeRow);
    connect(m_fontSlider, &QSlider::valueChanged, this, [this](int v) { s.setFontSize(v); });
    connect(&s, &AppSettings::fontSizeChanged, this, &SettingsView::refreshFontSize);
    refreshFontSize();

    addToggle(list, QStringLiteral("Show hidden files"), &AppSettings::showHidden, &AppSettings::setShowHidden,
        &AppSettings::showHiddenChanged)
        ->setObjectName(QStringLiteral("showHidden"));
    addToggle(list, QStringLiteral("Show the extension in its own column (otherwise it stays attached to the name)"),
        &AppSettings::separateExtColumn, &AppSettings::setSeparateExtColumn, &AppSettings::separateExtColumnChanged)
        ->setObjectName(QStringLiteral("separateExtColumn"));
    form->addWidget(list);
    form->addStretch(1);
    return page;
}

QWidget *SettingsView::makeBehaviorTab()
{
    auto *page = new QWidget;
    auto *form = new QVBoxLayout(page);

    auto *deleting = section(QStringLiteral("Deleting"), page);
    addToggle(deleting, QStringLiteral("Move deleted local files to the Trash"), &AppSettings::useTrash,
        &AppSettings::setUseTrash, &AppSettings::useTrashChanged)
        ->setObjectName(QStringLiteral("useTrash"));
    addToggle(deleting, QStringLiteral("Ask for confirmation before deleting"), &AppSettings::confirmDelete,
        &AppSettings::setConfirmDelete, &AppSettings::confirmDeleteChanged)
        ->setObjectName(QStringLiteral("confirmDelete"));
    form->addWidget(deleting);

    auto *copying = section(QStringLiteral("Copying and moving"), page);
    addToggle(copying, QStringLiteral("Show the destination dialog for F5 / F6"), &AppSettings::confirmCopy,
        &AppSettings::setConfirmCopy, &AppSettings::confirmCopyChanged)
        ->setObjectName(QStringLiteral("confirmCopy"));
    form->addWidget(copying);

    auto *keyboard = section(QStringLiteral("Keyboard"), page);
    addToggle(keyboard, QStringLiteral("← and → switch between the two panels"), &AppSettings::leftRightSwitchPanes,
        &AppSettings::setLeftRightSwitchPanes, &AppSettings::leftRightSwitchPanesChanged)
        ->setObjectName(QStringLiteral("leftRightSwitchPanes"));
    form->addWidget(keyboard);

    auto *updates = section(QStringLiteral("Software updates"), page);
    addToggle(updates, QStringLiteral("Check for updates automatically every 14 days"), &AppSettings::autoCheckUpdates,
        &AppSettings::setAutoCheckUpdates, &AppSettings::autoCheckUpdatesChanged)
        ->setObjectName(QStringLiteral("autoCheckUpdates"));
    auto *row = new QHBoxLayout;
    m_lastCheck = captionLabel(QString());
    m_lastCheck->setObjectName(QStringLiteral("lastCheck"));
    // A wrapping label beside a stretch could be squeezed into several short lines; the date is to
    // stay on one.
    m_lastCheck->setWordWrap(false);
    row->addWidget(m_lastCheck);
    row->addStretch(1);
    auto *checkNow = new QPushButton(QStringLiteral("Check Now…"));
    checkNow->setObjectName(QStringLiteral("checkNow"));
    connect(checkNow, &QPushButton::clicked, this, [] {
        // A task of its own, so the click returns before the request and its alerts.
        QTimer::singleShot(0, [] {
            // The callback captures nothing from the view, so it can still run when the settings
            // window has been destroyed in the meantime.
            if (hooks().checkForUpdates)
                hooks().checkForUpdates();
        });
    });
    row->addWidget(checkNow);
    static_cast<QVBoxLayout *>(updates->layout())->addLayout(row);
    refreshLastCheck();
    form->addWidget(updates);
    form->addStretch(1);
    return page;
}

QWidget *SettingsView::makeEditorTab()
{
    auto *page = new QWidget;
    auto *form = new QVBoxLayout(page);

    auto *editor = section(QStringLiteral("F4 editor"), page);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_editorPicture = new QLabel;
    m_editorPicture->setObjectName(QStringLiteral("editorPicture"));
    // The fixed square keeps the name beside it from shifting when an icon comes out smaller than
    // 32 pixels.
    m_editorPicture->setFixedSize(32, 32);
    m_editorPicture->setAlignment(Qt::AlignCenter);
    row->addWidget(m_editorPicture, 0, Qt::AlignVCenter);
    m_editorName = new QLabel;
    m_editorName->setObjectName(QStringLiteral("editorName"));
    // The name can come from an installed application's entry, so it is shown literally and not as
    // markup.
    m_editorName->setTextFormat(Qt::PlainText);
    m_editorName->setFont(headlineFont(m_editorName->font()));
    row->addWidget(m_editorName, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto *choose = new QPushButton(QStringLiteral("Choose App…"));
    choose->setObjectName(QStringLiteral("chooseApp"));
    connect(choose, &QPushButton::clicked, this, &SettingsView::chooseEditor);
    row->addWidget(choose, 0, Qt::AlignVCenter);
    m_defaultEditor = new QPushButton(QStringLiteral("Default"));
    m_defaultEditor->setObjectName(QStringLiteral("defaultEditor"));
    // An empty command stands for the default editor; refreshEditor() then shows the desktop's
    // application for plain text.
    connect(m_defaultEditor, &QPushButton::clicked, this, [this] { s.setEditorCommand(QString()); });
    row->addWidget(m_defaultEditor, 0, Qt::AlignVCenter);
    auto *editorBox = static_cast<QVBoxLayout *>(editor->layout());
    editorBox->addLayout(row);

    auto *fieldForm = new QFormLayout;
    m_editorField = new QLineEdit;
    m_editorField->setObjectName(QStringLiteral("editorCommand"));
    m_editorField->setPlaceholderText(QStringLiteral("e.g. code -w"));
    m_editorField->setText(s.editorCommand());
    // textEdited reports only typing by the user, not setText(), so the refresh below cannot write
    // the command back. Each keystroke is stored at once.
    connect(m_editorField, &QLineEdit::textEdited, this, [this](const QString &text) { s.setEditorCommand(text); });
    fieldForm->addRow(QStringLiteral("Or a command"), m_editorField);
    editorBox->addLayout(fieldForm);
    editorBox->addWidget(captionLabel(QStringLiteral("Pick any app, or type a shell command; the file path is added at "
                                                     "the end. Default is your text editor.")));
    connect(&s, &AppSettings::editorCommandChanged, this, &SettingsView::refreshEditor);
    // Must come after the picture, the name, the Default button and the field have been created,
    // as the refresh uses all four.
    refreshEditor();
    form->addWidget(editor);

    auto *keys = section(QStringLiteral("Keyboard shortcuts"), page);
    keys->layout()->addWidget(captionLabel(
        QStringLiteral("Shortcuts are defined in keys.json. Export the defaults, edit them and restart the app.")));
    auto *buttons = new QHBoxLayout;
    auto *showAll = new QPushButton(QStringLiteral("Show all shortcuts"));
    showAll->setObjectName(QStringLiteral("showAllShortcuts"));
    connect(showAll, &QPushButton::clicked, this, [this] {
        // Tested before anything is scheduled, so with no callback set the window stays open.
        if (!hooks().showAllShortcuts)
            return;
        // As a task of its own: the window closes first, then the list opens over the main window.
        QTimer::singleShot(0, [win = QPointer<QWidget>(window())] {
            // The guarded pointer turns null if the window was destroyed before this runs. Closing
            // it may destroy the view as well, so nothing here touches the view's members.
            if (win)
                win->close();
            hooks().showAllShortcuts();
        });
    });
    buttons->addWidget(showAll);
    auto *exportKeys = new QPushButton(QStringLiteral("Export && reveal keys.json"));
    exportKeys->setObjectName(QStringLiteral("exportKeys"));
    connect(exportKeys, &QPushButton::clicked, this, [this] {
        KeyMap::exportDefaults();
        // The defaults are exported even when no callback is set to reveal the file.
        if (hooks().revealFile)
            hooks().revealFile(KeyMap::configPath());
    });
    buttons->addWidget(exportKeys);
    buttons->addStretch(1);
    static_cast<QVBoxLayout *>(keys->layout())->addLayout(buttons);
    form->addWidget(keys);
    form->addStretch(1);
    return page;
}

// ---------------------------------------------------------------------------------------------

void SettingsView::refreshSwatches()
{
    for (ThemeSwatch *swatch : m_swatches)
        swatch->setCurrent(swatch->themeName() == s.themeName());
}

void SettingsView::refreshFontSize()
{
    // The slider holds whole numbers only. A stored size of 12.4 puts it at 12, and without the
    // blocker valueChanged would write that 12 over the 12.4.
    const QSignalBlocker block(m_fontSlider);
    m_fontSlider->setValue(static_cast<int>(std::lround(s.fontSize())));
    m_fontLabel->setText(QString::number(static_cast<int>(s.fontSize())) + QStringLiteral(" pt"));
}

void SettingsView::refreshLastCheck()
{
    const auto last = s.lastUpdateCheck();
    m_lastCheck->setText(last ? QStringLiteral("Last checked: ") + Fmt::date(*last) : QStringLiteral("Never checked"));
}

// Shows which editor F4 stands for: a known application with its icon and name, or the terminal
// picture and the word "Command".
void SettingsView::refreshEditor()
{
    const QString command = s.editorCommand();
    // While the user types, the change comes straight back here with the same text. Setting it
    // again would throw the text cursor to the end, so only a different text is put in.
    if (m_editorField->text() != command)
        m_editorField->setText(command);
    m_defaultEditor->setEnabled(!command.isEmpty());

    // The command is first looked up as an application. Failing that, an empty one or one of
    // spaces and tabs alone means the default text editor, and anything else is a shell command.
    // So "code -w", if no application is found for it, appears as "Command".
    std::optional<platform::DesktopApp> app = platform::findApplication(command);
    bool isCommand = false;
    if (!app) {
        const bool blank = std::all_of(
            command.begin(), command.end(), [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
        if (blank)
            app = platform::defaultApplication(QStringLiteral("text/plain"));
        else
            isCommand = true;
    }
    if (app && !isCommand) {
        m_editorPicture->setPixmap(platform::applicationIcon(*app).pixmap(32, 32));
        m_editorName->setText(app->name);
    } else {
        // Also reached for a blank command when the desktop names no default application for plain
        // text.
        m_editorPicture->setPixmap(terminalPicture());
        m_editorName->setText(QStringLiteral("Command"));
    }
}

void SettingsView::chooseEditor()
{
    const std::optional<QString> path
        = hooks().chooseApplication ? hooks().chooseApplication() : runApplicationChooser(this);
    // Cancelling, or an empty path from the callback, leaves the current editor as it is instead
    // of resetting it to the default.
    if (path && !path->isEmpty())
        s.setEditorCommand(*path);
}

} // namespace vostrel
