/*
 * Shows a libvterm terminal in a scrollable widget and connects it to a process on a
 * pseudo-terminal. Process output enters at receive(), passes m_guard and goes into libvterm,
 * whose callbacks update the cursor, the modes and m_scrollback and start a repaint timer;
 * painting then reads the grid back cell by cell. Keys, pastes, mouse and focus events are turned
 * into bytes, by libvterm or directly for Control chords, and leave through send(). m_offset, the
 * number of lines scrolled back, ties history, scroll bar and painting together. The grid size
 * must agree between this view, libvterm and the pty, which updateGrid() sees to.
 */
#include "ui/terminal/TerminalView.h"

#include "controller/KeyChord.h"
#include "platform/Pty.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>
#include <cstring>
#include <utility>

#include <vterm.h>

namespace vostrel {

// toCell() and onPopLine() memcpy as many bytes as libvterm's own array has, so a library with a
// larger limit would overrun Cell::chars. The build stops instead.
static_assert(VTERM_MAX_CHARS_PER_CELL == 6, "Cell::chars holds one libvterm cell");

namespace {

// libvterm marks the right half of a double-width character this way.
constexpr char32_t kWideContinuation = char32_t(-1);

// Meta and the keypad flag have no counterpart here and are dropped.
VTermModifier vtermModifiers(Qt::KeyboardModifiers mods)
{
    int out = VTERM_MOD_NONE;
    if (mods & Qt::ShiftModifier)
        out |= VTERM_MOD_SHIFT;
    if (mods & Qt::AltModifier)
        out |= VTERM_MOD_ALT;
    if (mods & Qt::ControlModifier)
        out |= VTERM_MOD_CTRL;
    return VTermModifier(out);
}

// The chord that hides the terminal belongs to the application, never to the shell.
bool isHideChord(const QKeyEvent *event)
{
    // The keypad flag tells where a key sits, not that a modifier is held, so it is masked out.
    // The comparison below is exact: with Shift held as well, the chord is not the hide chord and
    // goes to the shell.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    return platform::isOKey(*event) && mods == Qt::ControlModifier;
}

// Keypad keys are looked up first. One without a keypad code falls through to the general table,
// so an arrow on the keypad still gives VTERM_KEY_UP. VTERM_KEY_NONE tells keyPressEvent() to go
// on to Control bytes and then to plain text.
VTermKey vtermKey(int key, bool keypad)
{
    if (keypad) {
        switch (key) {
        case Qt::Key_0:
            return VTERM_KEY_KP_0;
        case Qt::Key_1:
            return VTERM_KEY_KP_1;
        case Qt::Key_2:
            return VTERM_KEY_KP_2;
        case Qt::Key_3:
            return VTERM_KEY_KP_3;
        case Qt::Key_4:
            return VTERM_KEY_KP_4;
        case Qt::Key_5:
            return VTERM_KEY_KP_5;
        case Qt::Key_6:
            return VTERM_KEY_KP_6;
        case Qt::Key_7:
            return VTERM_KEY_KP_7;
        case Qt::Key_8:
            return VTERM_KEY_KP_8;
        case Qt::Key_9:
            return VTERM_KEY_KP_9;
        case Qt::Key_Asterisk:
            return VTERM_KEY_KP_MULT;
        case Qt::Key_Plus:
            return VTERM_KEY_KP_PLUS;
        case Qt::Key_Comma:
            return VTERM_KEY_KP_COMMA;
        case Qt::Key_Minus:
            return VTERM_KEY_KP_MINUS;
        case Qt::Key_Period:
            return VTERM_KEY_KP_PERIOD;
        case Qt::Key_Slash:
            return VTERM_KEY_KP_DIVIDE;
        case Qt::Key_Enter:
            return VTERM_KEY_KP_ENTER;
        case Qt::Key_Equal:
            return VTERM_KEY_KP_EQUAL;
        default:
            break;
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    // Qt numbers the function keys in a row: F5 lies 4 past Key_F1, so it becomes
    // VTERM_KEY_FUNCTION(5).
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// The byte a Control chord types, as xterm sends it; -1 when the chord has none. libvterm
// would encode some of these (Ctrl+I, Ctrl+M, Ctrl+[) as CSI-u sequences shells do not read.
int controlByte(int key)
{
    // Ctrl+C gives 2 + 1 = 3, the byte a terminal in its usual mode turns into an interrupt. Shift
    // is not looked at, so Ctrl+Shift+C gives the same byte.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space:
    case Qt::Key_2:
        // Zero is a real byte to send, which is why "no byte" is -1 and the caller tests for byte
        // >= 0.
        return 0x00;
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return 0x1b;
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return 0x1c;
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return 0x1d;
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return 0x1e;
    case Qt::Key_Underscore:
    case Qt::Key_Slash:
    case Qt::Key_7:
        return 0x1f;
    case Qt::Key_Question:
    case Qt::Key_8:
        return 0x7f;
    default:
        return -1;
    }
}

// The colour is taken by value because libvterm converts it in place. After the call the rgb
// member is valid even when the colour was a palette index, and the caller's cell is left as it
// was.
QRgb rgbOf(const VTermScreen *screen, VTermColor color)
{
    vterm_screen_convert_color_to_rgb(screen, &color);
    return qRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

VTermColor vtermColor(QRgb rgb)
{
    VTermColor color;
    vterm_color_rgb(&color, uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
    return color;
}

// A cell nobody wrote to holds 0, an erased or typed one may hold a space; neither has a glyph.
// Underline and strike can still show on it, so drawLine() tests those separately.
bool isBlank(char32_t first)
{
    return first == 0 || first == U' ';
}

} // namespace

// libvterm's C callbacks, forwarded to the view.
struct TerminalCallbacks
{
    // `user` is the `this` pointer the constructor registers together with the callbacks.
    static TerminalView *view(void *user) { return static_cast<TerminalView *>(user); }
    // The damaged rectangle is not used: a repaint covers the whole viewport, so it is enough to
    // know that something changed.
    static int damage(VTermRect, void *user) { return view(user)->onDamage(); }
    static int moverect(VTermRect, VTermRect, void *user) { return view(user)->onDamage(); }
    static int movecursor(VTermPos pos, VTermPos, int visible, void *user)
    {
        return view(user)->onMoveCursor(pos.row, pos.col, visible);
    }
    static int settermprop(VTermProp prop, VTermValue *value, void *user)
    {
        return view(user)->onTermProp(prop, value);
    }
    static int bell(void *) { return 1; }
    static int resize(int, int, void *) { return 1; }
    static int pushline(int columns, const VTermScreenCell *cells, void *user)
    {
        return view(user)->onPushLine(columns, cells);
    }
    static int popline(int columns, VTermScreenCell *cells, void *user)
    {
        return view(user)->onPopLine(columns, cells);
    }
    static void output(const char *bytes, size_t length, void *user)
    {
        TerminalView *v = view(user);
        // Bytes produced inside sendSevenBit() are held back so that it can rewrite their first
        // control. Anything else, such as a reply libvterm makes while reading the program's
        // output, goes to the pty at once.
        if (v->m_capturing)
            v->m_captured.append(bytes, qsizetype(length));
        else
            v->send(QByteArray(bytes, qsizetype(length)));
    }
};

// libvterm keeps the pointer to this table, so it must outlive the views, hence static. The
// entries are matched by position and must stay in the order of the library's struct.
static const VTermScreenCallbacks kScreenCallbacks = {
    &TerminalCallbacks::damage,
    &TerminalCallbacks::moverect,
    &TerminalCallbacks::movecursor,
    &TerminalCallbacks::settermprop,
    &TerminalCallbacks::bell,
    &TerminalCallbacks::resize,
    &TerminalCallbacks::pushline,
    &TerminalCallbacks::popline,
};

TerminalView::TerminalView(double pointSize, QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the grid does not change width when the first line scrolls away.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer clears the viewport before a paint, so paintEvent() has to fill the whole
    // exposed area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);

    m_vt = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &TerminalCallbacks::output, this);
    m_screen = vterm_obtain_screen(m_vt);
    vterm_screen_set_callbacks(m_screen, &kScreenCallbacks, this);
    // Damage is merged and held until vterm_screen_flush_damage() is called, so code that writes
    // to libvterm here flushes afterwards.
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    // Without this libvterm would not switch to the alternate screen that full-screen programs ask
    // for, and they would draw over the shell's lines.
    vterm_screen_enable_altscreen(m_screen, 1);
    // The default colours are set before the reset, because the reset gives the pen these defaults
    // and clears the screen with them.
    setColors(m_foreground, m_background);
    vterm_screen_reset(m_screen, 1);

    // Repaints are gathered: a flood of output redraws at most about 60 times a second.
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(16);
    connect(&m_repaint, &QTimer::timeout, this, [this] {
        updateScrollBar();
        viewport()->update();
    });

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    setTerminalFont(font);
    // A hidden widget gets its resize event only once it is shown. Until then updateGrid()
    // estimates from this size, so a process started early still gets a usable grid.
    resize(800, 400);
    updateGrid();
}

TerminalView::~TerminalView()
{
    // The pty is a child object, which QObject would delete only after this destructor has run.
    // Deleting it first ensures that no output reaches receive() once m_vt is freed. With no
    // process this deletes null, which does nothing.
    delete m_pty.data();
    vterm_free(m_vt);
}

// Cells with default colours carry a flag, and colorOf() looks the colour up when painting. Lines
// already in the scroll-back therefore take the new colours too.
void TerminalView::setColors(const QColor &foreground, const QColor &background)
{
    m_foreground = foreground;
    m_background = background;
    const VTermColor fg = vtermColor(foreground.rgb());
    const VTermColor bg = vtermColor(background.rgb());
    vterm_state_set_default_colors(vterm_obtain_state(m_vt), &fg, &bg);
    viewport()->update();
}

void TerminalView::setTerminalFont(const QFont &font)
{
    QFont base = font;
    base.setStyleHint(QFont::TypeWriter);
    base.setKerning(false);
    const QFontMetricsF metrics(base);
    // Rounded up, so that a glyph fits its cell: an advance of 8.4 pixels makes a cell 9 wide. At
    // least 1, because other methods divide by the cell size.
    m_cellWidth = qMax(1, int(std::ceil(metrics.horizontalAdvance(QLatin1Char('M')))));
    m_cellHeight = qMax(1, int(std::ceil(metrics.height())));
    m_ascent = int(std::ceil(metrics.ascent()));
    // The index is a pair of bits, 1 for bold and 2 for italic, so m_fonts[3] is bold italic.
    // Drawing picks the face through fontVariant().
    for (int i = 0; i < 4; ++i) {
        QFont f = base;
        f.setBold(i & 1);
        f.setItalic(i & 2);
        // Runs of text are drawn in one call; the spacing puts every glyph on its cell even
        // when the bold or italic face is a little wider or narrower.
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('M'));
        // Each face makes up its own difference: with 9-pixel cells, an advance of 8.4 gets 0.6
        // pixels of spacing and one of 9.5 gets -0.5. The advance has to be measured while the
        // spacing is zero.
        f.setLetterSpacing(QFont::AbsoluteSpacing, m_cellWidth - advance);
        m_fonts[size_t(i)] = f;
    }
    setFont(base);
    // A new cell size changes how many rows and columns fit, even though the widget itself has not
    // been resized.
    updateGrid();
    viewport()->update();
}

bool TerminalView::startProcess(const QByteArray &executable, const QList<QByteArray> &arguments,
    const QList<QByteArray> &environment, const QByteArray &name, const QByteArray &folder,
    const QByteArray &fallbackFolder, QString *error)
{
    // One process at a time. After processEnded() has cleared m_pty the same view can start
    // another.
    if (m_pty) {
        if (error)
            *error = QStringLiteral("A process already runs in this terminal");
        return false;
    }
    auto *pty = new platform::Pty(this);
    if (!pty->start(executable, name, arguments, environment, folder, fallbackFolder, m_rows, m_columns)) {
        if (error)
            *error = pty->errorString();
        // m_pty is set only after a successful start, so a failure leaves the view as it was and
        // ready for another try.
        delete pty;
        return false;
    }
    m_pty = pty;
    connect(pty, &platform::Pty::dataReceived, this, &TerminalView::receive);
    connect(pty, &platform::Pty::finished, this, &TerminalView::processEnded);
    // start() was given rows and columns only; this adds the size in pixels, for example 80
    // columns of 9 pixels as 720.
    pty->resize(m_rows, m_columns, m_columns * m_cellWidth, m_rows * m_cellHeight);
    return true;
}

const platform::Pty *TerminalView::process() const
{
    return m_pty;
}

void TerminalView::processEnded(int exitCode)
{
    // This runs inside a signal of the pty itself, so the object may not be deleted on the spot.
    // m_pty is cleared before processTerminated is emitted, so that a slot connected to it can
    // call startProcess() straight away.
    if (m_pty)
        m_pty->deleteLater();
    m_pty = nullptr;
    Q_EMIT processTerminated(exitCode);
}

// Without a process the bytes are dropped, so input handlers need not check for one.
void TerminalView::send(const QByteArray &bytes)
{
    if (m_pty)
        m_pty->write(bytes);
}

void TerminalView::receive(const QByteArray &bytes)
{
    // The guard has to see the bytes before libvterm does. It gets the current width because a
    // repeated character is limited to one row.
    const QByteArray input = m_guard.filter(bytes, m_columns);
    vterm_input_write(m_vt, input.constData(), size_t(input.size()));
    vterm_screen_flush_damage(m_screen);
    scheduleRepaint();
}

// ---- libvterm callbacks -------------------------------------------------------------------

int TerminalView::onDamage()
{
    scheduleRepaint();
    return 1;
}

// The position counts from the top of the live screen, not of the visible part. drawCursor()
// relies on this and draws nothing while the view is scrolled back.
int TerminalView::onMoveCursor(int row, int column, bool visible)
{
    Q_UNUSED(visible); // the cursor's visibility comes as a terminal property
    m_cursorRow = row;
    m_cursorColumn = column;
    scheduleRepaint();
    return 1;
}

int TerminalView::onTermProp(int prop, const void *value)
{
    const auto *v = static_cast<const VTermValue *>(value);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        m_cursorVisible = v->boolean;
        break;
    case VTERM_PROP_CURSORSHAPE:
        m_cursorShape = v->number;
        break;
    case VTERM_PROP_REVERSE:
        m_screenReverse = v->boolean;
        break;
    case VTERM_PROP_ALTSCREEN:
        m_altScreen = v->boolean;
        break;
    case VTERM_PROP_MOUSE:
        m_mouseMode = v->number;
        // Qt reports moves with a button held anyway. Moves without one are needed only when the
        // program asked for all motion, so tracking is on for that mode alone.
        viewport()->setMouseTracking(m_mouseMode == VTERM_PROP_MOUSE_MOVE);
        break;
    default:
        return 0; // titles and the like are not shown
    }
    scheduleRepaint();
    return 1;
}

// Called with a line that leaves the top of the screen; it becomes the newest entry of the
// scroll-back. Beyond kScrollbackLimit the oldest line is dropped.
int TerminalView::onPushLine(int columns, const void *cells)
{
    const auto *in = static_cast<const VTermScreenCell *>(cells);
    Line line;
    // The trimming below takes only unwritten cells without attributes and with both colours
    // default. A coloured or reversed bar reaching the right edge is kept, and onPopLine() fills
    // the trimmed cells in again.
    line.reserve(size_t(columns));
    for (int c = 0; c < columns; ++c)
        line.push_back(toCell(&in[c]));
    // Trailing blank cells cost memory and show nothing.
    while (!line.empty() && line.back().chars[0] == 0 && line.back().flags == (Cell::DefaultFg | Cell::DefaultBg))
        line.pop_back();
    m_scrollback.push_back(std::move(line));
    if (int(m_scrollback.size()) > kScrollbackLimit)
        m_scrollback.pop_front();
    if (m_offset > 0) // keep showing the same lines while the user reads the scroll-back
        m_offset = qMin(m_offset + 1, int(m_scrollback.size()));
    scheduleRepaint();
    return 1;
}

// The reverse of onPushLine(): libvterm takes the newest history line back, for instance when the
// screen grows taller. `columns` is the width it wants now, which may differ from the stored
// line's. Returning 0 says that there is none.
int TerminalView::onPopLine(int columns, void *cells)
{
    if (m_scrollback.empty())
        return 0;
    const Line line = std::move(m_scrollback.back());
    m_scrollback.pop_back();
    // The history is one line shorter, and the offset may not reach past its start.
    m_offset = qMin(m_offset, int(m_scrollback.size()));
    VTermColor defaultFg;
    VTermColor defaultBg;
    // These come from libvterm and not from m_foreground and m_background, because its own values
    // are marked as defaults, the mark toCell() tests for.
    vterm_state_get_default_colors(vterm_obtain_state(m_vt), &defaultFg, &defaultBg);
    auto *out = static_cast<VTermScreenCell *>(cells);
    for (int c = 0; c < columns; ++c) {
        VTermScreenCell &cell = out[c];
        std::memset(&cell, 0, sizeof cell);
        cell.width = 1;
        cell.fg = defaultFg;
        cell.bg = defaultBg;
        // Past the end of the stored line the cell stays blank in default colours, which restores
        // what onPushLine() trimmed.
        if (size_t(c) >= line.size())
            continue;
        // With 80 columns, a wide character at column 79 would need 79 + 2 = 81 and is skipped. At
        // column 78 it fits, and its right half at 79 is copied because out[78].width is 2.
        const Cell &in = line[size_t(c)];
        // The screen may have become narrower since the line left it: a wide character that
        // no longer fits (and the right half of one whose left half did not) stays blank.
        if (c + in.width > columns || (in.chars[0] == kWideContinuation && (c == 0 || out[c - 1].width != 2)))
            continue;
        std::memcpy(cell.chars, in.chars.data(), sizeof cell.chars);
        cell.width = char(in.width);
        cell.attrs.bold = (in.flags & Cell::Bold) != 0;
        cell.attrs.italic = (in.flags & Cell::Italic) != 0;
        cell.attrs.underline = (in.flags & Cell::Underline) ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
        cell.attrs.strike = (in.flags & Cell::Strike) != 0;
        cell.attrs.reverse = (in.flags & Cell::Reverse) != 0;
        // Colours were turned into RGB when the line was stored, so they return as RGB, not as
        // palette indexes. Default colours keep the value set above.
        if (!(in.flags & Cell::DefaultFg))
            cell.fg = vtermColor(in.fg);
        if (!(in.flags & Cell::DefaultBg))
            cell.bg = vtermColor(in.bg);
    }
    scheduleRepaint();
    return 1;
}

// ---- cells ------------------------------------------------------------------------------

TerminalView::Cell TerminalView::toCell(const void *screenCell) const
{
    const auto &in = *static_cast<const VTermScreenCell *>(screenCell);
    Cell cell;
    std::memcpy(cell.chars.data(), in.chars, sizeof in.chars);
    // Never 0, because drawLine() steps forward by this width and would otherwise stand still.
    cell.width = quint8(qMax(1, int(in.width)));
    cell.flags = 0;
    if (in.attrs.bold)
        cell.flags |= Cell::Bold;
    if (in.attrs.italic)
        cell.flags |= Cell::Italic;
    // Any underline style counts as one plain underline, and that is how onPopLine() gives it
    // back.
    if (in.attrs.underline)
        cell.flags |= Cell::Underline;
    if (in.attrs.strike)
        cell.flags |= Cell::Strike;
    if (in.attrs.reverse)
        cell.flags |= Cell::Reverse;
    if (VTERM_COLOR_IS_DEFAULT_FG(&in.fg))
        cell.flags |= Cell::DefaultFg;
    if (VTERM_COLOR_IS_DEFAULT_BG(&in.bg))
        cell.flags |= Cell::DefaultBg;
    cell.fg = rgbOf(m_screen, in.fg);
    cell.bg = rgbOf(m_screen, in.bg);
    return cell;
}

// A position outside the screen gives an empty Cell, not an error.
TerminalView::Cell TerminalView::cellFromScreen(int row, int column) const
{
    VTermScreenCell in;
    if (!vterm_screen_get_cell(m_screen, VTermPos { row, column }, &in))
        return Cell {};
    return toCell(&in);
}

TerminalView::Line TerminalView::visibleLine(int row) const
{
    if (row < m_offset) {
        const size_t index = m_scrollback.size() - size_t(m_offset) + size_t(row);
        return index < m_scrollback.size() ? m_scrollback[index] : Line {};
    }
    Line line;
    line.reserve(size_t(m_columns));
    for (int c = 0; c < m_columns; ++c)
        line.push_back(cellFromScreen(row - m_offset, c));
    return line;
}

// The right half of a wide character adds nothing, so the character appears once. Unwritten cells
// become spaces to keep the columns apart, and spaces at the end are removed, typed ones included.
QString TerminalView::lineText(const Line &line)
{
    QString text;
    for (const Cell &cell : line) {
        if (cell.chars[0] == kWideContinuation)
            continue;
        if (cell.chars[0] == 0) {
            text += QLatin1Char(' ');
            continue;
        }
        for (char32_t ch : cell.chars) {
            // A cell's characters end at the first 0, or at the end of the array when a base
            // character and its combining marks fill it.
            if (ch == 0)
                break;
            text += QString::fromUcs4(&ch, 1);
        }
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// Reads the live screen whatever the scroll position is; empty rows stay as empty lines.
QString TerminalView::screenText() const
{
    QStringList lines;
    for (int r = 0; r < m_rows; ++r) {
        Line line;
        for (int c = 0; c < m_columns; ++c)
            line.push_back(cellFromScreen(r, c));
        lines.append(lineText(line));
    }
    return lines.join(QLatin1Char('\n'));
}

// Index 0 is the oldest line kept; an index out of range gives an empty string.
QString TerminalView::scrollbackLine(int index) const
{
    if (index < 0 || size_t(index) >= m_scrollback.size())
        return {};
    return lineText(m_scrollback[size_t(index)]);
}

QColor TerminalView::colorOf(const Cell &cell, bool background) const
{
    // Two reversals cancel out: a reversed cell on a reversed screen looks normal. If only the
    // cell is reversed, asking for its foreground makes bg true and returns the background colour.
    const bool reverse = bool(cell.flags & Cell::Reverse) != m_screenReverse;
    const bool bg = background != reverse;
    if (bg)
        return (cell.flags & Cell::DefaultBg) ? m_background : QColor(cell.bg);
    return (cell.flags & Cell::DefaultFg) ? m_foreground : QColor(cell.fg);
}

TerminalView::CellLook TerminalView::cellAt(int row, int column) const
{
    const Cell cell = cellFromScreen(row, column);
    CellLook look;
    // lineText() cuts spaces at the end, so a blank cell has empty text here.
    look.text = lineText(Line { cell });
    look.foreground = colorOf(cell, false);
    look.background = colorOf(cell, true);
    look.bold = cell.flags & Cell::Bold;
    return look;
}

// ---- drawing ----------------------------------------------------------------------------

void TerminalView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), m_background);
    // Only rows touched by the exposed area are drawn: with 20-pixel rows, pixels 30 to 59 give
    // rows 1 to 2. The clamp leaves out the strip below the last full row, which has just the
    // background.
    const int first = qMax(0, event->rect().top() / m_cellHeight);
    const int last = qMin(m_rows - 1, event->rect().bottom() / m_cellHeight);
    for (int r = first; r <= last; ++r)
        drawLine(painter, visibleLine(r), r * m_cellHeight);
    drawCursor(painter);
}

void TerminalView::drawLine(QPainter &painter, const Line &line, int y)
{
    const int count = int(line.size());
    // Backgrounds first, so that glyphs reaching into a neighbour cell stay visible.
    for (int c = 0; c < count; ++c) {
        const Cell &cell = line[size_t(c)];
        const QColor bg = colorOf(cell, true);
        if (bg != m_background)
            painter.fillRect(c * m_cellWidth, y, m_cellWidth * cell.width, m_cellHeight, bg);
    }
    const int baseline = y + m_ascent;
    int c = 0;
    while (c < count) {
        const Cell &cell = line[size_t(c)];
        if (cell.chars[0] == kWideContinuation
            || (isBlank(cell.chars[0]) && !(cell.flags & (Cell::Underline | Cell::Strike)))) {
            ++c;
            continue;
        }
        const int variant = fontVariant(cell);
        const QColor fg = colorOf(cell, false);
        const quint8 decoration = cell.flags & (Cell::Underline | Cell::Strike);
        // A run: single-width ASCII cells of one look, drawn with one call. Anything else (wide
        // characters, combining marks, glyphs from fallback fonts) is placed cell by cell.
        const bool simple = cell.width == 1 && cell.chars[0] < 0x80 && cell.chars[1] == 0;
        QString text;
        int end = c;
        if (simple) {
            // The first pass accepts the starting cell itself, so `end` moves on at least once. A
            // wide character's right half holds a value far above 0x80 and ends the run. Unwritten
            // cells inside it become spaces, so later glyphs stay in their columns.
            while (end < count) {
                const Cell &next = line[size_t(end)];
                if (next.width != 1 || next.chars[0] >= 0x80 || next.chars[1] != 0 || fontVariant(next) != variant
                    || colorOf(next, false) != fg || (next.flags & (Cell::Underline | Cell::Strike)) != decoration)
                    break;
                text += QChar(next.chars[0] ? char16_t(next.chars[0]) : u' ');
                ++end;
            }
        } else {
            for (char32_t ch : cell.chars) {
                if (ch == 0)
                    break;
                text += QString::fromUcs4(&ch, 1);
            }
            end = c + 1;
        }
        const int x = c * m_cellWidth;
        const int width = (simple ? end - c : cell.width) * m_cellWidth;
        painter.setPen(fg);
        painter.setFont(m_fonts[size_t(variant)]);
        painter.drawText(QPointF(x, baseline), text);
        if (decoration & Cell::Underline)
            painter.fillRect(x, baseline + 1, width, 1, fg);
        if (decoration & Cell::Strike)
            painter.fillRect(x, y + m_cellHeight / 2, width, 1, fg);
        // A wide character moves on by 2 and so passes its right half; a run moves on to the cell
        // that ended it.
        c = simple ? end : c + cell.width;
    }
}

void TerminalView::drawCursor(QPainter &painter)
{
    // The cursor belongs to the live screen, so it is hidden while history is shown. Its last
    // reported position may also lie outside a grid that has just shrunk.
    if (!m_cursorVisible || m_offset > 0 || m_cursorRow >= m_rows || m_cursorColumn >= m_columns)
        return;
    const Cell cell = cellFromScreen(m_cursorRow, m_cursorColumn);
    const QRect box(m_cursorColumn * m_cellWidth, m_cursorRow * m_cellHeight, m_cellWidth * cell.width, m_cellHeight);
    const QColor fg = colorOf(cell, false);
    if (!hasFocus()) {
        painter.setPen(fg);
        painter.setBrush(Qt::NoBrush);
        // An outline one pixel wide is drawn on the far edges of a QRect's width and height, so
        // the box is made one pixel smaller to stay inside the cell.
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        return;
    }
    switch (m_cursorShape) {
    case VTERM_PROP_CURSORSHAPE_UNDERLINE:
        // bottom() is the last pixel row inside the box: in a cell from 0 to 19 this fills rows 18
        // and 19.
        painter.fillRect(box.left(), box.bottom() - 1, box.width(), 2, fg);
        return;
    case VTERM_PROP_CURSORSHAPE_BAR_LEFT:
        painter.fillRect(box.left(), box.top(), 2, box.height(), fg);
        return;
    default:
        break;
    }
    // A block: the cell drawn inverted.
    painter.fillRect(box, fg);
    painter.setPen(colorOf(cell, true));
    const int variant = fontVariant(cell);
    painter.setFont(m_fonts[size_t(variant)]);
    painter.drawText(QPointF(box.left(), box.top() + m_ascent), lineText(Line { cell }));
}

// ---- size and scrolling -----------------------------------------------------------------

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_viewportSized = true;
    updateGrid();
}

