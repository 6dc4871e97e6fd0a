// The window side of the viewer: the tool row, the mode keys and the content of each mode.

#include "ui/viewer/SkimmetView.h"

#include "ui/preview/PreviewWidget.h"
#include "ui/common/SymbolIcon.h"
#include "engine/files/Fmt.h"
#include "ui/common/FocusSoon.h"
#include "ui/viewer/KeyPdfView.h"
#include "engine/render/RendererSeams.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPainter>
#include <QProgressBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vostrel {

namespace {

// Theme names for the viewer's symbols that the shared table lacks or names otherwise.
QIcon themeIcon(const QString &symbol)
{
    // The shared table goes first. Failing that, the theme names are tried in list order, and a
    // symbol no source knows yields a null icon, which symbolButton() takes as its cue to draw or
    // to leave the button bare.
    if (QIcon icon = symbolIcon(symbol); !icon.isNull())
        return icon;
    static const QHash<QString, QStringList> names {
        { QStringLiteral("chevron.up"), { "pan-up-symbolic", "go-up-symbolic", "go-up" } },
        { QStringLiteral("chevron.down"), { "pan-down-symbolic", "go-down-symbolic", "go-down" } },
        { QStringLiteral("chevron.left"), { "pan-start-symbolic", "go-previous-symbolic", "go-previous" } },
        { QStringLiteral("chevron.right"), { "pan-end-symbolic", "go-next-symbolic", "go-next" } },
        { QStringLiteral("xmark.circle.fill"), { "edit-clear-symbolic", "window-close-symbolic", "window-close" } },
    };
    // A symbol without an entry gives an empty list, so the loop is skipped and the null icon
    // below is returned.
    for (const QString &name : names.value(symbol))
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    return {};
}

// The chevrons and the cross drawn as lines, for a desktop without icons: a font may lack
// their characters, and a missing character shows as an empty box.
QPixmap drawnSymbol(const QString &symbol, const QColor &colour, qreal ratio)
{
    // All coordinates below are in a logical square of 16 by 16. With a ratio of 2 the pixmap
    // holds 32 by 32 device pixels and the painter scales the lines up, so they stay sharp.
    constexpr int size = 16;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's pixels are undefined until filled; transparent leaves nothing but the strokes
    // visible on the button.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // y grows downwards, so the upward chevron has its tip at y 6 and its two ends at y 10.
    const QHash<QString, QList<QPointF>> lines {
        { QStringLiteral("chevron.up"), { { 4, 10 }, { 8, 6 }, { 12, 10 } } },
        { QStringLiteral("chevron.down"), { { 4, 6 }, { 8, 10 }, { 12, 6 } } },
        { QStringLiteral("chevron.left"), { { 10, 4 }, { 6, 8 }, { 10, 12 } } },
        { QStringLiteral("chevron.right"), { { 6, 4 }, { 10, 8 }, { 6, 12 } } },
    };
    if (const auto it = lines.constFind(symbol); it != lines.constEnd()) {
        painter.drawPolyline(it->constData(), int(it->size()));
    } else {
        // Whatever has no polyline above gets the cross, so a caller must check beforehand that
        // the symbol is one that can be drawn.
        painter.drawLine(QPointF(5, 5), QPointF(11, 11));
        painter.drawLine(QPointF(11, 5), QPointF(5, 11));
    }
    return pixmap;
}

// A flat button with the symbol's picture in the text colour, from the icon theme or drawn.
QToolButton *symbolButton(const QString &symbol, QWidget *parent)
{
    // Colour and pixel ratio come from the parent and are painted into the picture here, so the
    // parent's palette must be in place before the button is made.
    auto *button = new QToolButton(parent);
    const QColor colour = parent->palette().color(QPalette::ButtonText);
    const qreal ratio = parent->devicePixelRatioF();
    const QIcon icon = themeIcon(symbol);
    // These are the four polylines of drawnSymbol() plus its cross. A name added here without
    // lines there would come out as a cross.
    static const QStringList drawn { "chevron.up", "chevron.down", "chevron.left", "chevron.right",
        "xmark.circle.fill" };
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was, so stepping through matches does not take it
    // from the find field or the text.
    button->setFocusPolicy(Qt::NoFocus);
    if (icon.isNull() && !drawn.contains(symbol))
        return button; // the caller gives it a text
    QPixmap picture;
    if (!icon.isNull()) {
        // Symbolic icons are one colour; painted through their shape they take the palette's.
        picture = icon.pixmap(QSize(16, 16), ratio);
        QPainter painter(&picture);
        // SourceIn keeps the alpha of what is already in the pixmap and replaces its colour, so
        // the fill takes on the icon's shape. The painter ends with this block, before the pixmap
        // is copied into the icon.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), colour);
    } else {
        picture = drawnSymbol(symbol, colour, ratio);
    }
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(16, 16));
    return button;
}

