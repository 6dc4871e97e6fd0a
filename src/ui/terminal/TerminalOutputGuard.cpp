#include "ui/terminal/TerminalOutputGuard.h"

#include <QChar>

namespace vostrel {

namespace {

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1a;
// Longer control sequences are passed on at once instead of being held.
constexpr qsizetype kMaxHeld = 64;

bool isFinal(unsigned char c)
{
    return c >= 0x40 && c <= 0x7e;
}

bool isCombining(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return cp == 0x200d || (cp >= 0xfe00 && cp <= 0xfe0f); // joiner, variation selectors
    }
}

char32_t decodeUtf8(const QByteArray &seq)
{
    const auto lead = static_cast<unsigned char>(seq[0]);
    char32_t cp = seq.size() == 2 ? (lead & 0x1f) : seq.size() == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (qsizetype i = 1; i < seq.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(seq[i]) & 0x3f);
    return cp;
}

// A sequence as libvterm sees its shape: without the controls it carries out on the way
// and the bytes from 0x7F it ignores.
QByteArray printableShape(const QByteArray &sequence)
{
    QByteArray shape;
    for (const char ch : sequence) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ESC || (c >= 0x20 && c < 0x7f))
            shape += ch;
    }
    return shape;
}

} // namespace

QByteArray TerminalOutputGuard::filter(const QByteArray &bytes, int columns)
{
    QByteArray out;
    out.reserve(bytes.size() + 16);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (m_heldC2) {
            // C1 controls written in UTF-8 (C2 80 to C2 9F) are dropped: libvterm 0.1.4 acts
            // on them outside its tab-stop table. No program sends them on purpose.
            m_heldC2 = false;
            if (c >= 0x80 && c <= 0x9f)
                continue;
            out += char(0xc2);
            trackText(0xc2);
        }
        if (m_state == State::Text) {
            if (c == 0xc2) {
                m_heldC2 = true;
            } else if (c == ESC) {
                m_pending = QByteArray(1, ch);
                m_state = State::Escape;
            } else {
                out += ch;
                trackText(c);
            }
            continue;
        }
        // ESC starts a new sequence wherever it stands, CAN and SUB cancel one (as in libvterm).
        if (c == ESC) {
            out += m_pending;
            m_pending = QByteArray(1, ch);
            m_state = State::Escape;
            continue;
        }
        if (c == CAN || c == SUB) {
            out += m_pending;
            out += ch;
            m_pending.clear();
            m_state = State::Text;
            continue;
        }
        if (m_state == State::LongCsi) {
            // Too long to hold: passed on as it comes; a repeat is cancelled at its end.
            out += (isFinal(c) && c == 'b') ? char(CAN) : ch;
            if (isFinal(c))
                m_state = State::Text;
            continue;
        }
        m_pending += ch;
        // Controls within a sequence are carried out by libvterm and do not end it; neither
        // do bytes from 0x80, which it ignores there.
        if (c < 0x20 || c >= 0x7f)
            continue;
        bool done = false;
        switch (m_state) {
        case State::Escape:
            if (c == '[')
                m_state = State::Csi;
            else if (c == '#')
                m_state = State::EscapeHash;
            else if (c < 0x30)
                m_state = State::EscapeOther;
            else
                done = true; // a final byte, or a C1 control such as OSC whose text follows
            break;
        case State::EscapeHash:
            if (c < 0x30) {
                m_state = State::EscapeOther;
            } else {
                if (c >= '3' && c <= '6')
                    m_pending.back() = char(CAN);
                done = true;
            }
            break;
        case State::EscapeOther:
            if (c >= 0x30) {
                // S8C1T (ESC SP G) would switch libvterm to 8-bit controls for everything it
                // writes to the program: paste markers, keys, answers. A shell reading 0x9B
                // instead of "ESC [" does not see a paste end and runs the pasted lines as
                // typed, so what a program prints never changes how input is framed.
                if (c == 'G' && printableShape(m_pending) == "\x1b G")
                    m_pending.back() = char(CAN);
                done = true;
            }
            break;
        case State::Csi:
            if (isFinal(c)) {
                if (c == 'b') {
                    out += repeat(m_pending, columns);
                    m_pending.clear();
                }
                done = true;
            } else if (m_pending.size() > kMaxHeld) {
                out += m_pending;
                m_pending.clear();
                m_state = State::LongCsi;
            }
            break;
        default:
            break;
        }
        if (done) {
            out += m_pending;
            m_pending.clear();
            m_state = State::Text;
        }
    }
    return out;
}

QByteArray TerminalOutputGuard::repeat(const QByteArray &sequence, int columns) const
{
    // "ESC [ n b" with nothing but digits is a repeat; with a private marker or intermediate
    // bytes it is something else, which libvterm ignores.
    QByteArray controls;
    QByteArray params;
    for (qsizetype i = 2; i + 1 < sequence.size(); ++i) {
        const auto c = static_cast<unsigned char>(sequence[i]);
        if (c < 0x20 || c >= 0x7f)
            controls += sequence[i];
        else
            params += sequence[i];
    }
    for (const char p : params) {
        if (!((p >= '0' && p <= '9') || p == ';'))
            return controls;
    }
    const QByteArray first = params.left(params.indexOf(';') < 0 ? params.size() : params.indexOf(';'));
    int count = first.isEmpty() ? 1 : qMax(1, first.left(6).toInt());
    count = qMin(count, qMax(1, columns));
    QByteArray out = controls;
    if (!m_lastChar.isEmpty())
        out += m_lastChar.repeated(count);
    return out;
}

void TerminalOutputGuard::trackText(unsigned char c)
{
    if (c < 0x80) {
        m_utf8.clear();
        m_utf8Needed = 0;
        if (c >= 0x20 && c < 0x7f)
            m_lastChar = QByteArray(1, char(c));
        return;
    }
    if ((c & 0xc0) == 0x80) {
        if (m_utf8.isEmpty())
            return; // a stray continuation byte
        m_utf8 += char(c);
        if (m_utf8.size() < m_utf8Needed)
            return;
        const char32_t cp = decodeUtf8(m_utf8);
        if (isCombining(cp)) {
            if (!m_lastChar.isEmpty())
                m_lastChar += m_utf8;
        } else if (cp >= 0xa0 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff)) {
            m_lastChar = m_utf8;
        }
        m_utf8.clear();
        m_utf8Needed = 0;
        return;
    }
    m_utf8 = QByteArray(1, char(c));
    m_utf8Needed = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (m_utf8Needed == 0)
        m_utf8.clear();
}

} // namespace vostrel
