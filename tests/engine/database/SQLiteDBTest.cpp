/*
 * Exercises SQLiteDB on real files in temporary folders: how it opens them, refuses writes,
 * formats cells, exports CSV and leaves the disk as it was. A test typically builds its database
 * with the sqlite() helper, opens it through SQLiteDB::open and sends its reads through onDB,
 * which waits for the result. Where the file must not change, facts() is taken before and after.
 * Locks, crashes and foreign readers are staged with the sqlite3 program run from a shell, and
 * marker files tell the test when the other process has reached the needed state, so the order of
 * those waits matters.
 */
#include "DBTestSupport.h"

#include "engine/database/DBText.h"
#include "engine/database/SQLiteDB.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Passes the body to the connection's run() and blocks on await, so the test continues only with
// the result in hand. A VFSError thrown by the body comes out here too, which the refusal tests
// depend on. The wait also lets bodies capture locals by reference, as the export test does.
template <typename F> auto onDB(const std::shared_ptr<SQLiteDB> &db, F body)
{
    return await(db->run(std::move(body)));
}

// Returns the message of a failed open, or an empty string when it succeeds. The opened connection
// is not kept, so a call leaves the test holding nothing.
QString openError(const QByteArray &path)
{
    try {
        SQLiteDB::open(path, QStringLiteral("page"));
    } catch (const VFSError &e) {
        return e.message;
    }
    return {};
}

// The hash catches changed bytes, and the modification time catches a write that put the same
// bytes back.
struct FileFacts
{
    QByteArray hash;
    timespec mtime{};
};
// Reading the file for the hash does not move its modification time, so taking the facts leaves
// them valid for a later comparison.
FileFacts facts(const QByteArray &path)
{
    struct stat st {};
    ::stat(path.constData(), &st);
    return {QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256), st.st_mtim};
}

} // namespace

TEST(SQLiteDB, RefusesEveryWriteAndLeavesTheFileAsItWas)
{
    TempDir dir;
    const QByteArray db = dir.file("t.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"));
    const FileFacts before = facts(db);
    ::sleep(0); // mtime has nanoseconds: any write would move it
    auto conn = SQLiteDB::open(db, QStringLiteral("page"));
    EXPECT_FALSE(conn->isSnapshot());
    const QList<QByteArray> writes = {
        "DELETE FROM t",
        "INSERT INTO t VALUES(2)",
        "CREATE TABLE u(b)",
        "UPDATE t SET a = 5",
        "PRAGMA user_version = 7",
        "PRAGMA journal_mode = WAL",
        "VACUUM",
        "DROP TABLE t",
    };
    for (const auto &sql : writes) {
        // The lambda copies the statement, so the job owns its text wherever it runs.
        EXPECT_THROW(onDB(conn, [sql](SQLiteDB &d) { return d.query(sql, {}, 300); }), VFSError) << sql.constData();
    }
    // The configuration that makes a hostile file harmless is on.
    EXPECT_EQ(onDB(conn, [](SQLiteDB &d) { return d.scalar("PRAGMA mmap_size", {}); })->text, u"0");
    EXPECT_EQ(onDB(conn, [](SQLiteDB &d) { return d.scalar("PRAGMA query_only", {}); })->text, u"1");
    // A DELETE that got through would leave 0 rows and an INSERT 2. Both together would give 1
    // again, which is why the hash is compared as well.
    EXPECT_EQ(onDB(conn, [](SQLiteDB &d) { return d.scalar("SELECT count(*) FROM t", {}); })->text, u"1");
    // Closing could touch the file too, so the connection is dropped and pending events of the
    // main thread get a turn before the second facts are taken.
    conn.reset();
    QCoreApplication::processEvents();
    const FileFacts after = facts(db);
    EXPECT_EQ(after.hash, before.hash);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

TEST(SQLiteDB, OpenFailuresCarrySQLitesMessage)
{
    TempDir dir;
    // 8192 bytes are more than enough for the 100-byte SQLite header, so it is the content that
    // gets refused; the text on the next line is only 30 bytes, shorter than a header, and must
    // give the same message.
    EXPECT_EQ(openError(dir.write("random.bin", QByteArray(8192, '\x5a'))), u"file is not a database");
    EXPECT_EQ(openError(dir.write("text.txt", "hello, this is not a database\n")), u"file is not a database");
    // Only some message is required, not its wording. An open that created the missing file would
    // return an empty string and fail here.
    EXPECT_FALSE(openError(dir.file("missing.db")).isEmpty());
    // "?" and "#" in a name are never read as URI syntax.
    const QByteArray odd = dir.file("we?ird#name %41.db");
    // Read as a URI, the name would end at "?" and "%41" would turn into "A", so a different file
    // would be looked for. The empty error shows that the literal name was opened.
    ASSERT_TRUE(sqlite(odd, "CREATE TABLE t(a);"));
    EXPECT_EQ(openError(odd), QString());
}