// Makes a small label at 85 % of the default size, so 10 points become 8.5. Plain text format
// keeps a notice that contains angle brackets from being read as markup.
QLabel *captionLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    return label;
}

} // namespace

// Creates every control of the tool row and connects it, but decides nothing about what is
// visible: sync() does that from the state. It has to run before the first sync(), and before a
// resize can reach fitToolRow(), since both use these pointers unchecked.
void SkimmetView::buildToolRow(QVBoxLayout *layout)
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolRow"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    // The file's items at the left and the controls at the right share one line while it
    // holds them; a narrower window puts the controls on a line of their own below.
    auto *lines = new QVBoxLayout(bar);
    lines->setContentsMargins(10, 6, 10, 6);
    lines->setSpacing(6);
    m_toolLeft = new QWidget(bar);
    m_toolLeft->setObjectName(QStringLiteral("toolLeft"));
    auto *row = new QHBoxLayout(m_toolLeft);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_controls = new QWidget(bar);
    m_controls->setObjectName(QStringLiteral("toolControls"));
    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(10);
    m_firstRow = new QHBoxLayout;
    m_firstRow->setSpacing(10);
    // The stretch gives all spare width to the file's items, which keeps the controls against the
    // right edge.
    m_firstRow->addWidget(m_toolLeft, 1);
    m_firstRow->addWidget(m_controls);
    m_secondRow = new QHBoxLayout;
    // The same alignment for the second line: the stretch stands before the place where
    // fitToolRow() appends the controls.
    m_secondRow->addStretch(1);
    lines->addLayout(m_firstRow);
    lines->addLayout(m_secondRow);

    m_prev = symbolButton(QStringLiteral("chevron.left"), bar);
    m_next = symbolButton(QStringLiteral("chevron.right"), bar);
    connect(m_prev, &QToolButton::clicked, this, [this] { step(-1); });
    connect(m_next, &QToolButton::clicked, this, [this] { step(+1); });
    m_name = new QLabel(bar);
    m_name->setTextFormat(Qt::PlainText);
    QFont nameFont = m_name->font();
    nameFont.setPointSizeF(12);
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    // A long name gives way to the controls at the right rather than pushing them off.
    m_name->setMinimumWidth(60);
    m_position = captionLabel(bar);
    m_position->setForegroundRole(QPalette::PlaceholderText);
    m_badge = captionLabel(bar);
    m_badge->setText(QStringLiteral("Loading…"));
    m_badge->setContentsMargins(7, 2, 7, 2);
    m_badge->setStyleSheet(QStringLiteral("QLabel { font-weight: 600; color: palette(highlight);"
                                          " background: rgba(10, 132, 255, 38); border-radius: 8px; }"));
    m_noteLabel = captionLabel(bar);
    m_noteLabel->setStyleSheet(QStringLiteral("QLabel { color: #FF9500; }"));
    for (QWidget *w : { static_cast<QWidget *>(m_prev), static_cast<QWidget *>(m_next),
             static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_position), static_cast<QWidget *>(m_badge) })
        row->addWidget(w);
    // Takes up the free width between the badge and the notice, so the notice sits at the right
    // end of this half.
    row->addStretch(1);
    row->addWidget(m_noteLabel);

    // The find field.
    m_findBox = new QFrame(bar);
    m_findBox->setObjectName(QStringLiteral("findBox"));
    // The selector names this one frame; without it the border and background would also apply to
    // the labels inside, which are frames too.
    m_findBox->setStyleSheet(QStringLiteral("QFrame#findBox { background: palette(base);"
                                            " border: 1px solid rgba(128, 128, 128, 89); border-radius: 6px; }"));
    auto *find = new QHBoxLayout(m_findBox);
    find->setContentsMargins(6, 3, 6, 3);
    find->setSpacing(4);
    auto *glass = new QLabel(m_findBox);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 14,
        palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    m_findField = new QLineEdit(m_findBox);
    m_findField->setPlaceholderText(QStringLiteral("Find"));
    m_findField->setFrame(false);
    m_findField->setFixedWidth(150);
    m_findField->setText(m_query);
    // textEdited fires for typing but not for setText(), so sync() can write the query into the
    // field without setting off another setQuery().
    connect(m_findField, &QLineEdit::textEdited, this, [this](const QString &text) { setQuery(text); });
    connect(m_findField, &QLineEdit::returnPressed, this, [this] { findStepOnce(false); });
    m_findReport = captionLabel(m_findBox);
    // Room for the longest report, so that the row never cuts it.
    m_findReport->setMinimumWidth(std::max(m_findReport->fontMetrics().horizontalAdvance(QStringLiteral("no matches")),
        m_findReport->fontMetrics().horizontalAdvance(QStringLiteral("100000/100000"))));
    m_prevMatch = symbolButton(QStringLiteral("chevron.up"), m_findBox);
    m_prevMatch->setToolTip(QStringLiteral("Previous match (Shift+Ctrl+G)"));
    m_nextMatch = symbolButton(QStringLiteral("chevron.down"), m_findBox);
    m_nextMatch->setToolTip(QStringLiteral("Next match (Ctrl+G, Return)"));
    m_clearFind = symbolButton(QStringLiteral("xmark.circle.fill"), m_findBox);
    connect(m_prevMatch, &QToolButton::clicked, this, [this] { findStepOnce(true); });
    connect(m_nextMatch, &QToolButton::clicked, this, [this] { findStepOnce(false); });
    connect(m_clearFind, &QToolButton::clicked, this, [this] { setQuery({}); });
    for (QWidget *w : { static_cast<QWidget *>(glass), static_cast<QWidget *>(m_findField),
             static_cast<QWidget *>(m_findReport), static_cast<QWidget *>(m_prevMatch),
             static_cast<QWidget *>(m_nextMatch), static_cast<QWidget *>(m_clearFind) })
        find->addWidget(w);
    controls->addWidget(m_findBox);

    // The mode switch: one checkable segment per offered mode.
    m_modeBox = new QWidget(bar);
    m_modeBox->setObjectName(QStringLiteral("modeSwitch"));
    m_modeBox->setToolTip(QStringLiteral("Switch view: Ctrl+1 / Ctrl+2 / Ctrl+3"));
    m_modeLayout = new QHBoxLayout(m_modeBox);
    m_modeLayout->setContentsMargins(0, 0, 0, 0);
    m_modeLayout->setSpacing(0);
    m_modeGroup = new QButtonGroup(m_modeBox);
    m_modeGroup->setExclusive(true);
    // A segment's id is its position in m_shownModes, as assigned in syncModeSwitch(), so the two
    // must change together. The range check covers an id that has no mode in the list.
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (id >= 0 && id < m_shownModes.size())
            setMode(m_shownModes.at(id));
    });
    controls->addWidget(m_modeBox);

    m_beautifyBox = new QCheckBox(QStringLiteral("Beautify"), bar);
    m_wrapBox = new QCheckBox(QStringLiteral("Wrap"), bar);
    m_beautifyBox->setFocusPolicy(Qt::NoFocus);
    m_wrapBox->setFocusPolicy(Qt::NoFocus);
    // toggled also fires when code changes the box, which is why sync() blocks the signals of both
    // boxes while it sets them.
    connect(m_beautifyBox, &QCheckBox::toggled, this, [this](bool on) { setBeautify(on); });
    connect(m_wrapBox, &QCheckBox::toggled, this, [this](bool on) { setWrap(on); });
    m_smaller = symbolButton(QStringLiteral("textformat.size.smaller"), bar);
    m_larger = symbolButton(QStringLiteral("textformat.size.larger"), bar);
    // Neither size symbol is among the drawable ones, so without an icon the button comes back
    // empty and needs a text to be recognisable.
    if (m_smaller->icon().isNull())
        m_smaller->setText(QStringLiteral("A−"));
    if (m_larger->icon().isNull())
        m_larger->setText(QStringLiteral("A+"));
    connect(m_smaller, &QToolButton::clicked, this, [this] { setFontSize(m_fontSize - 1); });
    connect(m_larger, &QToolButton::clicked, this, [this] { setFontSize(m_fontSize + 1); });
    for (QWidget *w : { static_cast<QWidget *>(m_beautifyBox), static_cast<QWidget *>(m_wrapBox),
             static_cast<QWidget *>(m_smaller), static_cast<QWidget *>(m_larger) })
        controls->addWidget(w);
    layout->addWidget(bar);

    m_busyLine = new QProgressBar(this);
    // An empty range from 0 to 0 makes the bar a busy indicator with no percentage.
    m_busyLine->setRange(0, 0);
    m_busyLine->setTextVisible(false);
    m_busyLine->setFixedHeight(3);
    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    m_divider->setForegroundRole(QPalette::Mid);
    layout->addWidget(m_busyLine);
    layout->addWidget(m_divider);
}

