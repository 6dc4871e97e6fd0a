/*
 * Builds a horizontally scrollable row of command buttons from a static table and keeps all of
 * them either captioned or icon-only, depending on the width available. The ToolStrip constructor
 * walks groups(), makes one button per entry through btn() and records it in m_buttons, the list
 * that resizeEvent later switches as a whole. A click runs the entry's command on the Kestrom the
 * strip was built with and then decides where the keyboard focus goes. Tooltips come from
 * tooltip(), which asks the key map for the current chord.
 */
#include "ui/main/ToolStrip.h"

#include "ui/common/Looks.h"
#include "ui/common/SymbolIcon.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace vostrel {

namespace {

// sizeHint and paintEvent must use the same constants, or the caption is drawn outside the
// measured area. The minimum width applies before the side padding, so the narrowest captioned
// button is 46 + 2 * 4 = 54 wide, against 18 + 20 = 38 for a compact one.
constexpr int kIconFrame = 18;
constexpr int kMinWidth = 46;
constexpr int kPadH = 4;
constexpr int kPadV = 3;
constexpr int kIconLabelGap = 2;
// Width of a button without its caption.
constexpr int kCompactWidth = kIconFrame + 20;

// Shared by measuring and painting, so that the width reserved for a caption fits the text drawn.
QFont captionFont()
{
    return looks::uiFont(9.5);
}

// The strip's row on the bar colour of the current palette.
class StripRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), looks::barBackground(palette())); }
};

// Returns the inner line, not the widget to lay out: the line sits in a holder that adds a margin
// of 2 on each side, and the caller must add the line's parentWidget() to its layout.
QFrame *separator(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(2, 0, 2, 0);
    auto *line = new QFrame(holder);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(30);
    // A plain QFrame line is drawn in the WindowText colour, so that role is overridden for this
    // one widget. The colour is read once, at creation.
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, looks::separator());
    line->setPalette(palette);
    layout->addWidget(line);
    return line;
}

} // namespace

// --- ToolButton ----------------------------------------------------------------------------

ToolButton::ToolButton(const QString &icon, const QString &label, std::function<QString()> help,
                       std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_label(label)
    , m_help(std::move(help))
{
    setText(label);
    // Clicking a button must not pull the keyboard focus away from where the user was working.
    setFocusPolicy(Qt::NoFocus);
    // Without this attribute Qt sends no HoverEnter and HoverLeave events, and event() could not
    // track m_hover.
    setAttribute(Qt::WA_Hover);
    setToolTip(helpText());
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// A caption 30 wide gives max(46, 30) + 8 = 54, one 60 wide gives 68. The height counts the
// caption line even in compact mode, so the fixed height the strip takes at construction stays
// right in both modes.
QSize ToolButton::sizeHint() const
{
    const QFontMetrics fm(captionFont());
    const int width = m_compact ? kCompactWidth : std::max(kMinWidth, fm.horizontalAdvance(m_label)) + 2 * kPadH;
    return {width, kPadV + kIconFrame + kIconLabelGap + fm.height() + kPadV};
}

bool ToolButton::event(QEvent *event)
{
    // The hover cases only record the state and then fall through to the base class; the tooltip
    // case ends here, so the base class does not show a second one.
    switch (event->type()) {
    case QEvent::HoverEnter:
        m_hover = true;
        update();
        break;
    case QEvent::HoverLeave:
        m_hover = false;
        update();
        break;
    case QEvent::ToolTip:
        // Taken afresh each time, so a chord rebound in the key map shows at once.
        setToolTip(helpText());
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), toolTip(), this);
        return true;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void ToolButton::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    // The size hint depends on the mode, so the layout has to ask for it again; the repaint is
    // requested separately because the geometry may end up unchanged.
    updateGeometry();
    update();
}

void ToolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hover || isDown()) {
        QColor fill = palette().color(QPalette::WindowText);
        // A pressed button is also hovered as a rule, so isDown() is tested first and gives the
        // stronger tint. Using the text colour with low opacity makes the highlight contrast with
        // light and dark palettes alike.
        fill.setAlphaF(isDown() ? 0.2 : 0.12);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(path, fill);
    }
    const QColor ink = palette().color(QPalette::WindowText);
    // A symbol of a 15-point font is about as tall as the font's cap height plus a little.
    const int iconSize = std::min(kIconFrame, QFontMetrics(looks::uiFont(15, QFont::Medium)).ascent());
    // Centres the symbol in its frame: a 14-pixel symbol in a button 54 wide lands at x = 20, y =
    // 3 + 2 = 5. The device pixel ratio is passed along so the pixmap can match the screen's
    // density.
    painter.drawPixmap((width() - iconSize) / 2, kPadV + (kIconFrame - iconSize) / 2,
                       symbolPixmap(m_icon, iconSize, ink, devicePixelRatioF()));
    if (m_compact)
        return;
    const QFont font = captionFont();
    painter.setFont(font);
    painter.setPen(ink);
    const QFontMetrics fm(font);
    painter.drawText(QRect(0, kPadV + kIconFrame + kIconLabelGap, width(), fm.height()),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, m_label);
}

// --- ToolStrip -----------------------------------------------------------------------------

