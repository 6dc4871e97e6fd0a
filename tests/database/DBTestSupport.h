#pragma once

// Fixtures of the database tests: real SQLite files made with the sqlite3 program.

#include "TestSupport.h"

#include <QFile>
#include <QString>

namespace vostrel::test {

inline QString shellQuote(const QByteArray &s)
{
    QByteArray q = s;
    q.replace('\'', "'\\''");
    return QStringLiteral("'") + QString::fromUtf8(q) + QStringLiteral("'");
}

// Runs SQL through the sqlite3 program on the file (made when missing); true on success.
inline bool sqlite(const QByteArray &db, const QByteArray &sql)
{
    TempDir scratch;
    const QByteArray script = scratch.write("script.sql", sql);
    return sh(QStringLiteral("sqlite3 -bail ") + shellQuote(db) + QStringLiteral(" < ") + shellQuote(script)) == 0;
}

} // namespace vostrel::test
