#pragma once

// How values appear inside check messages: a list as ["a", "b"], a map as ["k": "v", ...].

#include <QMap>
#include <QString>
#include <QStringList>

namespace vostrel::selftest {

inline QString quoted(const QString &text)
{
    return u'"' + text + u'"';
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
