// The table model's copies reach the desktop's clipboard (a GUI application's).

#include "tests/engine/database/DBTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

// Two rows of one self-referencing table cover the inspector, foreign-key jumps and the clipboard.
// Row 1's body is 400 letters, a line break and "end", 404 bytes, which the model loads after the
// selection, so its title passes through a loading state first.
TEST(DBTableModel, InspectorCopyAndJumpTargets)
{
    TempDir dir;
    const QByteArray db = dir.file("i.db");
    const QByteArray longText = QByteArray(400, 'L') + "\nend";
    ASSERT_TRUE(sqlite(db, "CREATE TABLE c(id INTEGER PRIMARY KEY, cid INTEGER REFERENCES c(id), note, body TEXT); "
                           "INSERT INTO c VALUES(1, NULL, 'a', '" + longText + "'), (2, 1, NULL, 'c');"));
    auto model = table(db, QStringLiteral("c"));
    model->select(0, 0);
    EXPECT_EQ(model->inspector().title, QStringLiteral("Row 1 \u00B7 id \u00B7 INTEGER"));
    model->select(1, 2);
    EXPECT_EQ(model->inspector().title, QStringLiteral("Row 2 \u00B7 note"));
    QStringList titles;
    // Connected before the select below, so the first recorded title is the loading one. If no
    // signal came, value(0) would give an empty string and fail the comparison.
    QObject::connect(model.get(), &DBTableModel::changed, [&] { titles << model->inspector().title; });
    model->select(0, 3);
    EXPECT_EQ(titles.value(0), QStringLiteral("Row 1 \u00B7 body \u00B7 loading\u2026"));
    ASSERT_TRUE(waitUntil([&] { return !model->inspector().title.endsWith(u"loading\u2026"); }));
    EXPECT_EQ(model->inspector().title, QStringLiteral("Row 1 \u00B7 body \u00B7 404 bytes"));
    EXPECT_EQ(model->inspector().text, QString::fromUtf8(longText));
    EXPECT_FALSE(model->jumpTarget(0, 1)); // NULL
    EXPECT_EQ(model->jumpTarget(1, 1)->value.text, u"1");
    auto *clipboard = QGuiApplication::clipboard();
    model->copyRow(1);
    EXPECT_EQ(clipboard->text(), QStringLiteral("2\t1\t\tc"));
    model->copyCell(1, 2);
    // The clipboard still held the row's text, so an empty result shows that copying a NULL cell
    // replaces it.
    EXPECT_EQ(clipboard->text(), QString());
    model->copyCell(0, 3);
    ASSERT_TRUE(waitUntil([&] { return clipboard->text() == QString::fromUtf8(longText); }));
}
