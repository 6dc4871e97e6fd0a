// The "parse", "rename masks" and "diff" groups: the remote listing readers, the rename mask
// language and the line diff, on values held in memory. Nothing touches the disk.

#include "engine/files/FileItem.h"
#include "platform/Paths.h"
#include "engine/remote/SFTPVFS.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"
#include "engine/tools/DiffEngine.h"
#include "engine/tools/RenameEngine.h"

#include <QDateTime>

namespace vostrel {

namespace {

// Gives the listing parsers, the mask expander and the line diff small literal inputs and compares
// what comes back. The helpers build NUL-separated records, find a parsed entry by name and reduce
// diff rows to their kinds, so that a comparison reads as one list. The three groups share no
// state and can run in any order.
const FileItem *named(const QList<FileItem> &items, const QString &name)
{
    // The result points into the list, so the list must outlive it and stay unchanged. With
    // duplicate names the first one wins.
    for (const FileItem &item : items)
        if (item.fileName() == name)
            return &item;
    return nullptr;
}

// Each record followed by NUL, as the listing command writes them.
QByteArray records(std::initializer_list<const char *> lines)
{
    // Appending a C string stops before its own terminator, so the NUL is added by hand, after the
    // last record too.
    QByteArray out;
    for (const char *line : lines) {
        out += line;
        out += '\0';
    }
    return out;
}

QString kindName(DiffRow::Kind kind)
{
    switch (kind) {
    case DiffRow::Kind::same:
        return QStringLiteral("same");
    case DiffRow::Kind::changed:
        return QStringLiteral("changed");
    case DiffRow::Kind::removed:
        return QStringLiteral("removed");
    case DiffRow::Kind::added:
        return QStringLiteral("added");
    }
    // Reached only by a value outside the enumeration. With no default case above, a compiler can
    // warn when a new kind is left out.
    return QString();
}

QList<DiffRow::Kind> kinds(const QList<DiffRow> &rows)
{
    QList<DiffRow::Kind> out;
    for (const DiffRow &row : rows)
        out.append(row.kind);
    return out;
}

} // namespace

void SelfTest::parseChecks()
{
    header(QStringLiteral("parse"));
    const QUrl base(QStringLiteral("sftp://h/x"));

    const QString gnu = QStringLiteral("total 12\n"
                                       "drwxr-xr-x 2 root root 4096 2024-01-05 12:34 some dir\n"
                                       "-rw-r--r-- 1 root root 1234 2024-02-10 08:00 file with  spaces.txt\n"
                                       "-rwxr-xr-x 1 root root 99 2023-12-31 23:59 run.sh");
    // The "total" line is not an entry, so four lines give three items. The name is all that
    // follows the time, which keeps the double space in the second file; splitting on blanks and
    // joining again would lose it.
    const QList<FileItem> g = SFTPVFS::parse(gnu, base);
    check(g.size() == 3, QStringLiteral("GNU ls parse count (") + QString::number(g.size()) + u')');
    // A failed check does not stop the method, so the size is tested again before each index.
    check(g.size() >= 1 && g[0].isDirectory() && g[0].fileName() == QStringLiteral("some dir"), QStringLiteral("dir with space"));
    check(g.size() >= 2 && g[1].fileName() == QStringLiteral("file with  spaces.txt") && g[1].size() == 1234,
          QStringLiteral("file name with double space + size"));

    const QString bsd = QStringLiteral("total 4\n"
                                       "-rw-r--r--  1 user   staff  1500 Jan  5 12:34:56 2024 hello world.md\n"
                                       "drwxr-xr-x  3 user   staff    96 Oct 18 01:00:00 2026 Sub");
    // Here the time takes four fields (month, day, clock, year) where the GNU sample has two, and
    // the columns are padded with several blanks. The name must still start in the right place.
    const QList<FileItem> b = SFTPVFS::parse(bsd, base);
    check(b.size() == 2 && b[0].fileName() == QStringLiteral("hello world.md") && b[0].size() == 1500 && b[1].isDirectory(),
          QStringLiteral("BSD ls -T parse"));

    // The listing's records end in NUL, so a line break inside a name cannot forge a row.
    const QByteArray stat = records({"drwxr-xr-x|0|1700000000|sub dir", "-rw-r--r--|1234|1700000100|a|b.txt",
                                     "lrwxrwxrwx|5|1700000200|link"});
    // Only the first three bars separate fields (mode, size, time); later ones belong to the name,
    // as in "a|b.txt".
    const QList<FileItem> s = SFTPVFS::parseStat(stat, base);
    check(s.size() == 3 && s[0].isDirectory() && s[1].fileName() == QStringLiteral("a|b.txt") && s[1].size() == 1234,
          QStringLiteral("stat output parse (name with '|')"));

    QUrl dir = base;
    dir.setPath(QStringLiteral("/tmp/a b"));
    check(SFTPVFS::statCommand(dir).contains(QStringLiteral("sh -c")),
          QStringLiteral("stat command is wrapped in sh -c (works with any login shell)"));

    // Seven records describe three entries. A record starting with ">" names a link and the one
    // after it is the link's target. "lib" has a directory's mode and must end up as both link and
    // folder, while "gone" still has a link's mode and must be reported as broken.
    const QByteArray links = records({"drwxr-xr-x|0|1700000000|lib", "-rw-r--r--|9|1700000000|plain",
                                      "lrwxrwxrwx|7|1700000000|gone", ">lib", "../usr/lib", ">gone", "/nowhere"});
    const QList<FileItem> l = SFTPVFS::parseStat(links, base);
    // These point into l and are null when the name is missing, so the check tests each one before
    // using it.
    const FileItem *lib = named(l, QStringLiteral("lib"));
    const FileItem *gone = named(l, QStringLiteral("gone"));
    const FileItem *plain = named(l, QStringLiteral("plain"));
    check(l.size() == 3 && lib && lib->isSymlink() && lib->isDirectory() && lib->linkTarget() == QStringLiteral("../usr/lib")
              && !lib->linkBroken() && gone && gone->isSymlink() && gone->linkBroken()
              && gone->linkTarget() == QStringLiteral("/nowhere") && plain && !plain->isSymlink(),
          QStringLiteral("remote symlinks: target shown, folder links stay folders, broken links listed"));
}

void SelfTest::renameMaskChecks()
{
    header(QStringLiteral("rename masks"));
    const FileItem item(platform::localURL(QStringLiteral("/tmp/Holiday photo.JPG")), QStringLiteral("Holiday photo.JPG"), 1,
                        QDateTime::fromSecsSinceEpoch(1700000000), false, false, false, QString(), 1);
    struct Row
    {
        const char *mask;
        qint64 index, start, step, digits;
        const char *expected;
    };
    // The counter is start + index * step, with the index from zero: row two gives 1 + 4 * 1 = 5,
    // padded to "005". Values in the mask replace the row's own, so [C10+5:2] at index 2 gives 10
    // + 2 * 5 = 20. [N1-3] counts characters from one and includes both ends: "Hol".
    static constexpr Row rows[] = {
        {"[N]", 0, 1, 1, 2, "Holiday photo"},
        {"[N1-3]_[C]", 4, 1, 1, 3, "Hol_005"},
        {"[C10+5:2]", 2, 1, 1, 2, "20"},
        {"[E]", 0, 1, 1, 2, "JPG"},
    };
    for (const Row &r : rows)
        check(RenameEngine::expand(QString::fromUtf8(r.mask), item, r.index, r.start, r.step, r.digits)
                  == QString::fromUtf8(r.expected),
              QString::fromUtf8(r.mask));
    check(RenameEngine::applyCase(QStringLiteral("hello world"), CaseMode::words) == QStringLiteral("Hello World"),
          QStringLiteral("case words"));
}

void SelfTest::diffChecks()
{
    header(QStringLiteral("diff"));
    using K = DiffRow::Kind;
    // "b" against "x" must come out as one changed row, not as a removal and an addition. "e" has
    // no partner on the left, so it is added.
    const QList<K> got = kinds(DiffEngine::compute({"a", "b", "c", "d"}, {"a", "x", "c", "d", "e"}, false, false));
    QStringList names;
    for (K k : got)
        names.append(kindName(k));
    check(got == QList<K>{K::same, K::changed, K::same, K::same, K::added},
          QStringLiteral("diff rows ") + u'[' + names.join(QStringLiteral(", ")) + u']');

    // The texts differ in both case and spacing, so they match only with both options on.
    const QList<K> ws = kinds(DiffEngine::compute({"A  b"}, {"a b"}, true, true));
    check(ws == QList<K>{K::same}, QStringLiteral("diff ignore ws/case"));

    const QList<K> left = kinds(DiffEngine::compute({}, {"x"}, false, false));
    // Emptiness is tested first, since first() needs at least one row.
    check(!left.isEmpty() && left.first() == K::added, QStringLiteral("diff empty left"));
}

} // namespace vostrel