void TerminalView::updateGrid()
{
    // Until the widget is laid out its viewport has no size of its own; estimate it from ours.
    const QSize area
        = m_viewportSized ? viewport()->size() : QSize(width() - verticalScrollBar()->sizeHint().width(), height());
    const int rows = qMax(1, area.height() / m_cellHeight);
    // libvterm 0.1.4 writes past very narrow screens (one or two columns) for wide and
    // combining characters; no one works in a terminal that narrow, so it is never made so.
    const int columns = qMax(kMinColumns, area.width() / m_cellWidth);
    // Nothing is sent when the grid is unchanged, so resizing by a few pixels does not disturb the
    // program's scrolling region.
    if (rows == m_rows && columns == m_columns)
        return;
    m_rows = rows;
    m_columns = columns;
    // libvterm 0.1.4 keeps a scrolling region across a resize and then writes outside the
    // smaller screen; as xterm does, the region goes back to the whole screen (the cursor
    // stays where it is, and programs set their region again when told the new size). CAN
    // first ends any sequence the program left unfinished, which would swallow the reset.
    VTermPos cursor;
    // Read before the reset, since ESC [ r also moves the cursor home. The sequence counts from 1:
    // a cursor at row 4, column 9 is put back with ESC [ 5;10H.
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &cursor);
    const QByteArray reset
        = "\x18\x1b[r\x1b[" + QByteArray::number(cursor.row + 1) + ';' + QByteArray::number(cursor.col + 1) + 'H';
    vterm_input_write(m_vt, reset.constData(), size_t(reset.size()));
    vterm_set_size(m_vt, rows, columns);
    vterm_screen_flush_damage(m_screen);
    // The pty comes last: the program redraws when told of the new size, and libvterm must already
    // have that size by then.
    if (m_pty)
        m_pty->resize(rows, columns, columns * m_cellWidth, rows * m_cellHeight);
    updateScrollBar();
    viewport()->update();
}

