/*
 * Builds one pane's widgets from top to bottom and keeps them in step with its PaneModel. The
 * constructor first creates the parts, then connects the model's signals to the update functions,
 * then runs the updates once for the starting state. The updates take no news from the signals but
 * read the model afresh. User actions go the other way: buttons, fields and menus call the model
 * or the controller, and the signals that follow bring the widgets up to date. Handlers that run
 * later test m_pane before they use it.
 */
#include "ui/panes/PaneView.h"

#include "ui/panes/FileTableBridge.h"
#include "ui/common/ElidingLabel.h"
#include "ui/common/SymbolIcon.h"
#include "ui/panes/VSTableView.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Fmt.h"
#include "engine/files/Theme.h"
#include "engine/files/VolumeList.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vostrel {

namespace {

// Starts from the application's font, so the family follows the desktop and only size and weight
// are set here.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QFont monoFont(double points, QFont::Weight weight = QFont::Normal)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// A label showing a symbol at a point size, as an icon when the desktop has one.
QLabel *symbolLabel(const QString &name, double points, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol:") + name);
    const QIcon icon = symbolIcon(name);
    // The icon's side is 1.4 times the point size, rounded: 10 points give 14, 11 give 15 and 9
    // give 13.
    const int side = int(std::round(points * 1.4));
    if (!icon.isNull()) {
        label->setPixmap(icon.pixmap(side, side));
    } else {
        label->setText(symbolGlyph(name));
        label->setFont(systemFont(points));
    }
    return label;
}

// Gives a button the symbol: its icon, or its character before the title.
void setButtonSymbol(QAbstractButton *button, const QString &name, const QString &title, int iconSide)
{
    const QIcon icon = symbolIcon(name);
    if (!icon.isNull()) {
        button->setIcon(icon);
        button->setIconSize(QSize(iconSide, iconSide));
        button->setText(title);
    } else {
        // Without a title the character stands alone, with no space after it to push it off
        // centre.
        button->setText(title.isEmpty() ? symbolGlyph(name) : symbolGlyph(name) + u' ' + title);
    }
}

// Sets the text colour in three roles because widgets read different ones: labels WindowText,
// buttons ButtonText, line edits Text. Child widgets inherit these roles unless they have set
// their own.
void setColors(QWidget *widget, const QColor &background, const QColor &text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Text, text);
    widget->setPalette(palette);
    // A fully transparent background turns filling off, so the parent shows through; a translucent
    // one is still filled.
    widget->setAutoFillBackground(background.alpha() > 0);
}

QColor withAlpha(QColor color, double alpha)
{
    // Replaces the colour's own alpha rather than multiplying it; the range is 0 to 1.
    color.setAlphaF(float(alpha));
    return color;
}

// The new layout installs itself on the bar, so the bar must not have a layout yet.
QHBoxLayout *row(QWidget *bar, int spacing, int padX, int padY)
{
    auto *layout = new QHBoxLayout(bar);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padX, padY, padX, padY);
    return layout;
}

// One line of text shortened to the width it gets; a click can start something.
class ElidedLabel : public QLabel
{
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget *parent)
        : QLabel(parent)
        , m_mode(mode)
    {
        // With Ignored the text's full width puts no demand on the layout; a long path would
        // otherwise widen the whole pane.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // A plain callback, as the class has no Q_OBJECT and so cannot declare a signal. Left empty,
    // clicks go to QLabel.
    std::function<void()> onClick;

    QSize minimumSizeHint() const override { return { 0, fontMetrics().height() }; }

protected:
    // Shortening happens at paint time, for the width of that moment. text() keeps the whole
    // string, so widening the label brings the rest back.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            fontMetrics().elidedText(text(), m_mode, area.width()));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (onClick && event->button() == Qt::LeftButton) {
            event->accept();
            onClick();
            return;
        }
        QLabel::mousePressEvent(event);
    }

private:
    Qt::TextElideMode m_mode;
};

// The path field: Return goes, Escape gives up.
class PathField : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepting the key stops it here; it would otherwise travel on to the parent widgets.
        if (event->key() == Qt::Key_Escape && onEscape) {
            event->accept();
            onEscape();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// A tab's chip: a rounded outline, tinted when it is the active tab.
class TabChip : public QWidget
{
public:
    TabChip(QWidget *parent)
        : QWidget(parent)
    { }
    // Read when painting, so a change after the chip is shown needs an update() to be seen.
    QColor tint = Qt::transparent;
    std::function<void()> onClick;
    std::function<void(const QPoint &)> onMenu;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is 0.5 wide and centred on the path; an inset of half that keeps the outline
        // inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(r, 3, 3);
        painter.fillPath(path, tint);
        painter.setPen(QPen(withAlpha(Qt::gray, 0.4), 0.5));
        painter.drawPath(path);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Other buttons go to the base class; the menu comes through contextMenuEvent().
        if (event->button() == Qt::LeftButton && onClick) {
            event->accept();
            onClick();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (onMenu)
            onMenu(event->globalPos());
    }
};

// The indeterminate spinner of the loading capsule; it turns only while shown.
class Spinner : public QWidget
{
public:
    Spinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(14, 14);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 80 ms make a full turn in 12 steps, a little under a second. The
            // remainder keeps the angle below 360.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer is tied to visibility, so a hidden capsule causes no wake-ups.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree, counter-clockwise, so the negative start
        // angle turns the arc clockwise. It spans 270 degrees and leaves a quarter open.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The loading capsule's translucent rounded background.
class Capsule : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        // A radius of half the height makes both ends half circles.
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.fillPath(path, withAlpha(palette().color(QPalette::Window), 0.85));
    }
};