// Installs the keyboard commands on the view. Their conditions are checked when a key is pressed,
// not here, because the file, the mode and the query change during the view's life.
void SkimmetView::buildShortcuts()
{
    const auto shortcut = [this](const QKeySequence &keys, auto action) {
        // The context limits the keys to times when the focus is in this view or one of its
        // children, so other parts of the same window keep their own use of them.
        auto *s = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, action);
        return s;
    };
    // The digit is a position among the modes on offer, not a fixed mode. With text and hex
    // available, Ctrl+2 picks hex and Ctrl+3 does nothing.
    for (int p = 1; p <= 3; ++p) {
        shortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(p)), [this, p] {
            const QList<SkimmetMode> modes = availableModes();
            if (p <= modes.size())
                setMode(modes.at(p - 1));
        });
    }
    shortcut(QKeySequence(QStringLiteral("Ctrl+F")), [this] {
        // The find field is hidden while the content is not searchable, so the focus must not be
        // sent there.
        if (searchable()) {
            m_findField->setFocus(Qt::ShortcutFocusReason);
            m_findField->selectAll();
        }
    });
    // The match keys belong to the buttons, which are there only while a query is.
    shortcut(QKeySequence(QStringLiteral("Ctrl+G")), [this] {
        if (searchable() && !m_query.isEmpty())
            findStepOnce(false);
    });
    shortcut(QKeySequence(QStringLiteral("Shift+Ctrl+G")), [this] {
        if (searchable() && !m_query.isEmpty())
            findStepOnce(true);
    });
    shortcut(QKeySequence(QStringLiteral("Alt+Left")), [this] { step(-1); });
    shortcut(QKeySequence(QStringLiteral("Alt+Right")), [this] { step(+1); });
}

