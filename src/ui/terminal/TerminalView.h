#pragma once

// The terminal-emulator widget: libvterm does the emulation (xterm escape sequences, 256 and
// 24-bit colours, alternate screen, key encoding), this widget draws its cells, keeps the
// scroll-back, feeds it keys, pastes and mouse reports, and runs one process at a time on a
// pseudo-terminal.

#include "ui/terminal/TerminalOutputGuard.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vostrel::platform {
class Pty;
}

namespace vostrel {

class TerminalView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // Lines kept above the screen.
    static constexpr int kScrollbackLimit = 10000;
    // The narrowest grid, whatever the widget's width.
    static constexpr int kMinColumns = 10;

    // `pointSize` is the size of the system's fixed-width font the cells are drawn in.
    explicit TerminalView(double pointSize = 13, QWidget *parent = nullptr);
    ~TerminalView() override;

    // Default text and background colours (what programs get when they ask for no colour).
    void setColors(const QColor &foreground, const QColor &background);
    void setTerminalFont(const QFont &font);
    QFont terminalFont() const { return m_fonts[0]; }

    // Starts `executable` on a new pseudo-terminal sized to this view, with argv[0] = `name`.
    // On failure returns false and sets `error`; nothing runs then.
    bool startProcess(const QByteArray &executable, const QList<QByteArray> &arguments,
        const QList<QByteArray> &environment, const QByteArray &name, const QByteArray &folder,
        const QByteArray &fallbackFolder, QString *error);
    // The running process, or nullptr.
    const platform::Pty *process() const;
    // Bytes typed into the running process (dropped when none runs).
    void send(const QByteArray &bytes);
    // Bytes from the process to be shown; also how tests feed the emulator directly.
    void receive(const QByteArray &bytes);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int scrollbackSize() const { return int(m_scrollback.size()); }
    // Lines the view is scrolled back from the live screen (0 = at the bottom).
    int scrollOffset() const { return m_offset; }

    // What the live screen shows, one line per row, trailing blanks removed.
    QString screenText() const;
    // A line of the scroll-back, 0 being the oldest.
    QString scrollbackLine(int index) const;
    struct CellLook
    {
        QString text;
        QColor foreground;
        QColor background;
        bool bold = false;
    };
    // How a cell of the live screen is drawn (reverse video already applied).
    CellLook cellAt(int row, int column) const;

Q_SIGNALS:
    // The process ended (its exit status, or -1 when a signal ended it).
    void processTerminated(int exitCode);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Cell
    {
        enum Flag : quint8 {
            Bold = 1,
            Italic = 2,
            Underline = 4,
            Strike = 8,
            Reverse = 16,
            DefaultFg = 32,
            DefaultBg = 64,
        };
        std::array<char32_t, 6> chars {};
        QRgb fg = 0;
        QRgb bg = 0;
        quint8 width = 1;
        quint8 flags = DefaultFg | DefaultBg;
    };
    using Line = std::vector<Cell>;

    friend struct TerminalCallbacks;
    int onDamage();
    int onMoveCursor(int row, int column, bool visible);
    int onTermProp(int prop, const void *value);
    int onPushLine(int columns, const void *cells);
    int onPopLine(int columns, void *cells);

    Cell toCell(const void *screenCell) const;
    Cell cellFromScreen(int row, int column) const;
    static int fontVariant(const Cell &cell)
    {
        return ((cell.flags & Cell::Bold) ? 1 : 0) | ((cell.flags & Cell::Italic) ? 2 : 0);
    }
    Line visibleLine(int row) const;
    static QString lineText(const Line &line);
    QColor colorOf(const Cell &cell, bool background) const;
    void drawLine(QPainter &painter, const Line &line, int y);
    void drawCursor(QPainter &painter);
    void updateGrid();
    void updateScrollBar();
    void scheduleRepaint();
    void scrollToBottom();
    void typeText(const QString &text, bool alt);
    // Sends what one libvterm call writes for the program, its leading control in 7-bit form.
    void sendSevenBit(const std::function<void()> &call);
    void paste();
    bool sendMouse(QMouseEvent *event, bool pressed);
    void processEnded(int exitCode);

    VTerm *m_vt = nullptr;
    VTermScreen *m_screen = nullptr;
    QPointer<platform::Pty> m_pty;
    std::array<QFont, 4> m_fonts; // regular, bold, italic, bold italic
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_ascent = 12;
    int m_rows = 24;
    int m_columns = 80;
    QColor m_foreground { 0xeb, 0xeb, 0xeb };
    QColor m_background { 0x12, 0x12, 0x12 };
    std::deque<Line> m_scrollback;
    int m_offset = 0;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_cursorVisible = true;
    int m_cursorShape = 1;
    bool m_screenReverse = false;
    bool m_altScreen = false;
    int m_mouseMode = 0;
    bool m_syncingScrollBar = false;
    TerminalOutputGuard m_guard;
    bool m_capturing = false; // libvterm's writes go to m_captured (sendSevenBit)
    QByteArray m_captured;
    bool m_viewportSized = false; // the viewport has been laid out and has its real size
    QTimer m_repaint;
};

} // namespace vostrel