void TerminalView::updateScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    // Changing the bar's range and value can call scrollContentsBy(). The flag keeps it from
    // taking a half-updated bar for a scroll by the user and changing m_offset.
    m_syncingScrollBar = true;
    const int lines = int(m_scrollback.size());
    bar->setRange(0, lines);
    bar->setPageStep(m_rows);
    bar->setSingleStep(1);
    // The bar counts from the oldest line, m_offset from the newest: with 100 lines, offset 0 puts
    // the bar at 100, the bottom.
    bar->setValue(lines - m_offset);
    m_syncingScrollBar = false;
}

void TerminalView::scrollContentsBy(int, int)
{
    if (m_syncingScrollBar)
        return;
    // The inverse of updateScrollBar(): with 100 lines, a bar value of 97 gives an offset of 3.
    m_offset = qBound(0, int(m_scrollback.size()) - verticalScrollBar()->value(), int(m_scrollback.size()));
    viewport()->update();
}

void TerminalView::scheduleRepaint()
{
    // A running timer is not restarted; steady output would otherwise keep pushing the repaint
    // back.
    if (!m_repaint.isActive())
        m_repaint.start();
}

void TerminalView::scrollToBottom()
{
    if (m_offset == 0)
        return;
    m_offset = 0;
    updateScrollBar();
    viewport()->update();
}