TEST(SQLiteDB, BusyWriterIsReportedNotReadAsASnapshot)
{
    TempDir dir;
    const QByteArray db = dir.file("busy.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"));
    // A writer holding its exclusive lock for longer than the busy timeout.
    const QByteArray ready = dir.file("ready");
    // The marker is touched after BEGIN EXCLUSIVE and the INSERT, so its presence proves that the
    // lock is held. The sleep then keeps the transaction open for 4 seconds before COMMIT.
    const QByteArray script = dir.write("hold.sql", "BEGIN EXCLUSIVE; INSERT INTO t VALUES(2);\n.shell touch " + ready
            + "; sleep 4\nCOMMIT;\n");
    // The subshell with "&" puts the writer in the background; run in the foreground, it would
    // have released the lock before the test went on.
    sh(QStringLiteral("(sqlite3 %1 < %2 >/dev/null 2>&1 &)").arg(shellQuote(db), shellQuote(script)));
    ASSERT_TRUE(waitUntil([&] { return exists(ready); }, 10000));
    const QString message = openError(db);
    EXPECT_EQ(message, u"database is locked");
}

TEST(SQLiteDB, WalDatabaseInReadOnlyFolderOpensAsSnapshot)
{
    // Root ignores permission bits, so a read-only folder means nothing to it. The root process
    // therefore prepares the folder and runs the test again as an unprivileged child, which skips
    // this block and does the checks below.
    if (getuid() == 0 && !isUnprivilegedChild()) {
        TempDir dir;
        const QByteArray folder = dir.mkdir("ro");
        // When the last connection to a WAL database closes, SQLite copies the log into the main
        // file, so the row is in w.db itself before the folder becomes read-only.
        ASSERT_TRUE(sqlite(folder + "/w.db", "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES(1);"));
        ::chmod(dir.path().constData(), 0755);
        ::chmod(folder.constData(), 0555);
        ::chmod((folder + "/w.db").constData(), 0444);
        // The child learns the path from the environment, since a TempDir of its own would be
        // another folder. The parent's TempDir stays alive until the child has ended.
        qputenv("VSR_TEST_WAL_DB", folder + "/w.db");
        ASSERT_EQ(rerunUnprivileged(), 0);
        ::chmod(folder.constData(), 0755);
        return;
    }
    const QByteArray path = qgetenv("VSR_TEST_WAL_DB");
    ASSERT_FALSE(path.isEmpty());
    auto conn = SQLiteDB::open(path, QStringLiteral("schema"));
    // Reading a WAL database normally needs a -shm file beside it, which cannot be created in this
    // folder. The snapshot flag tells that the other way of opening was taken.
    EXPECT_TRUE(conn->isSnapshot());
    EXPECT_EQ(onDB(conn, [](SQLiteDB &d) { return d.scalar("SELECT count(*) FROM t", {}); })->text, u"1");
}