// The frame around the active pane, drawn over everything and taking no clicks.
class FrameOverlay : public QWidget
{
public:
    FrameOverlay(QWidget *parent)
        : QWidget(parent)
    {
        // The frame covers the whole pane; without this it would swallow every click meant for the
        // widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QColor color = Qt::transparent;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (color.alpha() == 0)
            return;
        QPainter painter(this);
        painter.setPen(QPen(color, 1));
        // A pen one unit wide is centred on its line, so half a unit of inset puts it on the
        // outermost pixels instead of half outside.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// The table with the loading capsule over it, 30 points below its top, centred.
class TableArea : public QWidget
{
public:
    using QWidget::QWidget;
    QWidget *capsule = nullptr;

    void placeCapsule()
    {
        if (!capsule)
            return;
        // The size is adjusted first because the text may have changed and the centring uses the
        // new width: in an area 400 wide, a capsule of 120 starts at 140.
        capsule->adjustSize();
        capsule->move((width() - capsule->width()) / 2, 30);
        capsule->raise();
    }

protected:
    // The capsule is in no layout, so it has to be placed again whenever the area changes size.
    void resizeEvent(QResizeEvent *) override { placeCapsule(); }
};

// Empties a row of buttons. A button may be the one whose click led here, so the widgets go
// once the event that is being handled has ended.
void clearRow(QHBoxLayout *row)
{
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Until the deletion happens, a search by object name would still find the old button
            // beside its successor.
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller; deleting it does not delete the
        // widget.
        delete item;
    }
}

QUrl homeURL()
{
    // The variable's bytes are used as they are, without a conversion to QString and back; only an
    // unset or empty HOME falls back to Qt's answer.
    const QByteArray home = qgetenv("HOME");
    return platform::localURL(home.isEmpty() ? QDir::homePath().toUtf8() : home);
}

} // namespace

// --- Volumes -----------------------------------------------------------------------------------

QList<PaneVolumes::Action> PaneVolumes::menuItems(const QUrl &, PaneSide) const
{
    return {};
}

// The constructor uses this when it is given no source, so it can connect to m_volumes without a
// test.
PaneVolumes &PaneVolumes::none()
{
    static PaneVolumes source;
    return source;
}

namespace {

class SystemVolumes : public PaneVolumes
{
public:
    SystemVolumes()
    {
        // Passes the list's signal on as the source's own, so a view needs to know only
        // PaneVolumes.
        connect(&VolumeList::shared(), &VolumeList::urlsChanged, this, &PaneVolumes::urlsChanged);
    }
    QList<QUrl> urls() const override { return VolumeList::shared().urls(); }
    QList<Action> menuItems(const QUrl &volume, PaneSide side) const override
    {
        QList<Action> actions;
        // Asked anew at each call, so a menu shows what is possible at the moment it opens.
        for (const VolumeAction &entry : Kestrom::shared().volumeMenuItems(volume, side))
            actions.append({ entry.title, entry.symbol, entry.run });
        return actions;
    }
};

} // namespace

PaneVolumes &PaneVolumes::system()
{
    static SystemVolumes *source = new SystemVolumes; // lives as long as the list it follows
    return *source;
}

// --- The view ----------------------------------------------------------------------------------