// Brings all widgets in line with the members, one way from state to screen. It can be repeated at
// will: content that still fits is updated in place, and the writes to the find field and check
// boxes do not come back as user input.
void SkimmetView::sync()
{
    const int count = int(m_items.size());
    // At the first of three files the index is 0, so previous is off and next is on. With an empty
    // list and index 0 both are off.
    m_prev->setEnabled(m_index > 0);
    m_next->setEnabled(m_index < count - 1);
    m_name->setText(count ? singleLine(m_items.at(m_index).fileName()) : QString());
    m_name->setToolTip(m_name->text());
    // Shown counting from one: index 0 of 3 reads (1/3), and an empty list reads (0/0).
    m_position->setText(QStringLiteral("(%1/%2)").arg(count ? m_index + 1 : 0).arg(count));
    m_badge->setVisible(m_loading);
    const QString note = shownNote();
    m_noteLabel->setText(note);
    m_noteLabel->setVisible(!note.isEmpty());
    m_findBox->setVisible(searchable());
    // Setting the text moves the cursor to the end, so it is written only when it differs;
    // otherwise typing in the middle of a query would lose its place.
    if (m_findField->text() != m_query)
        m_findField->setText(m_query);
    syncFindReport();
    syncModeSwitch();
    const bool textMode = m_mode == SkimmetMode::text;
    // Beautify is offered only where a second form of the text exists to switch to.
    m_beautifyBox->setVisible(textMode && m_pretty.has_value());
    m_wrapBox->setVisible(textMode);
    m_smaller->setVisible(textMode);
    m_larger->setVisible(textMode);
    {
        // Without the blockers setChecked() would emit toggled and call setBeautify() or setWrap()
        // from within the sync.
        const QSignalBlocker b1(m_beautifyBox), b2(m_wrapBox);
        m_beautifyBox->setChecked(m_beautify);
        m_wrapBox->setChecked(m_wrap);
    }
    // The busy line and the divider take turns under the tool row: exactly one is shown, depending
    // on whether a load is running.
    m_busyLine->setVisible(m_loading);
    m_divider->setVisible(!m_loading);
    // Comes after the visibility changes above, because hidden controls do not count towards the
    // width the row needs.
    fitToolRow();
    syncContent();
}