TEST(SQLiteDB, CellsAreTypedAndCutForTheGrid)
{
    TempDir dir;
    const QByteArray db = dir.file("v.db");
    // printf('%.1000c','x') repeats the character 1000 times. With the limit of 300 used below,
    // the 1000 x are cut and the 300 y sit exactly on the limit.
    ASSERT_TRUE(sqlite(db, "CREATE TABLE v(x); "
                           "INSERT INTO v VALUES(100.0), (42), (NULL), ('a' || char(13,10) || 'b' || char(9) || 'c'), "
                           "(printf('%.1000c','x')), (printf('%.300c','y')), ('{\"b\":1,\"a\":2}'), (x'89504E470D0A1A0A000000'), "
                           "(x'89504E470D0A1A0A0000000D49484452'), (x''), (1e-5), (1.5e20), ('');"));
    auto conn = SQLiteDB::open(db, QStringLiteral("page"));
    // Ordering by rowid returns the rows in insertion order, which the comparison by index with
    // the expected list needs.
    const auto rows = onDB(conn, [](SQLiteDB &d) { return d.query("SELECT x FROM v ORDER BY rowid", {}, 300); });
    ASSERT_EQ(rows.size(), 13);
    using K = DBValue::Kind;
    // CR LF becomes one return sign between spaces and a tab becomes a space. 1000 x shrink to 300
    // plus an ellipsis, while 300 y stay whole with the flag false. The flag is also true for
    // uncut JSON and for blobs, even an empty one. The 11-byte blob begins with the PNG signature
    // but is still labelled BLOB; the 16-byte one is labelled PNG. An empty string stays Text,
    // distinct from NULL.
    const QList<DBValue> expected = {
        {QStringLiteral("100.0"), K::Real, false},
        {QStringLiteral("42"), K::Int, false},
        {QStringLiteral("NULL"), K::Null, false},
        {QStringLiteral("a \u23CE b c"), K::Text, true},
        {QString(300, u'x') + QChar(0x2026), K::Text, true},
        {QString(300, u'y'), K::Text, false},
        {QStringLiteral("{\"b\":1,\"a\":2}"), K::Text, true},
        {QStringLiteral("<BLOB 11 B>"), K::Blob, true},
        {QStringLiteral("<PNG 16 B>"), K::Blob, true},
        {QStringLiteral("<BLOB 0 B>"), K::Blob, true},
        {QStringLiteral("1.0e-05"), K::Real, false},
        {QStringLiteral("1.5e+20"), K::Real, false},
        {QString(), K::Text, false},
    };
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rows[i][0], expected[i]) << i << " " << rows[i][0].text.toStdString();
}

TEST(SQLiteDB, FullCellShowsTheWholeValue)
{
    TempDir dir;
    const QByteArray db = dir.file("f.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE f(id INTEGER PRIMARY KEY, x); "
                           "INSERT INTO f(x) VALUES('{\"b\":1,\"a\":[2,\"x/y\"]}'), (x'00112233445566778899aabbccddeeff'), "
                           "(zeroblob(5000)), ('l1' || char(13,10) || 'l2'), (x'89504E470D0A1A0A0000000D49484452'), (x''), ('[1,');"));
    auto conn = SQLiteDB::open(db, QStringLiteral("page"));
    // The table numbers its rows from 1 in insertion order, so cell(1) is the JSON text and
    // cell(7) the broken "[1,".
    auto cell = [&](int id) {
        return onDB(conn, [id](SQLiteDB &d) { return d.fullCell("SELECT x FROM f WHERE id = ?", {qint64(id)}, 0); });
    };
    const auto json = cell(1);
    // The display is reformatted with sorted keys, so "a" comes before "b", and the slash stays
    // unescaped. The note still counts the 21 bytes of the stored text, not those of the indented
    // form.
    EXPECT_EQ(json.text, u"{\n  \"a\" : [\n    2,\n    \"x/y\"\n  ],\n  \"b\" : 1\n}");
    EXPECT_EQ(json.note, u"21 bytes, JSON");
    const auto uuid = cell(2);
    // A blob of 16 bytes is also offered as a UUID, above its hex dump.
    EXPECT_TRUE(uuid.text.startsWith(u"UUID  00112233-4455-6677-8899-aabbccddeeff\n\n00000000  00 11 22"));
    EXPECT_EQ(uuid.note, u"BLOB, 16 B");
    // The dump stops after 4096 bytes: 5000 - 4096 = 904 remain.
    EXPECT_TRUE(cell(3).text.endsWith(u"\n\u2026 904 B more"));
    // Unlike the grid, the full view keeps the CR LF of the value.
    EXPECT_EQ(cell(4).text, QStringLiteral("l1\r\nl2"));
    const auto png = cell(5);
    // This blob is 16 bytes long too, but the image signature wins over the UUID reading.
    EXPECT_EQ(png.note, u"PNG image, 16 B");
    EXPECT_EQ(png.image.size(), 16);
    EXPECT_EQ(cell(6).text, QString());
    EXPECT_EQ(cell(6).note, u"BLOB, 0 B");
    EXPECT_EQ(cell(7).text, u"[1,"); // not JSON after all: kept as it is
    // A query without a row gives an empty text, not an exception.
    EXPECT_EQ(cell(99).text, QString());
}