PaneView::PaneView(PaneModel &pane, Kestrom &cmd, QWidget *parent, PaneVolumes *volumes)
    : QWidget(parent)
    , m_pane(&pane)
    , m_cmd(cmd)
    , m_volumes(volumes ? volumes : &PaneVolumes::none())
{
    setObjectName(QStringLiteral("PaneView:") + toString(pane.side()));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // The build functions create the widgets that the layout, the connections and the updates
    // below rely on, so they come first.
    buildDriveBar();
    buildPathBar();
    buildTabBar();
    buildErrorBanner();
    buildTableArea();
    buildQuickSearchBar();
    buildInfoLine();
    buildStatusLine();
    for (QWidget *part : { m_driveBar, m_pathBar, m_tabBar, m_errorBanner })
        layout->addWidget(part);
    // Only the table area has a stretch factor; it takes the height the bars leave over.
    layout->addWidget(m_tableArea, 1);
    for (QWidget *part : { m_quickSearchBar, m_infoLine, m_statusLine })
        layout->addWidget(part);

    // Created after the other parts, so it lies above them. It is in no layout: resizeEvent()
    // gives it its size.
    m_frame = new FrameOverlay(this);
    m_frame->setObjectName(QStringLiteral("activeFrame"));

    connect(&pane, &PaneModel::tabsChanged, this, [this] {
        updateTabs();
        updatePath();
    });
    // Another active tab means another folder, so the path is renewed along with the chips.
    connect(&pane, &PaneModel::activeTabChanged, this, [this] {
        updateTabs();
        updatePath();
    });
    // A new listing may come with a new folder, so the path and the connection button are checked
    // here as well.
    connect(&pane, &PaneModel::itemsChanged, this, [this] {
        updateICloud();
        updatePath();
        updateInfo();
        updateStatus();
    });
    connect(&pane, &PaneModel::cursorIDChanged, this, &PaneView::updateInfo);
    connect(&pane, &PaneModel::versionChanged, this, [this] {
        updateInfo();
        updateStatus();
    });
    connect(&pane, &PaneModel::markedChanged, this, &PaneView::updateStatus);
    connect(&pane, &PaneModel::loadingChanged, this, &PaneView::updateLoading);
    connect(&pane, &PaneModel::loadingTextChanged, this, &PaneView::updateLoading);
    connect(&pane, &PaneModel::errorMessageChanged, this, &PaneView::updateError);
    connect(&pane, &PaneModel::quickSearchChanged, this, &PaneView::updateQuickSearch);
    connect(&pane, &PaneModel::freeSpaceChanged, this, &PaneView::updateFreeSpace);
    connect(&pane, &PaneModel::editingPathChanged, this, &PaneView::updatePath);
    connect(&cmd, &Kestrom::activeSideChanged, this, &PaneView::restyle);
    // The chips hold their tint themselves, so restyle() alone would leave them in the old theme's
    // colours.
    connect(&AppSettings::shared(), &AppSettings::changed, this, [this] {
        restyle();
        updateTabs();
    });
    connect(m_volumes, &PaneVolumes::urlsChanged, this, &PaneView::updateVolumes);

    // The signals tell of later changes only; these calls show the state the model is in already.
    restyle();
    updateVolumes();
    updateFreeSpace();
    updatePath();
    updateTabs();
    updateError();
    updateLoading();
    updateQuickSearch();
    updateInfo();
    updateStatus();
}

PaneView::PaneView(PaneSide side, Kestrom &cmd, QWidget *parent, PaneVolumes *volumes)
    : PaneView(cmd.pane(side), cmd, parent, volumes)
{ }

PaneView::~PaneView() = default;

VSTableView *PaneView::table() const
{
    return m_bridge ? m_bridge->table() : nullptr;
}

bool PaneView::isActive() const
{
    // Compares sides, not models; a view whose pane is gone is not active.
    return m_pane && m_cmd.activeSide() == m_pane->side();
}

void PaneView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_frame->setGeometry(rect());
    // Raised again, so that the frame stays above any child added since.
    m_frame->raise();
}

void PaneView::navigateTo(const QUrl &url)
{
    if (m_pane)
        m_pane->navigate(url, std::nullopt, true, std::nullopt);
}

void PaneView::activateAndFocus()
{
    if (!m_pane)
        return;
    // The side is set first, because the next call gives focus to the table of whichever side is
    // active.
    m_cmd.setActive(m_pane->side());
    m_cmd.focusActiveTable();
}

QPushButton *PaneView::miniButton(const QString &symbol, const QString &title, std::function<void()> action)
{
    auto *button = new QPushButton(m_driveBar);
    button->setFont(systemFont(10, QFont::Medium));
    // Without focus of its own, the button leaves the keyboard with the table.
    button->setFocusPolicy(Qt::NoFocus);
    setButtonSymbol(button, symbol, title, 12);
    // The pane becomes active before the action runs, so an action that looks at the active side
    // finds this one.
    QObject::connect(button, &QPushButton::clicked, this, [this, action = std::move(action)] {
        activateAndFocus();
        action();
    });
    return button;
}

void PaneView::updateFreeSpace()
{
    const QString line = m_pane ? m_pane->freeSpace() : QString();
    m_freeSpace->setText(line);
    m_freeSpace->setToolTip(line);
    // The volume's name gives way first: the view's name and the figures say more.
    const qsizetype open = line.indexOf(u'['), close = line.lastIndexOf(QLatin1String("]  "));
    // For "View [Data]  12 GB" the brackets are at 5 and 10, so the part to shorten starts at 6
    // and is 4 long. The last closing bracket counts, so a name that itself holds brackets is
    // taken whole. Without brackets, or with nothing between them, no part is preferred.
    if (open >= 0 && close > open + 1)
        m_freeSpace->setShortenFirst(open + 1, close - open - 1);
    else
        m_freeSpace->setShortenFirst(-1, 0);
    // The text gets its room now: it starts empty, with no width at all.
    m_driveBar->layout()->activate();
}

// --- Drive bar ---------------------------------------------------------------------------------