const QList<QList<ToolStrip::Entry>> &ToolStrip::groups()
{
    auto e = [](const char *icon, const char *label, const char *tooltip, Cmd cmd) {
        return Entry{QString::fromUtf8(icon), QString::fromUtf8(label), QString::fromUtf8(tooltip), cmd};
    };
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned reference.
    static const QList<QList<Entry>> list = {
        {e("arrow.clockwise", "Refresh", "Refresh", Cmd::refresh)},
        {e("list.bullet", "Brief", "Brief View", Cmd::viewBrief), e("tablecells", "Full", "Full View", Cmd::viewFull),
         e("photo.on.rectangle", "Thumbs", "Thumbnails View", Cmd::viewThumbs),
         e("eye", "Preview", "Quick View Panel", Cmd::quickView),
         e("eye.slash", "Hidden", "Show Hidden Files", Cmd::toggleHidden)},
        {e("chevron.left", "Back", "Back", Cmd::historyBack), e("chevron.right", "Forward", "Forward", Cmd::historyForward),
         e("arrow.up", "Up", "Parent Folder", Cmd::parent), e("star", "Hotlist", "Directory Hotlist…", Cmd::hotlist)},
        {e("shippingbox", "Pack", "Pack Files…", Cmd::pack),
         e("shippingbox.and.arrow.backward", "Unpack", "Unpack Files…", Cmd::unpack)},
        {e("network", "Connect", "Quick Connect…", Cmd::quickConnect),
         e("network.slash", "Disconnect", "Disconnect", Cmd::disconnect),
         e("magnifyingglass", "Find", "Find Files…", Cmd::search),
         e("pencil.and.list.clipboard", "Rename", "Multi-Rename Tool…", Cmd::multiRename),
         e("arrow.triangle.2.circlepath", "Sync", "Synchronize Directories…", Cmd::syncDirs),
         e("rectangle.split.2x1", "Compare", "Compare Directories", Cmd::compareDirs),
         e("doc.text.magnifyingglass", "Diff", "Compare Files by Content…", Cmd::compareFiles),
         e("terminal", "Terminal", "Toggle Terminal", Cmd::terminal)},
        {e("gearshape", "Settings", "Settings…", Cmd::settings)},
    };
    return list;
}

QString ToolStrip::tooltip(const Entry &entry)
{
    // A command without a chord shows its plain text; with a chord X, "Refresh" becomes "Refresh
    // (X)".
    const QString chord = KeyMap::shared().display(entry.command);
    if (chord.isEmpty())
        return entry.tooltip;
    return entry.tooltip + QStringLiteral("  (") + chord + u')';
}

ToolButton *ToolStrip::btn(const Entry &entry, QWidget *parent)
{
    // The click handler captures a pointer and the command by value, so it depends on neither the
    // entry nor the strip, but the Kestrom object must outlive the button.
    Kestrom *cmd = &m_cmd;
    const Cmd command = entry.command;
    return new ToolButton(
        entry.icon, entry.label, [entry] { return tooltip(entry); },
        [cmd, command] {
            // Has to run before the test below, which looks for a dialog this very command may
            // have opened.
            cmd->perform(command);
            // The settings window keeps the focus it takes; a command that opened a dialog
            // leaves the keyboard in the dialog.
            if (command != Cmd::settings && !cmd->dialog())
                cmd->focusActiveTable();
        },
        parent);
}

ToolStrip::ToolStrip(Kestrom &cmd, QWidget *parent)
    : QScrollArea(parent)
    , m_cmd(cmd)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow with the viewport; the stretch at its end then takes up the spare width
    // instead of the buttons.
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);

    auto *row = new StripRow(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(2);
    bool first = true;
    for (const QList<Entry> &group : groups()) {
        // Separators go before every group but the first, so six groups get five and none stands
        // at either edge.
        if (!first)
            layout->addWidget(separator(row)->parentWidget(), 0, Qt::AlignVCenter);
        first = false;
        for (const Entry &entry : group) {
            ToolButton *button = btn(entry, row);
            m_buttons.append(button);
            layout->addWidget(button, 0, Qt::AlignVCenter);
        }
    }
    layout->addStretch(1);
    // The scroll area takes ownership of the row here. The layout is filled first, so the row's
    // size hint used for the fixed height already covers the buttons.
    setWidget(row);
    setFixedHeight(row->sizeHint().height());
}

void ToolStrip::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    QWidget *row = widget();
    if (!row || !row->layout())
        return;
    // Measured with captions: the decision must not depend on the current state.
    const bool wasCompact = !m_buttons.isEmpty() && m_buttons.first()->compact();
    for (ToolButton *button : std::as_const(m_buttons))
        button->setCompact(false);
    // Drops the cached size hint, so that the width read next is the one with captions.
    row->layout()->invalidate();
    // A row that needs 900 goes compact in a viewport of 800; an exact fit keeps its captions.
    const bool compact = row->layout()->sizeHint().width() > viewport()->width();
    for (ToolButton *button : std::as_const(m_buttons))
        button->setCompact(compact);
    if (compact != wasCompact)
        row->layout()->invalidate();
}

} // namespace vostrel
