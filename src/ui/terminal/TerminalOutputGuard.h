#pragma once

// Rewrites a terminal program's output before libvterm 0.1.4 reads it, so that sequences the
// library mishandles cannot corrupt its memory or hang it. Any program's output may be hostile
// (a file shown with cat, a remote host's banner), and the terminal lives inside the file
// manager's own process.
//   - REP (CSI n b, "repeat the last character") writes past the end of the row for a
//     double-width character and loops for ever before the first character: it is replaced by
//     the character itself, repeated (at most one row's worth).
//   - The line-size sequences ESC # 3 to ESC # 6 write past the line table when a cursor saved
//     on a larger screen is restored: they are cancelled (lines keep their normal size).
//   - S8C1T (ESC SP G) would have it write its controls to the program in 8-bit form, paste
//     markers included, which a shell does not take for them: it is cancelled.
//   - C1 controls written in UTF-8 (U+0080 to U+009F) make it read and write outside its
//     tab-stop table: they are dropped.
// Sequences may be split between two reads; the guard keeps the unfinished part until the
// rest arrives.

#include <QByteArray>

namespace vostrel {

class TerminalOutputGuard
{
public:
    // `columns`: the terminal's width, the most a repeat can usefully fill.
    QByteArray filter(const QByteArray &bytes, int columns);

private:
    enum class State { Text, Escape, EscapeHash, EscapeOther, Csi, LongCsi };
    void trackText(unsigned char c);
    QByteArray repeat(const QByteArray &sequence, int columns) const;

    State m_state = State::Text;
    QByteArray m_pending; // an escape sequence not yet finished
    QByteArray m_utf8; // a UTF-8 sequence not yet finished
    int m_utf8Needed = 0;
    QByteArray m_lastChar; // the last character printed, with its combining marks
    bool m_heldC2 = false; // a lead byte C2 waits for the next byte
};

} // namespace vostrel