void PaneView::buildDriveBar()
{
    m_driveBar = new QWidget(this);
    m_driveBar->setObjectName(QStringLiteral("driveBar"));
    auto *layout = row(m_driveBar, 4, 6, 3);

    // Made without miniButton(), so the click does not activate the pane here; it only asks the
    // controller for this side's menu.
    auto *drives = new QPushButton(m_driveBar);
    drives->setObjectName(QStringLiteral("driveListButton"));
    drives->setFont(systemFont(10, QFont::Medium));
    drives->setFocusPolicy(Qt::NoFocus);
    setButtonSymbol(drives, QStringLiteral("internaldrive"), symbolGlyph(QStringLiteral("chevron.down")), 12);
    drives->setToolTip(QStringLiteral("Drive list (Alt+F1 / Alt+F2)"));
    connect(drives, &QPushButton::clicked, this, [this] {
        if (m_pane)
            m_cmd.showDriveMenu(m_pane->side());
    });
    layout->addWidget(drives);

    QPushButton *root = miniButton(QStringLiteral("internaldrive"), QStringLiteral("/"),
        [this] { navigateTo(platform::localURL(QByteArray("/"))); });
    root->setObjectName(QStringLiteral("rootButton"));
    layout->addWidget(root);
    QPushButton *home = miniButton(QStringLiteral("house"), QStringLiteral("~"), [this] { navigateTo(homeURL()); });
    home->setObjectName(QStringLiteral("homeButton"));
    layout->addWidget(home);
    QPushButton *iCloud = miniButton(QStringLiteral("icloud"), QStringLiteral("iCloud"), [this] {
        if (m_pane)
            m_cmd.openICloud(*m_pane);
    });
    iCloud->setObjectName(QStringLiteral("iCloudButton"));
    m_iCloud = iCloud;
    layout->addWidget(iCloud);

    // The volumes have a row of their own, so clearRow() can empty it and leave the fixed buttons
    // alone.
    m_volumeRow = new QHBoxLayout;
    m_volumeRow->setSpacing(4);
    m_volumeRow->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_volumeRow);
    // The stretch takes the spare width and so pushes the free-space text to the right edge.
    layout->addStretch(1);

    // Cut only in a pane too narrow for it, in the middle: the view's name at the start and
    // the free space at the end are what the line is for.
    m_freeSpace = new ElidingLabel(Qt::ElideMiddle, m_driveBar);
    m_freeSpace->setObjectName(QStringLiteral("freeSpace"));
    m_freeSpace->setFont(systemFont(10));
    layout->addWidget(m_freeSpace);
}

// The button is there only while the cloud drive's folder exists; it is looked for whenever
// the bar is brought up to date, so a folder that comes into being shows from then on.
void PaneView::updateICloud()
{
    const auto root = Kestrom::iCloudRoot();
    // Without a root the test stops there and the disk is not asked.
    m_iCloud->setVisible(root && platform::linkStatus(platform::nativePath(*root)).has_value());
}

void PaneView::updateVolumes()
{
    updateICloud();
    // Emptied before the tests below, so no old buttons remain when there is nothing to list.
    clearRow(m_volumeRow);
    if (!m_volumes || !m_pane)
        return;
    int shown = 0;
    for (const QUrl &url : m_volumes->urls()) {
        if (platform::cleanPath(platform::nativePath(url)) == "/")
            continue; // the startup volume has the "/" button
        // At most three volumes get a button; the count starts after the root was skipped, so the
        // root takes none of the places.
        if (++shown > 3)
            break;
        const QString title = platform::displayPath(platform::lastComponent(url));
        // The URL is captured by value: the handler runs long after the loop's reference has
        // ended.
        QPushButton *button = miniButton(QStringLiteral("externaldrive"), title, [this, url] { navigateTo(url); });
        button->setObjectName(QStringLiteral("volumeButton"));
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, button, url](const QPoint &at) {
            if (!m_volumes || !m_pane)
                return;
            // Filled at the moment of the click. exec() returns when the menu closes, so the menu
            // can live on the stack.
            QMenu menu;
            for (const PaneVolumes::Action &action : m_volumes->menuItems(url, m_pane->side())) {
                QAction *item = menu.addAction(symbolIcon(action.symbol), action.title);
                // The function is copied out because the list of actions is gone once the loop
                // ends, before the user chooses.
                connect(item, &QAction::triggered, this, [run = action.run] {
                    if (run)
                        run();
                });
            }
            // A volume without actions opens no menu at all.
            if (!menu.isEmpty())
                menu.exec(button->mapToGlobal(at));
        });
        m_volumeRow->addWidget(button);
    }
}

// --- Path bar ----------------------------------------------------------------------------------

QString PaneView::filterSuffix(const QUrl &url, const QString &displayPath)
{
    if (url.isLocalFile() || url.scheme() == QLatin1String("arc"))
        return displayPath.endsWith(u'/') ? QStringLiteral("*.*") : QStringLiteral("/*.*");
    return {};
}

bool PaneView::isRemote(const QUrl &url)
{
    return !url.isLocalFile() && url.scheme() != QLatin1String("arc");
}

