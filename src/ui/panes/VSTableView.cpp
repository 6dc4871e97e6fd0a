#include "ui/panes/VSTableView.h"

#include "ui/menus/ContextMenu.h"
#include "controller/Kestrom.h"
#include "controller/KeyMap.h"
#include "controller/Pasteboard.h"
#include "controller/KeyChord.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <limits>
#include <memory>

namespace vostrel {

namespace {

// The modifier words of a chord text ("ctrl+shift+" of "ctrl+shift+f5"; the key may be "+").
QString modifierPart(const QString &chord)
{
    const qsizetype keyStart = chord.endsWith(QLatin1String("++")) ? chord.size() - 1 : chord.lastIndexOf(u'+') + 1;
    return chord.left(keyStart);
}

bool hasCommandModifier(const QString &chord)
{
    return modifierPart(chord).contains(QLatin1String("cmd+"));
}

} // namespace

VSTableView::VSTableView(PaneSide side, QWidget *parent)
    : QTableView(parent)
    , m_side(side)
{
    setShowGrid(false);
    setAlternatingRowColors(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // The cursor is kept in view by the bridge alone.
    setAutoScroll(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // A click that a modifier turns into marking does not focus the table; plain clicks focus
    // it explicitly (mousePressEvent).
    setFocusPolicy(Qt::TabFocus);
    setDragEnabled(false); // drags are started here, not by the item view
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
}

void VSTableView::setRowLook(const RowLook &look)
{
    const RowLook old = m_look;
    m_look = look;
    if (old.theme.name != look.theme.name || old.paneActive != look.paneActive) {
        viewport()->update();
        return;
    }
    // Only the two rows whose look depends on the cursor need drawing again.
    if (old.cursorRow == look.cursorRow)
        return;
    const int rows = model() ? model()->rowCount() : 0;
    for (int row : { old.cursorRow, look.cursorRow }) {
        if (row >= 0 && row < rows)
            viewport()->update(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    }
}

// --- Keyboard ----------------------------------------------------------------------------------

std::unique_ptr<QKeyEvent> VSTableView::commandForm(const QKeyEvent &event) const
{
    const auto chord = platform::chordText(event);
    if (!chord)
        return nullptr;
    if (hasCommandModifier(*chord))
        return std::make_unique<QKeyEvent>(
            QEvent::KeyPress, event.key(), event.modifiers(), event.text(), event.isAutoRepeat());
    const bool bound = KeyMap::shared().command(*chord).has_value();
    const auto asCommand = platform::controlChordAsCommand(KeyMap::canonical(*chord), bound);
    if (!asCommand)
        return nullptr;
    return std::make_unique<QKeyEvent>(
        QEvent::KeyPress, event.key(), Qt::MetaModifier, QString(asCommand->back()), event.isAutoRepeat());
}

namespace {

// "cmd+c", "cmd+v" or another chord text of a command-form key press.
QString canonicalChord(const QKeyEvent &event)
{
    const auto chord = platform::chordText(event);
    return chord ? KeyMap::canonical(*chord) : QString();
}

} // namespace

bool VSTableView::claimsKey(const QKeyEvent &event) const
{
    if (const auto command = commandForm(event)) {
        if (KeyMap::shared().command(*command))
            return true;
        const QString chord = canonicalChord(*command);
        return chord == QLatin1String("cmd+c") || chord == QLatin1String("cmd+v");
    }
    const auto chord = platform::chordText(event);
    if (!chord)
        return false;
    if (KeyMap::shared().command(*chord))
        return true;
    // Plain and shifted keys move the cursor, mark, search and type into the command line;
    // other unbound chords are left to the menus.
    return !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool VSTableView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        if (claimsKey(*static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return QTableView::event(event);
    case QEvent::KeyPress:
        // Straight to the key handling: Tab and Backtab must not move the focus.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    default:
        return QTableView::event(event);
    }
}

void VSTableView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    Kestrom &k = Kestrom::shared();
    if (const auto command = commandForm(*event)) {
        if (k.handleCommandKey(command.get(), m_side, event))
            return;
        // What the Edit menu's Copy and Paste would do for a focused pane table.
        if (!k.dialog()) {
            const QString chord = canonicalChord(*command);
            if (chord == QLatin1String("cmd+c")) {
                copy();
                return;
            }
            if (chord == QLatin1String("cmd+v")) {
                paste();
                return;
            }
        }
    }
    k.handleKey(event, m_side);
}

void VSTableView::focusInEvent(QFocusEvent *event)
{
    // Behind an open dialog a table gets the focus only when the dialog's focused button is
    // disabled (Connect while it runs): that is no choice of the user's and moves no pane.
    if (onActivate && !Kestrom::shared().dialog())
        onActivate();
    QTableView::focusInEvent(event);
}

void VSTableView::copy()
{
    copyToPasteboard(Kestrom::shared());
}

void VSTableView::paste()
{
    pasteFromPasteboard(Kestrom::shared());
}

void VSTableView::keyboardSearch(const QString &)
{
}

void VSTableView::inputMethodEvent(QInputMethodEvent *event)
{
    // Text composed by an input method or dead keys is typed text like any other key press;
    // the item view would search the rows with it instead.
    event->accept();
    if (event->commitString().isEmpty())
        return;
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, event->commitString());
    Kestrom::shared().handleKey(&typed, m_side);
}

void VSTableView::selectAll()
{
    Kestrom::shared().perform(Cmd::selectAll);
}

// --- Mouse -------------------------------------------------------------------------------------

void VSTableView::mousePressEvent(QMouseEvent *event)
{
    if (onActivate)
        onActivate();
    const int row = rowAt(event->position().toPoint().y());
    m_pressRow = -1;
    if (event->button() == Qt::RightButton) {
        if (row >= 0 && onRightClick)
            onRightClick(row);
        setFocus(Qt::MouseFocusReason);
        event->accept(); // the context menu follows as an event of its own
        return;
    }
    if (event->button() == Qt::LeftButton && row >= 0 && onRowClick && onRowClick(row, event->modifiers())) {
        event->accept();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton) {
        m_pressRow = row;
        m_pressPos = event->position().toPoint();
    }
    QTableView::mousePressEvent(event);
}

void VSTableView::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && m_pressRow >= 0 && onDragRow
        && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        const int row = std::exchange(m_pressRow, -1);
        if (QMimeData *data = onDragRow(row)) {
            auto *drag = new QDrag(this);
            drag->setMimeData(data);
            drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
            return;
        }
    }
    QTableView::mouseMoveEvent(event);
}

void VSTableView::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressRow = -1;
    QTableView::mouseReleaseEvent(event);
}

void VSTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (onActivate)
        onActivate();
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const int row = rowAt(event->position().toPoint().y());
    if (row < 0)
        return;
    if (onRowClick && onRowClick(row, event->modifiers()))
        return;
    if (onDoubleClick)
        onDoubleClick(row);
}

void VSTableView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    showContextMenu(Kestrom::shared(), m_side, event->globalPos());
}

// --- Drag and drop -----------------------------------------------------------------------------

void VSTableView::validateDrag(QDragMoveEvent *event)
{
    const Qt::DropAction action = onValidateDrop ? onValidateDrop(*event) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void VSTableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Entering is accepted for any file URL, so that the moves that follow are asked about each
    // place; a place that refuses the drop shows so on its own.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    validateDrag(event);
    event->accept();
}

void VSTableView::dragMoveEvent(QDragMoveEvent *event)
{
    validateDrag(event);
}

void VSTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void VSTableView::dropEvent(QDropEvent *event)
{
    const Qt::DropAction action = onAcceptDrop ? onAcceptDrop(*event) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

// --- Drawing -----------------------------------------------------------------------------------

void VSTableView::paintEvent(QPaintEvent *event)
{
    const int row = m_look.cursorRow;
    const bool cursorShown = row >= 0 && model() && row < model()->rowCount();
    const QRect rowRect
        = cursorShown ? QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)) : QRect();
    {
        QPainter painter(viewport());
        painter.fillRect(event->rect(), m_look.theme.background);
        if (cursorShown && m_look.paneActive)
            painter.fillRect(rowRect, m_look.theme.cursorActiveBg);
    }
    QTableView::paintEvent(event);
    if (cursorShown && !m_look.paneActive && rowRect.intersects(event->rect())) {
        QPainter painter(viewport());
        QPen pen(m_look.theme.cursorInactiveBorder, 1);
        pen.setDashPattern({ 2, 2 });
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rowRect).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void VSTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    if (onResize)
        onResize();
}

// --- Clipboard ---------------------------------------------------------------------------------

VSTableView::PasteboardContent VSTableView::pasteboardContent(const QUrl &url)
{
    auto data = std::make_unique<QMimeData>();
    // Only a regular file is read (a FIFO would block, a device never end), and only up to the
    // size it had; the first bytes tell whether it is a picture at all.
    const QByteArray path = url.isLocalFile() ? platform::nativePath(url) : QByteArray();
    const auto head = path.isEmpty() ? std::nullopt : platform::readRegularFile(path, 4096);
    if (head && !head->isEmpty()) {
        QByteArray probeBytes = *head;
        QBuffer probe(&probeBytes);
        probe.open(QIODevice::ReadOnly);
        const auto bytes = QImageReader::imageFormat(&probe).isEmpty()
            ? std::nullopt
            : platform::readRegularFile(path, std::numeric_limits<qint64>::max());
        if (bytes) {
            QByteArray content = *bytes;
            QBuffer buffer(&content);
            buffer.open(QIODevice::ReadOnly);
            const QImage image = QImageReader(&buffer).read();
            if (!image.isNull()) {
                // The file's own encoding travels unchanged beside the decoded picture.
                data->setData(QMimeDatabase().mimeTypeForData(content).name(), content);
                data->setImageData(image);
                return {std::move(data), true};
            }
        }
    }
    data->setUrls({ url });
    return {std::move(data), false};
}

bool VSTableView::writeToPasteboard(const QUrl &url, QClipboard *clipboard)
{
    PasteboardContent content = pasteboardContent(url);
    clipboard->setMimeData(content.data.release());
    return content.picture;
}

} // namespace vostrel