// ---- input ------------------------------------------------------------------------------

bool TerminalView::event(QEvent *event)
{
    // Every chord belongs to the shell (Ctrl+C, Ctrl+A, …) while the terminal has the
    // keyboard, so no window shortcut may take it first; only the hide chord goes on.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (!isHideChord(key)) {
            // Accepting the override makes Qt deliver the chord as an ordinary key press instead
            // of running a shortcut.
            key->accept();
            return true;
        }
        key->ignore();
        return false;
    }
    return QAbstractScrollArea::event(event);
}

bool TerminalView::focusNextPrevChild(bool)
{
    return false; // Tab and Shift+Tab are keys for the shell
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    if (isHideChord(event)) {
        event->ignore();
        return;
    }
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_V && mods == (Qt::ControlModifier | Qt::ShiftModifier))
        || (key == Qt::Key_Insert && mods == Qt::ShiftModifier)) {
        paste();
        return;
    }
    if (mods == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // The bar is otherwise brought up to date only at a repaint, so it may lag behind new
        // lines. Setting its value then goes through scrollContentsBy(). With 24 rows a page moves
        // 23 lines, leaving one for orientation.
        updateScrollBar();
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(bar->value() + (key == Qt::Key_PageUp ? -1 : 1) * qMax(1, m_rows - 1));
        return;
    }
    // A modifier pressed alone sends nothing and must return before scrollToBottom(); otherwise
    // pressing Shift for Shift+PageUp would lose the place in the history.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_CapsLock) {
        return;
    }
    scrollToBottom();

    const VTermKey special = vtermKey(key, event->modifiers() & Qt::KeypadModifier);
    if (special != VTERM_KEY_NONE) {
        VTermModifier mod = vtermModifiers(mods);
        // Qt reports Shift+Tab as its own key, which vtermKey() maps to plain Tab. Adding Shift
        // here keeps the two apart for the program.
        if (key == Qt::Key_Backtab)
            mod = VTermModifier(mod | VTERM_MOD_SHIFT);
        sendSevenBit([&] { vterm_keyboard_key(m_vt, special, mod); });
        return;
    }
    if ((mods & Qt::ControlModifier) && !(mods & Qt::MetaModifier)) {
        const int byte = controlByte(key);
        if (byte >= 0) {
            QByteArray bytes;
            // Alt is sent as a leading escape: Ctrl+Alt+C becomes the bytes 1B 03.
            if (mods & Qt::AltModifier)
                bytes += '\x1b';
            bytes += char(byte);
            send(bytes);
            return;
        }
    }
    const QString text = event->text();
    if (!text.isEmpty()) {
        typeText(text, mods & Qt::AltModifier);
        return;
    }
    event->ignore();
}