QString PaneView::disconnectTip(const QUrl &url)
{
    return QStringLiteral("Disconnect from ") + (url.host().isEmpty() ? QStringLiteral("server") : url.host());
}

void PaneView::buildPathBar()
{
    m_pathBar = new QWidget(this);
    m_pathBar->setObjectName(QStringLiteral("pathBar"));
    auto *layout = row(m_pathBar, 6, 8, 4);

    // Shortened from the left, so the innermost folder stays readable.
    auto *label = new ElidedLabel(Qt::ElideLeft, m_pathBar);
    label->setObjectName(QStringLiteral("pathLabel"));
    label->setFont(monoFont(11, QFont::DemiBold));
    label->setTextFormat(Qt::PlainText);
    label->setToolTip(QStringLiteral("Click to edit path"));
    label->onClick = [this] {
        if (!m_pane)
            return;
        // Makes the pane active without focusing its table, as the field is about to take the
        // focus.
        m_cmd.setActive(m_pane->side());
        // The field opens by way of the model: its change signal runs updatePath(), which calls
        // startEditing().
        m_pane->setEditingPath(true);
    };
    m_pathLabel = label;
    layout->addWidget(label, 1);

    auto *field = new PathField(m_pathBar);
    field->setObjectName(QStringLiteral("pathField"));
    field->setFrame(false);
    field->setPlaceholderText(QStringLiteral("Path or sftp://user@host/path"));
    field->setFont(monoFont(12));
    field->onEscape = [this] { finishEditing(false); };
    connect(field, &QLineEdit::returnPressed, this, [this] { finishEditing(true); });
    // textEdited reports typing but not setText(), so startEditing() sets m_pathText itself.
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { m_pathText = text; });
    // The field's visibility is also the sign by which updatePath() knows that editing has begun.
    field->hide();
    m_pathField = field;
    layout->addWidget(field, 1);

    m_remoteIcon = symbolLabel(QStringLiteral("network"), 10, m_pathBar);
    layout->addWidget(m_remoteIcon);
    m_disconnect = new QToolButton(m_pathBar);
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    m_disconnect->setFocusPolicy(Qt::NoFocus);
    m_disconnect->setFont(systemFont(10, QFont::DemiBold));
    m_disconnect->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setButtonSymbol(m_disconnect, QStringLiteral("network.slash"), QStringLiteral("Disconnect"), 12);
    connect(m_disconnect, &QToolButton::clicked, this, [this] {
        if (m_pane)
            m_cmd.disconnect(*m_pane);
    });
    layout->addWidget(m_disconnect);
}

void PaneView::updatePath()
{
    if (!m_pane)
        return;
    const QUrl url = m_pane->currentURL();
    const QString display = m_pane->displayPath();
    // The suffix is judged from the path as it is, before it is made a single line.
    static_cast<QLabel *>(m_pathLabel)->setText(singleLine(display) + filterSuffix(url, display));
    const bool remote = isRemote(url);
    m_remoteIcon->setVisible(remote);
    m_disconnect->setVisible(remote);
    m_disconnect->setToolTip(disconnectTip(url));

    const bool editing = m_pane->editingPath();
    // Acts only when the model and the field disagree. updatePath() also runs for new listings,
    // and a second startEditing() would overwrite what the user has typed.
    if (editing && !m_pathField->isVisible())
        startEditing();
    else if (!editing && m_pathField->isVisible()) {
        m_pathField->hide();
        m_pathLabel->show();
    }
}

void PaneView::startEditing()
{
    // The field always comes up with the current location, not with text given up earlier.
    m_pathText = m_pane->displayPath();
    m_pathField->setText(m_pathText);
    m_pathLabel->hide();
    m_pathField->show();
    // Focus comes after show(), since a hidden field cannot take it; the whole text is then
    // selected so that typing replaces it.
    m_pathField->setFocus(Qt::OtherFocusReason);
    m_pathField->selectAll();
}

void PaneView::finishEditing(bool go)
{
    if (!m_pane)
        return;
    // Closes the field through updatePath(). The typed text stays in m_pathText, where goTo()
    // reads it next.
    m_pane->setEditingPath(false);
    if (go)
        m_cmd.goTo(m_pathText, *m_pane);
    // Runs for Return and Escape alike, so the keyboard goes back to a table either way.
    m_cmd.focusActiveTable();
}

// --- Tab bar -----------------------------------------------------------------------------------

void PaneView::buildTabBar()
{
    m_tabBar = new QWidget(this);
    m_tabBar->setObjectName(QStringLiteral("tabBar"));
    auto *layout = row(m_tabBar, 2, 4, 2);
    // The chips have a row of their own, so rebuilding them leaves the plus button in place.
    m_chipRow = new QHBoxLayout;
    m_chipRow->setSpacing(2);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_chipRow);

    auto *add = new QToolButton(m_tabBar);
    add->setObjectName(QStringLiteral("addTabButton"));
    add->setAutoRaise(true);
    add->setFocusPolicy(Qt::NoFocus);
    add->setFont(systemFont(9, QFont::Bold));
    add->setContentsMargins(3, 3, 3, 3);
    setButtonSymbol(add, QStringLiteral("plus"), QString(), 10);
    connect(add, &QToolButton::clicked, this, [this] {
        activateAndFocus();
        if (m_pane)
            m_pane->addTab(std::nullopt);
    });
    layout->addWidget(add);
    layout->addStretch(1);
}