// Moves the controls between the two lines by comparing the width both halves need with the view's
// width. It depends on the minimum hints, not on the current line, so the answer is the same from
// either state and the controls do not flip back and forth.
void SkimmetView::fitToolRow()
{
    // The 20 is the bar's left and right margin of 10 each. With halves of 300 and 500 and a
    // spacing of 10 the row needs 830: a view 830 wide keeps one line, one of 829 uses two.
    const int needed = m_toolLeft->minimumSizeHint().width() + m_firstRow->spacing()
        + m_controls->minimumSizeHint().width() + 20;
    const bool below = m_secondRow->indexOf(m_controls) >= 0;
    const bool wantBelow = needed > width();
    // Resizing calls this for each new size; leaving early avoids a new layout when the controls
    // are already on the right line.
    if (below == wantBelow)
        return;
    (below ? m_secondRow : m_firstRow)->removeWidget(m_controls);
    (wantBelow ? m_secondRow : m_firstRow)->addWidget(m_controls);
}

// Width is the one input of fitToolRow() that changes without a sync(), so it is checked again
// here.
void SkimmetView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitToolRow();
}

// Updates just the part of the find box that depends on the query and the match count. It is
// separate from sync() so that the text view's match callback can use it without touching the
// content.
void SkimmetView::syncFindReport()
{
    const bool active = !m_query.isEmpty();
    m_findReport->setVisible(active);
    m_prevMatch->setVisible(active);
    m_nextMatch->setVisible(active);
    m_clearFind->setVisible(active);
    m_findReport->setText(findReport());
    if (m_matchInfo.total > 0) {
        // A style sheet colour overrides the palette, so the red must be cleared before the
        // placeholder role can show.
        m_findReport->setStyleSheet({});
        m_findReport->setForegroundRole(QPalette::PlaceholderText);
    } else {
        m_findReport->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    }
}

// Builds the report from the last counts the text view sent, plus the limit of the current mode.
// Match 3 of 17 in a cut text reads "3/17 in first 4 MB"; a cut hex dump without a hit reads "no
// matches in first 1 MB".
QString SkimmetView::findReport() const
{
    QString report = m_matchInfo.total > 0 ? QStringLiteral("%1/%2").arg(m_matchInfo.current).arg(m_matchInfo.total)
                                           : QStringLiteral("no matches");
    // A match past the end of the window is not looked for: the report says where it ends.
    if (m_mode == SkimmetMode::text && m_textCut)
        report += QStringLiteral(" in first 4 MB");
    else if (m_mode == SkimmetMode::hex && m_hexCut)
        report += QStringLiteral(" in first 1 MB");
    return report;
}