// toUcs4() joins surrogate pairs, so a character outside the basic plane reaches libvterm whole.
// The encoded bytes go out through the output callback, not through sendSevenBit().
void TerminalView::typeText(const QString &text, bool alt)
{
    for (char32_t ch : text.toUcs4())
        vterm_keyboard_unichar(m_vt, ch, alt ? VTERM_MOD_ALT : VTERM_MOD_NONE);
}

void TerminalView::sendSevenBit(const std::function<void()> &call)
{
    // The program must never find a control of ours in 8-bit form (0x9B for "ESC ["): a
    // shell that misses the end of a paste runs the pasted lines as typed. Each of these
    // writes is one sequence led by its control.
    m_capturing = true;
    call();
    m_capturing = false;
    QByteArray bytes = std::exchange(m_captured, {});
    // An 8-bit control from 0x80 to 0x9F equals ESC followed by the byte less 0x40: 9B 41 becomes
    // 1B 5B 41, or ESC [ A. With nothing captured the lead counts as 0 and no rewriting takes
    // place.
    const auto lead = bytes.isEmpty() ? 0 : static_cast<unsigned char>(bytes[0]);
    if (lead >= 0x80 && lead <= 0x9f)
        bytes = QByteArray("\x1b") + char(lead - 0x40) + bytes.mid(1);
    send(bytes);
}