void PaneView::updateTabs()
{
    // The chips are rebuilt whole. Their handlers hold tab indices, which would point at the wrong
    // tabs if chips outlived a change of the list.
    clearRow(m_chipRow);
    if (!m_pane)
        return;
    const Theme theme = Theme::named(AppSettings::shared().themeName());
    const QList<FolderTab> &tabs = m_pane->tabs();
    for (int i = 0; i < tabs.size(); ++i) {
        const FolderTab &tab = tabs.at(i);
        const bool active = i == m_pane->activeTab();
        auto *chip = new TabChip(m_tabBar);
        chip->setObjectName(QStringLiteral("tabChip"));
        chip->setProperty("tabIndex", i);
        // The active tab shows a faint wash of the path bar's colour; the others show only their
        // outline.
        chip->tint = active ? withAlpha(theme.pathActiveBg, 0.18) : QColor(Qt::transparent);
        auto *layout = row(chip, 4, 7, 2);

        QString symbol = QStringLiteral("network");
        // A lock outranks the kind of place. What is neither locked, local nor "arc" keeps the
        // network symbol.
        if (tab.locked)
            symbol = QStringLiteral("lock.fill");
        else if (tab.url.isLocalFile())
            symbol = QStringLiteral("folder.fill");
        else if (tab.url.scheme() == QLatin1String("arc"))
            symbol = QStringLiteral("doc.zipper");
        layout->addWidget(symbolLabel(symbol, 9, chip));

        auto *title = new QLabel(singleLine(tab.title()), chip);
        title->setObjectName(QStringLiteral("tabTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(systemFont(11, active ? QFont::DemiBold : QFont::Normal));
        layout->addWidget(title);

        // The last remaining tab and locked tabs have no close button.
        if (tabs.size() >= 2 && !tab.locked) {
            auto *close = new QToolButton(chip);
            close->setObjectName(QStringLiteral("closeTabButton"));
            close->setAutoRaise(true);
            close->setFocusPolicy(Qt::NoFocus);
            close->setFont(systemFont(8, QFont::Bold));
            setButtonSymbol(close, QStringLiteral("xmark"), QString(), 9);
            connect(close, &QToolButton::clicked, this, [this, i] {
                if (m_pane)
                    m_pane->closeTab(i);
            });
            layout->addWidget(close);
        }

        // A press on the close button is handled by that button; presses on the labels are ignored
        // by them and arrive here.
        chip->onClick = [this, i] {
            activateAndFocus();
            if (m_pane)
                m_pane->selectTab(i);
        };
        chip->onMenu = [this, i](const QPoint &at) {
            // The list may have become shorter since this chip was made, so the index is checked
            // before at() uses it.
            if (!m_pane || i >= m_pane->tabs().size())
                return;
            const bool locked = m_pane->tabs().at(i).locked;
            QMenu menu;
            connect(menu.addAction(locked ? QStringLiteral("Unlock Tab") : QStringLiteral("Lock Tab")),
                &QAction::triggered, this, [this, i] {
                    if (m_pane)
                        m_pane->toggleLock(i);
                });
            connect(menu.addAction(QStringLiteral("Duplicate Tab")), &QAction::triggered, this, [this, i] {
                activateAndFocus();
                if (!m_pane)
                    return;
                // Tab i is selected first; then comes the same call the plus button makes, with no
                // location given.
                m_pane->selectTab(i);
                m_pane->addTab(std::nullopt);
            });
            QAction *close = menu.addAction(QStringLiteral("Close Tab"));
            // The same condition as for the close button, but read when the menu opens.
            close->setEnabled(!locked && m_pane->tabs().size() > 1);
            connect(close, &QAction::triggered, this, [this, i] {
                if (m_pane)
                    m_pane->closeTab(i);
            });
            menu.addSeparator();
            connect(menu.addAction(QStringLiteral("Favorite Tabs\u2026")), &QAction::triggered, this,
                [this] { m_cmd.setDialog(Dialog(dialogs::FavoriteTabs {})); });
            menu.exec(at);
        };
        m_chipRow->addWidget(chip);
        // A child created after its parent is on screen stays hidden until it is shown.
        chip->show();
    }
    // The bar gets its new chips laid out now: a picture or a test taken before the event
    // loop's next pass would otherwise find them unshown or squeezed into the old room.
    m_tabBar->layout()->activate();
}

// --- Error banner, table area, quick search ----------------------------------------------------

void PaneView::buildErrorBanner()
{
    m_errorBanner = new QWidget(this);
    m_errorBanner->setObjectName(QStringLiteral("errorBanner"));
    auto *layout = row(m_errorBanner, 6, 8, 3);
    QLabel *icon = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 11, m_errorBanner);
    // The icon sets its own text colour, so it stays yellow when the banner below turns its text
    // white.
    QPalette yellow = icon->palette();
    yellow.setColor(QPalette::WindowText, Qt::yellow);
    icon->setPalette(yellow);
    layout->addWidget(icon);
    m_errorText = new QLabel(m_errorBanner);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    // Set before the height limit, which is measured from this font.
    m_errorText->setFont(systemFont(11));
    // At most two lines.
    m_errorText->setMaximumHeight(QFontMetrics(m_errorText->font()).lineSpacing() * 2 + 2);
    layout->addWidget(m_errorText, 1);
    auto *dismiss = new QToolButton(m_errorBanner);
    dismiss->setObjectName(QStringLiteral("dismissErrorButton"));
    dismiss->setAutoRaise(true);
    dismiss->setFocusPolicy(Qt::NoFocus);
    dismiss->setText(QStringLiteral("\u2715"));
    // Only the model is changed; its signal then runs updateError(), which hides the banner.
    connect(dismiss, &QToolButton::clicked, this, [this] {
        if (m_pane)
            m_pane->setErrorMessage(std::nullopt);
    });
    layout->addWidget(dismiss);
    // These colours are the same in all themes, so restyle() leaves the banner out.
    setColors(m_errorBanner, withAlpha(QColor(255, 59, 48), 0.85), Qt::white);
}

void PaneView::updateError()
{
    const auto message = m_pane ? m_pane->errorMessage() : std::nullopt;
    m_errorText->setText(message.value_or(QString()));
    m_errorBanner->setVisible(message.has_value());
}

void PaneView::buildTableArea()
{
    auto *area = new TableArea(this);
    m_tableArea = area;
    auto *layout = new QVBoxLayout(area);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs a living pane, which holds because this runs only from the constructor.
    m_bridge = new FileTableBridge(*m_pane, area);
    layout->addWidget(m_bridge->table());

    // A child of the area but not in its layout, so it floats over the table and takes no room
    // from it.
    auto *capsule = new Capsule(area);
    capsule->setObjectName(QStringLiteral("loadingCapsule"));
    capsule->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *capsuleRow = row(capsule, 6, 10, 5);
    capsuleRow->addWidget(new Spinner(capsule));
    m_loadingText = new QLabel(capsule);
    m_loadingText->setObjectName(QStringLiteral("loadingText"));
    m_loadingText->setTextFormat(Qt::PlainText);
    m_loadingText->setFont(systemFont(11));
    capsuleRow->addWidget(m_loadingText);
    capsule->hide();
    m_capsule = capsule;
    // Handed over once it is complete; before that, placeCapsule() finds null and does nothing.
    area->capsule = capsule;
}

void PaneView::updateLoading()
{
    if (!m_pane)
        return;
    m_loadingText->setText(m_pane->loadingText());
    m_capsule->setVisible(m_pane->loading());
    // Comes after the new text, whose width decides where the centre lies.
    static_cast<TableArea *>(m_tableArea)->placeCapsule();
}

void PaneView::buildQuickSearchBar()
{
    m_quickSearchBar = new QWidget(this);
    m_quickSearchBar->setObjectName(QStringLiteral("quickSearchBar"));
    auto *layout = row(m_quickSearchBar, 6, 8, 3);
    layout->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 11, m_quickSearchBar));
    auto *title = new QLabel(QStringLiteral("Search: "), m_quickSearchBar);
    title->setFont(systemFont(11, QFont::DemiBold));
    layout->addWidget(title);
    m_quickSearchText = new QLabel(m_quickSearchBar);
    m_quickSearchText->setObjectName(QStringLiteral("quickSearchText"));
    m_quickSearchText->setTextFormat(Qt::PlainText);
    m_quickSearchText->setFont(monoFont(12));
    layout->addWidget(m_quickSearchText);
    layout->addStretch(1);
    auto *hint = new QLabel(QStringLiteral("\u2191\u2193 next  \u23CE open  esc close"), m_quickSearchBar);
    // restyle() finds the hint by this name, so the two must be changed together.
    hint->setObjectName(QStringLiteral("quickSearchHint"));
    hint->setFont(systemFont(10));
    layout->addWidget(hint);
}