TEST(SQLiteDB, StaticReadings)
{
    EXPECT_FALSE(SQLiteDB::isSQLite(QByteArray("SQLite format 3")));
    // The signature is 16 bytes with its closing NUL. The length is passed explicitly because
    // QByteArray would otherwise stop at the NUL and hold 15 bytes, the case refused one line
    // above.
    EXPECT_TRUE(SQLiteDB::isSQLite(QByteArray("SQLite format 3\0", 16)));
    EXPECT_FALSE(SQLiteDB::isSQLite(QByteArray("SQLite format 4\0", 16)));
    // Read from the front, 0x0102 is 258; reversed, the bytes are 0x0201000000000000, or 513 *
    // 2^48 = 144396663052566528.
    EXPECT_EQ(SQLiteDB::interpret(QByteArray::fromHex("0000000000000102"), 8),
        QStringLiteral("as integer  big-endian 258  \u00B7  little-endian 144396663052566528"));
    // Values are signed: 0xFFFE is -2, and reversed 0xFEFF is -257.
    EXPECT_EQ(SQLiteDB::interpret(QByteArray::fromHex("FFFE"), 2),
        QStringLiteral("as integer  big-endian -2  \u00B7  little-endian -257"));
    EXPECT_EQ(SQLiteDB::interpret(QByteArray::fromHex("80"), 1),
        QStringLiteral("as integer  big-endian -128  \u00B7  little-endian -128"));
    // Three bytes match no integer width, so there is no reading; a stated length of 17 gets none
    // either.
    EXPECT_FALSE(SQLiteDB::interpret(QByteArray(3, 'a'), 3));
    EXPECT_FALSE(SQLiteDB::interpret(QByteArray(16, 'a'), 17));
    // "BM" alone is too little for BMP, but with 12 more bytes it counts. RIFF is shared by
    // several formats, so the tag at offset 8 decides: WEBP is an image, WAVE is not. The HEIC
    // literal is split after \x18 because the "f" of "ftyp" would otherwise be taken as another
    // hex digit.
    const QList<std::pair<QByteArray, QString>> images = {
        {QByteArray::fromHex("89504E47"), QStringLiteral("PNG")},
        {QByteArray::fromHex("FFD8FFE0"), QStringLiteral("JPEG")},
        {"GIF89a", QStringLiteral("GIF")},
        {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), QStringLiteral("WEBP")},
        {QByteArray("BM") + QByteArray(12, '\0'), QStringLiteral("BMP")},
        {QByteArray::fromHex("49492A00"), QStringLiteral("TIFF")},
        {QByteArray("\0\0\0\x18" "ftypheic", 12), QStringLiteral("HEIC")},
        {"BM", QString()},
        {QByteArray("RIFF\0\0\0\0WAVE", 12), QString()},
    };
    for (const auto &[head, type] : images)
        EXPECT_EQ(SQLiteDB::sniffImage(head).value_or(QString()), type) << head.toHex().constData();
    // 18 bytes fill one row of 16 and leave two. The short row is padded so that its text column
    // lines up, and the unprintable 0x01 shows as a dot.
    EXPECT_EQ(hexDumpText(QByteArray("ABCDEFGHIJKLMNOPQ\x01", 18)),
        QStringLiteral("00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|\n"
                       "00000010  51 01                                             |Q.|\n"));
}

TEST(SQLiteDB, ExportWritesCSVAndReportsProgress)
{
    TempDir dir;
    const QByteArray db = dir.file("e.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE e(a, b, c); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45000) "
                           "INSERT INTO e SELECT i, NULL, 2.5 FROM n; "
                           "CREATE TABLE q(a, b, c); INSERT INTO q VALUES('x,\"y\"', x'00ff', 'semi;colon'), ('l1' || char(10) || 'l2', '', 100.0);"));
    auto conn = SQLiteDB::open(db, QStringLiteral("export"));
    QList<qint64> reports;
    const QByteArray out = dir.file("out.csv");
    FILE *f = fopen(out.constData(), "w");
    // The export writes to the descriptor beneath the FILE, which serves only to create, truncate
    // and close the file. The lambda may refer to locals because onDB does not return before the
    // job is done.
    const qint64 n = onDB(conn, [&](SQLiteDB &d) {
        return d.exportCSV("SELECT * FROM e", {}, {"a", "b", "c"}, fileno(f), [&](qint64 k) { reports << k; });
    });
    fclose(f);
    EXPECT_EQ(n, 45000);
    // Progress comes every 20000 rows. The last 5000 bring no report of their own; the full 45000
    // is the return value.
    EXPECT_EQ(reports, (QList<qint64>{20000, 40000}));
    EXPECT_TRUE(readFile(out).startsWith("a,b,c\n1,,2.5\n2,,2.5\n"));
    f = fopen(out.constData(), "w");
    // An empty progress callback has to be accepted.
    onDB(conn, [&](SQLiteDB &d) { return d.exportCSV("SELECT * FROM q", {}, {"a,1", "b", "c"}, fileno(f), {}); });
    fclose(f);
    // Fields with a comma, quote or line break are quoted and inner quotes are doubled, in the
    // header as well; a semicolon needs none. A blob is written as 0x and hex, 100.0 keeps its
    // decimal, and an empty string looks the same as NULL in the export above.
    EXPECT_EQ(readFile(out), QByteArray("\"a,1\",b,c\n\"x,\"\"y\"\"\",0x00ff,semi;colon\n\"l1\nl2\",,100.0\n"));
}

