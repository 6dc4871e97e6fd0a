#pragma once

// How values appear inside check messages: a list as ["a", "b"], a map as ["k": "v", ...].

#include <QMap>
#include <QString>
#include <QStringList>

namespace vostrel::selftest {

// A text between double quotes; a quote, a backslash (and, as a string literal, a single
// quote), a line feed, a carriage return, a tab or a NUL inside is written with a backslash, so
// that every message stays one line and its texts read back unambiguously. With
// escapeControls, every other control character is written as \u{hex} too.
inline QString literal(const QString &text, bool escapeApostrophe, bool escapeControls = false)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\'':
            if (escapeApostrophe)
                out += u'\\';
            out += c;
            break;
        case u'"':
        case u'\\':
            out += u'\\';
            out += c;
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\0':
            out += QStringLiteral("\\0");
            break;
        default:
            if (escapeControls && (c.unicode() < 0x20 || c.unicode() == 0x7f))
                out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

// A list element or map key.
inline QString quoted(const QString &text)
{
    return literal(text, false);
}

// A whole text shown as a string literal.
inline QString escaped(const QString &text)
{
    return literal(text, true);
}

inline QString listText(const QStringList &items)
{
    QStringList parts;
    for (const QString &s : items)
        parts.append(quoted(s));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

inline QString mapText(const QMap<QString, QString> &map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts.append(quoted(it.key()) + QStringLiteral(": ") + quoted(it.value()));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

} // namespace vostrel::selftest
