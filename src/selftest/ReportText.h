#pragma once

// How values appear inside check messages: a list as ["a", "b"], a map as ["k": "v", ...].

#include <QMap>
#include <QString>
#include <QStringList>

namespace vostrel::selftest {

// A text between double quotes; a quote, a backslash, a line feed, a carriage return or a tab
// inside is written with a backslash, so that every message stays one line and its texts read
// back unambiguously.
inline QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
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
        default:
            out += c;
        }
    }
    out += u'"';
    return out;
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
