#pragma once

// Fixtures of the database tests: real SQLite files made with the sqlite3 program.

#include "TestSupport.h"

#include "engine/database/DBTableModel.h"

#include <QFile>
#include <QString>

#include <memory>

#include <gtest/gtest.h>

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

// A model of the source, started and loaded (or failed).
inline std::unique_ptr<DBTableModel> started(const QByteArray &db, DBTableModel::Source source)
{
    auto model = std::make_unique<DBTableModel>(db, std::move(source));
    model->start();
    EXPECT_TRUE(waitUntil([&] { return !model->loading() || model->error(); }, 20000));
    return model;
}

inline std::unique_ptr<DBTableModel> table(const QByteArray &db, const QString &name, bool isView = false)
{
    return started(db, DBTableModel::Source::table(name, isView));
}

} // namespace vostrel::test