// Rebuilds the segments when the list of offered modes has changed, and otherwise just moves the
// check mark. Each segment's title carries its position counted from one, matching the positions
// buildShortcuts() uses.
void SkimmetView::syncModeSwitch()
{
    const QList<SkimmetMode> modes = availableModes();
    if (modes != m_shownModes) {
        m_shownModes = modes;
        // buttons() returns a list of its own, so removing and deleting the buttons does not
        // disturb the loop.
        for (QAbstractButton *b : m_modeGroup->buttons()) {
            m_modeGroup->removeButton(b);
            delete b;
        }
        for (int i = 0; i < modes.size(); ++i) {
            auto *segment = new QToolButton(m_modeBox);
            segment->setText(toString(modes.at(i)) + QStringLiteral("  Ctrl+%1").arg(i + 1));
            segment->setCheckable(true);
            segment->setFocusPolicy(Qt::NoFocus);
            segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            segment->setToolTip(m_modeBox->toolTip());
            m_modeGroup->addButton(segment, i);
            m_modeLayout->addWidget(segment);
        }
        // The set width, or the segments' own where the font makes their titles wider.
        int segments = 0;
        for (QAbstractButton *b : m_modeGroup->buttons())
            segments += b->sizeHint().width();
        // Two modes get at least 190 and any other number at least 270; segments that together
        // want 320 get 320.
        m_modeBox->setFixedWidth(std::max(modes.size() == 2 ? 190 : 270, segments));
    }
    const QSignalBlocker block(m_modeGroup);
    // This is -1 when the current mode is not on offer. Since ids start at 0, no segment is then
    // newly checked.
    const int at = int(modes.indexOf(m_mode));
    // An exclusive group ignores the unchecking of its checked button. The old segment goes off
    // when the one whose id equals the position is checked.
    for (QAbstractButton *b : m_modeGroup->buttons())
        b->setChecked(m_modeGroup->id(b) == at);
}

// Names what the content area should hold; syncContent() builds a new widget when this text
// changes. Query, font size and wrap are left out on purpose, as they reach a living text view
// through its props.
QString SkimmetView::identityFor() const
{
    // The first look at a long text is excluded, so it already carries the identity of the
    // finished text. The rest of the file then arrives as an update of the same widget instead of
    // replacing it.
    if (m_loading && !m_firstLook)
        return QStringLiteral("loading");
    if (!m_localURL)
        return QStringLiteral("none");
    // The mode prefix is what separates two views of one file: going from text to hex changes "t"
    // to "h" and so forces a new widget.
    const QString url = m_localURL->toString(QUrl::FullyEncoded);
    switch (m_mode) {
    case SkimmetMode::text:
        return QStringLiteral("t") + url;
    case SkimmetMode::hex:
        return QStringLiteral("h") + url;
    case SkimmetMode::preview:
        return url;
    case SkimmetMode::database:
        return QStringLiteral("d") + url;
    case SkimmetMode::table:
        return QStringLiteral("tb") + url;
    case SkimmetMode::tree:
        return QStringLiteral("p") + url;
    }
    return {};
}

// Gathers everything the text view needs for either text or hex mode. The same set serves to
// create the view and to update it, so a new setting added here reaches both.
ReadOnlyText::Props SkimmetView::textProps() const
{
    ReadOnlyText::Props p;
    const bool hex = m_mode == SkimmetMode::hex;
    p.text = hex ? m_hex : shownText();
    p.fontSize = m_fontSize;
    // A hex dump relies on its columns, which wrapping would break, so the user's setting is
    // ignored there.
    p.wrap = hex ? false : m_wrap;
    p.takesFocus = true;
    // Colours belong to the shown text and would not match the characters of a hex dump.
    p.attributed = hex ? nullptr : m_attributed;
    if (!hex)
        p.layout = m_beautify && m_pretty ? m_prettyLayout : m_textLayout;
    p.useFindBar = false;
    p.query = m_query;
    p.findStep = m_findStep;
    p.findBackward = m_findBackward;
    // The start line counts lines of the file as stored, not of a beautified form.
    p.startLine = !hex && p.text == m_text ? m_startLine : 0;
    // The callback is stored in the text view and may be called later, so it watches the viewer
    // through a guarded pointer and does nothing once that is gone.
    QPointer<const SkimmetView> self(this);
    p.onMatches = [self](int current, int total) {
        if (!self)
            return;
        // This method is const, so the pointer it captured is too; the report has to write the
        // match counts, hence the cast.
        auto *view = const_cast<SkimmetView *>(self.data());
        view->m_matchInfo = { current, total };
        // Refreshes the find report alone. A full sync() would pass new props to the text view
        // from inside that view's own callback.
        view->syncFindReport();
    };
    return p;
}