void TerminalView::paste()
{
    QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    scrollToBottom();
    // Pasted line ends arrive as Return presses, as if typed.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    // The pairs have to be replaced first: turning each line feed into a return at once would make
    // two returns of every \r\n.
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // Clipboard text is anyone's (a web page, a document): an escape in it could end the
    // bracketed paste early and have the shell run the rest as typed, and other controls act
    // as keys. Only tab and line ends keep a meaning in pasted text.
    text.removeIf([](QChar ch) { return ch.unicode() < 0x20 && ch != u'\t' && ch != u'\r'; });
    // libvterm writes the two markers only when the program has switched bracketed paste on;
    // otherwise the text goes out without them.
    sendSevenBit([&] { vterm_keyboard_start_paste(m_vt); });
    typeText(text, false);
    sendSevenBit([&] { vterm_keyboard_end_paste(m_vt); });
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // Only committed text reaches the shell; an event that just changes the composition sends
    // nothing.
    if (!event->commitString().isEmpty()) {
        scrollToBottom();
        typeText(event->commitString(), false);
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Lets the input method place its window at the cursor's cell.
    if (query == Qt::ImCursorRectangle)
        return QRect(m_cursorColumn * m_cellWidth, m_cursorRow * m_cellHeight, m_cellWidth, m_cellHeight);
    if (query == Qt::ImFont)
        return m_fonts[0];
    return QAbstractScrollArea::inputMethodQuery(query);
}

// Returns false when the program has not asked for the mouse, and the caller then leaves the event
// to the base class. Otherwise the event counts as handled, even if its button has no number here.
bool TerminalView::sendMouse(QMouseEvent *event, bool pressed)
{
    if (m_mouseMode == VTERM_PROP_MOUSE_NONE)
        return false;
    const QPoint p = event->position().toPoint();
    // A drag can leave the viewport, so the position is held inside the grid.
    const int row = qBound(0, p.y() / m_cellHeight, m_rows - 1);
    const int column = qBound(0, p.x() / m_cellWidth, m_columns - 1);
    const VTermModifier mod = vtermModifiers(event->modifiers());
    // The move comes first, because libvterm reports a button at the last position it was given.
    sendSevenBit([&] { vterm_mouse_move(m_vt, row, column, mod); });
    if (event->type() != QEvent::MouseMove) {
        int button = 0;
        switch (event->button()) {
        case Qt::LeftButton:
            button = 1;
            break;
        case Qt::MiddleButton:
            button = 2;
            break;
        case Qt::RightButton:
            button = 3;
            break;
        default:
            break;
        }
        if (button)
            sendSevenBit([&] { vterm_mouse_button(m_vt, button, pressed, mod); });
    }
    return true;
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (!sendMouse(event, true))
        QAbstractScrollArea::mousePressEvent(event);
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!sendMouse(event, false))
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!sendMouse(event, false))
        QAbstractScrollArea::mouseMoveEvent(event);
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    if (m_mouseMode == VTERM_PROP_MOUSE_NONE) {
        updateScrollBar(); // lines may have arrived since the last repaint
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Qt counts 120 for one notch of an ordinary wheel, so 240 gives two steps.
    const int steps = event->angleDelta().y() / 120;
    const QPoint p = event->position().toPoint();
    sendSevenBit([&] {
        vterm_mouse_move(m_vt, qBound(0, p.y() / m_cellHeight, m_rows - 1),
            qBound(0, p.x() / m_cellWidth, m_columns - 1), vtermModifiers(event->modifiers()));
    });
    // The wheel is reported as buttons, 4 for up and 5 for down, one press for each step and no
    // release.
    for (int i = 0; i < qAbs(steps); ++i)
        sendSevenBit([&] { vterm_mouse_button(m_vt, steps > 0 ? 4 : 5, true, vtermModifiers(event->modifiers())); });
    event->accept();
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    // libvterm writes a report only if the program asked for focus events. The repaint is needed
    // in any case, as drawCursor() shows an outline without focus and the program's cursor shape
    // with it.
    sendSevenBit([&] { vterm_state_focus_in(vterm_obtain_state(m_vt)); });
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    sendSevenBit([&] { vterm_state_focus_out(vterm_obtain_state(m_vt)); });
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

} // namespace vostrel