TEST(SQLiteDB, QueryTabRefusalsNameTheStatementAndReportingPragmasRun)
{
    TempDir dir;
    const QByteArray db = dir.file("t.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES(1, 'x');"));
    auto conn = SQLiteDB::open(db, QStringLiteral("page"));
    // Set before any query of this test, since the refusals below must name the kind of statement.
    conn->restrictToReading();
    // INSERT with RETURNING yields rows like a SELECT, so returning rows must not be enough to
    // pass. ATTACH is listed because it can create a file, whose absence is checked after the
    // loop.
    const QList<std::pair<QByteArray, QString>> refused = {
        {"DELETE FROM t", QStringLiteral("DELETE")},
        {"INSERT INTO t VALUES(2, 'y')", QStringLiteral("INSERT")},
        {"UPDATE t SET a = 5", QStringLiteral("UPDATE")},
        {"CREATE TABLE u(b)", QStringLiteral("CREATE TABLE")},
        {"CREATE INDEX i ON t(a)", QStringLiteral("CREATE INDEX")},
        {"DROP TABLE t", QStringLiteral("DROP TABLE")},
        {"PRAGMA user_version = 7", QStringLiteral("PRAGMA user_version")},
        {"ATTACH DATABASE '" + dir.file("other.db") + "' AS o", QStringLiteral("ATTACH")},
        {"INSERT INTO t VALUES(3, 'z') RETURNING a", QStringLiteral("INSERT")},
    };
    for (const auto &[sql, kind] : refused) {
        // Stays empty if nothing is thrown, so a statement that slips through fails the comparison
        // below.
        QString message;
        try {
            onDB(conn, [sql](SQLiteDB &d) { return d.checkedQuery(sql); });
        } catch (const VFSError &e) {
            message = e.message;
        }
        EXPECT_EQ(message, QStringLiteral("The browser is read-only: ") + kind + QStringLiteral(" is not run")) << sql.constData();
    }
    EXPECT_FALSE(exists(dir.file("other.db")));
    // Pragmas that only report may be read as tables.
    const QByteArray info = "SELECT name, type, pk FROM pragma_table_info('t') ORDER BY cid";
    // A permitted statement comes back from checkedQuery unchanged.
    EXPECT_EQ(onDB(conn, [info](SQLiteDB &d) { return d.checkedQuery(info); }), info);
    const auto rows = onDB(conn, [info](SQLiteDB &d) { return d.query("SELECT * FROM (" + info + ")", {}, 300); });
    ASSERT_EQ(rows.size(), 2);
    // Ordered by cid, row 1 is column b and its second field is the declared type.
    EXPECT_EQ(rows[1][1].text, u"TEXT");
    EXPECT_EQ(onDB(conn, [](SQLiteDB &d) { return d.query("SELECT * FROM pragma_index_list('t')", {}, 300); }).size(), 0);
}