// Builds the widget for the current state and never returns null: a mode whose view cannot be made
// ends in a blank widget. syncContent() relies on this when it adds and shows the result
// unchecked. The conditions at the top must agree with those in identityFor().
QWidget *SkimmetView::makeContent()
{
    if (m_loading && !m_firstLook) {
        auto *box = new QWidget(this);
        auto *v = new QVBoxLayout(box);
        v->setSpacing(10);
        v->addStretch(1);
        auto *spinner = new QProgressBar(box);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(160);
        auto *label = new QLabel(box);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("loadingText"));
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setText(QStringLiteral("Loading ")
            + (m_items.isEmpty() ? QString() : singleLine(m_items.at(m_index).fileName())) + QStringLiteral("…"));
        v->addWidget(spinner, 0, Qt::AlignHCenter);
        v->addWidget(label, 0, Qt::AlignHCenter);
        v->addStretch(1);
        return box;
    }
    // With no local file there is nothing to open, so the area stays blank.
    if (!m_localURL)
        return new QWidget(this);
    const QUrl url = *m_localURL;
    switch (m_mode) {
    case SkimmetMode::text:
    case SkimmetMode::hex:
        return new ReadOnlyText(textProps(), this);
    case SkimmetMode::preview: {
        // The choice rests on the file name's extension alone, not on the content.
        if (skimmet::lowerExtension(url.fileName()) == QLatin1String("pdf")) {
            auto *pdf = new KeyPdfView(this);
            pdf->open(url);
            // Focus is requested here because syncContent() passes it on only if the old content
            // had it.
            focusSoon(pdf);
            return pdf;
        }
        auto *preview = new PreviewWidget(this);
        preview->preview(url);
        focusSoon(preview);
        return preview;
    }
    case SkimmetMode::database:
        // The seam may supply no view; the blank widget at the end then stands in.
        if (QWidget *w = seamDatabaseView(url, this))
            return w;
        break;
    case SkimmetMode::table:
        // A file without a detected dump kind is read as CSV.
        if (QWidget *w = seamDumpTableView(url, m_tabular.value_or(DumpKind::csv), this))
            return w;
        break;
    case SkimmetMode::tree:
        // The tree is built from the parsed node, not from the URL, so without one there is
        // nothing to hand over.
        if (m_plist)
            if (QWidget *w = seamPlistTreeView(m_plist, this))
                return w;
        break;
    }
    return new QWidget(this);
}

// Keeps the present widget while its identity holds and swaps it otherwise. A text view that stays
// receives fresh props, so its colours, query or font change without a rebuild; other kinds of
// content are left untouched.
void SkimmetView::syncContent()
{
    const QString id = identityFor();
    // The second test matters on the first call, when there is no widget yet.
    if (id == m_contentId && m_content) {
        if (auto *text = qobject_cast<ReadOnlyText *>(m_content))
            text->update(textProps());
        return;
    }
    // Has to be read before the old widget is hidden, since hiding takes the focus away from it.
    // With no focus widget at all the result is false.
    const bool hadFocus = m_content && m_content->isAncestorOf(QApplication::focusWidget());
    if (m_content) {
        m_contentLayout->removeWidget(m_content);
        m_content->hide();
        // Deletion waits for the event loop because the old content may still be handling the
        // event that led here. It is hidden at once, so it is never seen beside its successor.
        m_content->deleteLater();
    }
    m_contentId = id;
    m_content = makeContent();
    m_contentLayout->addWidget(m_content);
    m_content->show();
    // Keeps keyboard use going across a mode or file change, but leaves the focus alone when it
    // was elsewhere, such as in the find field.
    if (hadFocus)
        m_content->setFocus();
}

} // namespace vostrel