void PaneView::updateQuickSearch()
{
    const auto search = m_pane ? m_pane->quickSearch() : std::nullopt;
    // The thin bar after the text stands for an insertion cursor, as this is a label and not a
    // field.
    m_quickSearchText->setText(search.value_or(QString()) + QStringLiteral("\u258F"));
    // A search that is open but still empty has a value, so its bar is shown.
    m_quickSearchBar->setVisible(search.has_value());
}

// --- Info and status lines ---------------------------------------------------------------------

void PaneView::buildInfoLine()
{
    m_infoLine = new QWidget(this);
    m_infoLine->setObjectName(QStringLiteral("infoLine"));
    auto *layout = row(m_infoLine, 8, 8, 2);
    // Shortened in the middle, so both the start of the name and its extension stay visible.
    auto *name = new ElidedLabel(Qt::ElideMiddle, m_infoLine);
    name->setObjectName(QStringLiteral("infoName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(systemFont(11));
    m_infoName = name;
    layout->addWidget(name, 1);
    const auto label = [this, layout](const char *id, const QFont &font) {
        auto *l = new QLabel(m_infoLine);
        l->setObjectName(QString::fromLatin1(id));
        l->setTextFormat(Qt::PlainText);
        l->setFont(font);
        layout->addWidget(l);
        return l;
    };
    m_infoSize = label("infoSize", systemFont(11));
    m_infoDate = label("infoDate", systemFont(11));
    m_infoAttr = label("infoAttr", monoFont(10));
    // The line keeps its height when it shows nothing.
    m_infoLine->setMinimumHeight(QFontMetrics(systemFont(11)).height() + 4);
}

void PaneView::updateInfo()
{
    const auto item = m_pane ? m_pane->cursorItem() : std::nullopt;
    // The parent entry is treated like no entry: the line goes blank.
    const bool shown = item && !item->isParentUp();
    static_cast<QLabel *>(m_infoName)->setText(shown ? singleLine(item->fileName()) : QString());
    QString size;
    if (shown) {
        // A folder shows "<DIR>" until its size has been computed; a computed size of 0 is shown
        // as a size.
        if (item->isDirectory())
            size = item->calculatedSize() ? Fmt::bytes(*item->calculatedSize()) : QStringLiteral("<DIR>");
        else
            size = Fmt::bytes(item->size());
    }
    m_infoSize->setText(size);
    m_infoDate->setText(shown ? Fmt::date(item->modDate()) : QString());
    m_infoAttr->setText(shown ? item->attr() : QString());
    for (QWidget *w :
        { static_cast<QWidget *>(m_infoSize), static_cast<QWidget *>(m_infoDate), static_cast<QWidget *>(m_infoAttr) })
        w->setVisible(shown);
    // The size, date and mode texts get their new widths now, not at the next layout pass.
    m_infoLine->layout()->activate();
}

void PaneView::buildStatusLine()
{
    m_statusLine = new QWidget(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    auto *outer = new QVBoxLayout(m_statusLine);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *divider = new QFrame(m_statusLine);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    outer->addWidget(divider);
    // The text has padding from this inner widget, while the divider above runs from edge to edge.
    auto *line = new QWidget(m_statusLine);
    auto *layout = row(line, 6, 8, 3);
    // The text has the whole line, so a longer summary never waits for a new layout to be
    // seen whole; it is shortened only when the line itself is too narrow for it.
    m_statusText = new ElidedLabel(Qt::ElideRight, line);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setFont(monoFont(11));
    layout->addWidget(m_statusText, 1);
    outer->addWidget(line);
}

void PaneView::updateStatus()
{
    m_statusText->setText(m_pane ? m_pane->statusSummary() : QString());
    // Cut short in a narrow pane; the whole line is in the tooltip.
    m_statusText->setToolTip(m_statusText->text());
}

// --- Colours -----------------------------------------------------------------------------------

void PaneView::restyle()
{
    // Touches nearly all parts, the capsule and the frame included, so it must not run before they
    // are built.
    const Theme theme = Theme::named(AppSettings::shared().themeName());
    const bool active = isActive();
    for (QWidget *bar : { m_driveBar, m_tabBar, m_infoLine, m_statusLine })
        setColors(bar, theme.headerBg, theme.headerText);
    // The path bar, its button and the frame show which pane is active; the other bars look alike
    // in both.
    setColors(m_pathBar, active ? theme.pathActiveBg : theme.pathInactiveBg,
        active ? theme.pathActiveText : theme.pathInactiveText);
    setColors(m_quickSearchBar, theme.pathActiveBg, theme.pathActiveText);
    setColors(m_capsule, theme.headerBg, theme.headerText);

    // Read after the bar got its new colours, so the copy starts from those; only the text is then
    // made fainter.
    QPalette secondary = m_freeSpace->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(theme.headerText, 0.6));
    m_freeSpace->setPalette(secondary);
    QPalette hint = m_quickSearchBar->palette();
    hint.setColor(QPalette::WindowText, withAlpha(theme.pathActiveText, 0.7));
    m_quickSearchBar->findChild<QLabel *>(QStringLiteral("quickSearchHint"))->setPalette(hint);

    const QColor outline = withAlpha(active ? theme.pathActiveText : theme.pathInactiveText, 0.5);
    // The border keeps its alpha because HexArgb writes it out; the text colour is written without
    // alpha, at full strength.
    m_disconnect->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 4px; "
                       "padding: 1px 6px; color: %2; }")
            .arg(outline.name(QColor::HexArgb), (active ? theme.pathActiveText : theme.pathInactiveText).name()));

    auto *frame = static_cast<FrameOverlay *>(m_frame);
    frame->color = active ? theme.pathActiveBg : QColor(Qt::transparent);
    // The colour is a plain field, so the frame has to be told to paint itself again.
    frame->update();
}

} // namespace vostrel