TEST(SQLiteDB, HotJournalIsReportedAsAnUnfinishedWrite)
{
    TempDir dir;
    const QByteArray db = dir.file("hot.db");
    ASSERT_TRUE(sqlite(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"));
    // A writer dies in the middle of a transaction that no longer fits its cache.
    const QByteArray script = dir.write("die.sql", "PRAGMA cache_size=2; BEGIN;\n"
                                                   "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000) "
                                                   "INSERT INTO t SELECT randomblob(500) FROM c;\n"
                                                   ".system kill -9 $PPID\n");
    // With a cache of 2 pages, about 1.5 MB of random rows spill into the database file before any
    // commit. The shell started by .system has sqlite3 as its parent, so the kill ends the writer
    // without a rollback and leaves its journal behind.
    sh(QStringLiteral("sqlite3 %1 < %2 >/dev/null 2>&1").arg(shellQuote(db), shellQuote(script)));
    ASSERT_TRUE(exists(db + "-journal"));
    // Taken after the crash, because the half-written file is the state that must survive the
    // open.
    const FileFacts before = facts(db);
    EXPECT_EQ(openError(db), QStringLiteral("The database has an unfinished write by another program"));
    // Rolling the journal back would rewrite the database and remove the journal; an unchanged
    // hash and a journal still present show that neither happened.
    EXPECT_EQ(facts(db).hash, before.hash);
    EXPECT_TRUE(exists(db + "-journal"));
}

TEST(SQLiteDB, WalDatabaseLeavesTheFolderAsItWas)
{
    TempDir dir;
    const QByteArray folder = dir.mkdir("f");
    const QByteArray db = folder + "/w.db";
    ASSERT_TRUE(sqlite(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES(1);"));
    auto names = [&] { return QDir(QString::fromUtf8(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    // The sqlite3 program was the last to close, so its -wal and -shm files are gone and the
    // folder starts with one file.
    ASSERT_EQ(names(), QStringList{"w.db"});
    // Two connections share the -wal and -shm files, so closing the first must leave them for the
    // second.
    auto a = SQLiteDB::open(db, QStringLiteral("page"));
    auto b = SQLiteDB::open(db, QStringLiteral("count"));
    EXPECT_EQ(onDB(a, [](SQLiteDB &d) { return d.scalar("SELECT count(*) FROM t", {}); })->text, u"1");
    EXPECT_EQ(onDB(b, [](SQLiteDB &d) { return d.scalar("SELECT count(*) FROM t", {}); })->text, u"1");
    // A connection closes once the last job that used it has let it go, on the main thread.
    auto close = [](std::shared_ptr<SQLiteDB> &conn) {
        std::weak_ptr<SQLiteDB> gone = conn;
        conn.reset();
        return waitUntil([&] { return gone.expired(); }, 20000);
    };
    ASSERT_TRUE(close(a));
    EXPECT_TRUE(exists(db + "-shm")); // the other connection still uses them
    ASSERT_TRUE(close(b));
    EXPECT_EQ(names(), QStringList{"w.db"});

    // Another program that holds the database when the browser lets go keeps its log.
    auto c = SQLiteDB::open(db, QStringLiteral("page"));
    EXPECT_EQ(onDB(c, [](SQLiteDB &d) { return d.scalar("SELECT count(*) FROM t", {}); })->text, u"1");
    const QByteArray ready = dir.file("ready");
    const QByteArray release = dir.file("release");
    const QByteArray done = dir.file("done");
    // The SELECT after BEGIN starts a read transaction, and the shell loop keeps it open until the
    // release file appears, so the database is in use for as long as the test wants.
    const QByteArray hold = dir.write("hold.sql", "BEGIN; SELECT count(*) FROM t;\n.shell touch " + ready + "\n.shell while [ ! -e "
            + release + " ]; do sleep 0.05; done\nCOMMIT;\n");
    // "done" appears once that program has closed the database and exited.
    sh(QStringLiteral("((sqlite3 %1 < %2 >/dev/null 2>&1; touch %3) &)").arg(shellQuote(db), shellQuote(hold), shellQuote(done)));
    ASSERT_TRUE(waitUntil([&] { return exists(ready); }, 20000));
    ASSERT_TRUE(close(c));
    EXPECT_TRUE(exists(db + "-shm"));
    EXPECT_TRUE(exists(db + "-wal"));
    dir.write("release", "");
    // The next part needs that program gone, or its own closing could still touch the log.
    ASSERT_TRUE(waitUntil([&] { return exists(done); }, 20000));

    // A log with rows that no one has copied into the database yet is never removed.
    const QByteArray crash = dir.write("crash.sql", "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES(2);\n.system kill -9 $PPID\n");
    sh(QStringLiteral("sqlite3 %1 < %2 >/dev/null 2>&1").arg(shellQuote(db), shellQuote(crash)));
    ASSERT_TRUE(exists(db + "-wal"));
    const qint64 walSize = QFileInfo(QString::fromUtf8(db + "-wal")).size();
    ASSERT_GT(walSize, 0);
    auto d = SQLiteDB::open(db, QStringLiteral("page"));
    // The second row exists only in the log, so a count of 2 shows that the log was read.
    EXPECT_EQ(onDB(d, [](SQLiteDB &x) { return x.scalar("SELECT count(*) FROM t", {}); })->text, u"2");
    ASSERT_TRUE(close(d));
    // An equal size shows that closing neither removed nor emptied the log that holds the row.
    EXPECT_EQ(QFileInfo(QString::fromUtf8(db + "-wal")).size(), walSize);
}
