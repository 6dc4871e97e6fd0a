#include "TestSupport.h"

#include "engine/tools/DiffEngine.h"
#include "engine/tools/DiffFiles.h"

#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace vostrel;

namespace diffenginetest {

using Kind = DiffRow::Kind;

// Checks the row invariants and rebuilds both inputs from the rows; returns the edit count.
int checkRows(const QList<DiffRow> &rows, const QStringList &a, const QStringList &b)
{
    QStringList left, right;
    int edits = 0;
    EXPECT_GE(rows.size(), std::max(a.size(), b.size()));
    EXPECT_LE(rows.size(), a.size() + b.size());
    for (qsizetype k = 0; k < rows.size(); ++k) {
        const DiffRow &r = rows[k];
        EXPECT_EQ(r.id, k);
        if (r.leftNo) {
            EXPECT_EQ(*r.leftNo, left.size() + 1);
            left.append(a.value(*r.leftNo - 1));
        }
        if (r.rightNo) {
            EXPECT_EQ(*r.rightNo, right.size() + 1);
            right.append(b.value(*r.rightNo - 1));
        }
        switch (r.kind) {
        case Kind::same:
            EXPECT_TRUE(r.leftNo && r.rightNo);
            break;
        case Kind::changed:
            EXPECT_TRUE(r.leftNo && r.rightNo);
            edits += 2;
            break;
        case Kind::removed:
            EXPECT_TRUE(r.leftNo && !r.rightNo);
            ++edits;
            break;
        case Kind::added:
            EXPECT_TRUE(!r.leftNo && r.rightNo);
            ++edits;
            break;
        }
        if (r.kind == Kind::same && r.leftNo && r.rightNo) {
            EXPECT_EQ(a.value(*r.leftNo - 1), b.value(*r.rightNo - 1));
        }
    }
    EXPECT_EQ(left, a);
    EXPECT_EQ(right, b);
    return edits;
}

int lcsEdits(const QStringList &a, const QStringList &b)
{
    std::vector<std::vector<int>> t(size_t(a.size() + 1), std::vector<int>(size_t(b.size() + 1), 0));
    for (qsizetype i = a.size() - 1; i >= 0; --i)
        for (qsizetype j = b.size() - 1; j >= 0; --j)
            t[size_t(i)][size_t(j)] = a[i] == b[j] ? t[size_t(i + 1)][size_t(j + 1)] + 1
                                                    : std::max(t[size_t(i + 1)][size_t(j)], t[size_t(i)][size_t(j + 1)]);
    return int(a.size() + b.size()) - 2 * t[0][0];
}

QList<Kind> kinds(const QList<DiffRow> &rows)
{
    QList<Kind> out;
    for (const auto &r : rows)
        out.append(r.kind);
    return out;
}

} // namespace diffenginetest

using namespace diffenginetest;

TEST(DiffEngine, PartCases)
{
    EXPECT_TRUE(DiffEngine::compute({}, {}, false, false).isEmpty());

    auto one = DiffEngine::compute({}, { "x" }, false, false);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].kind, Kind::added);
    EXPECT_EQ(one[0].rightNo, 1);
    EXPECT_FALSE(one[0].leftNo);

    auto rows = DiffEngine::compute({ "a", "b", "c", "d" }, { "a", "x", "c", "d", "e" }, false, false);
    EXPECT_EQ(kinds(rows), (QList<Kind> { Kind::same, Kind::changed, Kind::same, Kind::same, Kind::added }));
    EXPECT_EQ(rows[1].leftNo, 2);
    EXPECT_EQ(rows[1].rightNo, 2);
    EXPECT_EQ(rows[4].rightNo, 5);

    auto both = DiffEngine::compute({ "A  b" }, { "a b" }, true, true);
    ASSERT_EQ(both.size(), 1);
    EXPECT_EQ(both[0].kind, Kind::same);
    EXPECT_EQ(both[0].leftNo, 1);
    EXPECT_EQ(both[0].rightNo, 1);

    EXPECT_EQ(kinds(DiffEngine::compute({ " a\tb " }, { "a b" }, true, false)), QList<Kind> { Kind::same });
    EXPECT_NE(kinds(DiffEngine::compute({ "a  b" }, { "ab" }, true, false)), QList<Kind> { Kind::same });
    EXPECT_EQ(kinds(DiffEngine::compute({ " \t " }, { "" }, true, false)), QList<Kind> { Kind::same });
    EXPECT_NE(kinds(DiffEngine::compute({ "a" }, { "a " }, false, false)), QList<Kind> { Kind::same });
    EXPECT_NE(kinds(DiffEngine::compute({ "A" }, { "a" }, false, false)), QList<Kind> { Kind::same });
    // Only blank and tab are white space; a no-break space stays.
    EXPECT_NE(kinds(DiffEngine::compute({ QString::fromUtf8("a\u00a0b") }, { "a b" }, true, false)),
        QList<Kind> { Kind::same });
    // A blank carrying a combining mark is not a separator.
    EXPECT_NE(kinds(DiffEngine::compute({ QString::fromUtf8("a \u0301b") }, { "a b" }, true, false)),
        QList<Kind> { Kind::same });

    EXPECT_EQ(kinds(DiffEngine::compute({ "p", "q", "r" }, { "z" }, false, false)),
        (QList<Kind> { Kind::changed, Kind::removed, Kind::removed }));
    EXPECT_EQ(kinds(DiffEngine::compute({ "z" }, { "p", "q", "r" }, false, false)),
        (QList<Kind> { Kind::changed, Kind::added, Kind::added }));

    const QStringList same { "1", "2", "3" };
    auto ident = DiffEngine::compute(same, same, false, false);
    ASSERT_EQ(ident.size(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ident[k].kind, Kind::same);
        EXPECT_EQ(ident[k].leftNo, ident[k].rightNo);
    }

    EXPECT_EQ(kinds(DiffEngine::compute({ QString::fromUtf8("caf\u00e9") }, { QString::fromUtf8("cafe\u0301") }, false,
                  false)),
        QList<Kind> { Kind::same });
}

// Random inputs over a small alphabet: invariants always, and a shortest script while the
// search stays under its cost bound; a tiny bound forces the heuristic split, which must still
// keep every invariant.
TEST(DiffEngine, PropertyRebuildsInputsWithShortestScript)
{
    std::mt19937 rng(28);
    for (int round = 0; round < 3000; ++round) {
        const int alphabet = 1 + int(rng() % 6);
        auto make = [&] {
            QStringList l;
            const int len = int(rng() % 14);
            for (int k = 0; k < len; ++k)
                l.append(QString(QChar(u'a' + int(rng() % unsigned(alphabet)))));
            return l;
        };
        const QStringList a = make(), b = make();
        const auto rows = DiffEngine::compute(a, b, false, false);
        EXPECT_EQ(checkRows(rows, a, b), lcsEdits(a, b)) << a.join(',').toStdString() << " | "
                                                         << b.join(',').toStdString();
        checkRows(DiffEngine::compute(a, b, false, false, {}, 1), a, b);
    }
}

TEST(DiffEngine, UnrelatedLargeInputsFinishAndStopAnswersAtOnce)
{
    // Few distinct lines on both sides: nothing is set aside and the search meets its bound.
    std::mt19937 rng(7);
    QStringList a, b;
    for (int k = 0; k < 60000; ++k) {
        a.append(QString::number(rng() % 50));
        b.append(QString::number(rng() % 50));
    }
    const auto rows = DiffEngine::compute(a, b, false, false);
    checkRows(rows, a, b);

    int asked = 0;
    const auto stopped = DiffEngine::compute(a, b, false, false, [&] { return ++asked > 1; });
    EXPECT_TRUE(stopped.isEmpty());
}

TEST(DiffEngine, SetAsideKeepsScriptShortestAroundUniqueLines)
{
    // 1 % of the lines replaced by unique text: the script is exactly the replaced lines.
    QStringList a, b;
    for (int k = 0; k < 20000; ++k) {
        a.append(QStringLiteral("line %1").arg(k % 300));
        b.append(k % 100 == 7 ? QStringLiteral("changed %1").arg(k) : a.last());
    }
    const auto rows = DiffEngine::compute(a, b, false, false);
    EXPECT_EQ(checkRows(rows, a, b), 2 * 200);
}

// Two generated files read as the editor reads them (large enough to be decoded in pieces, with
// CRLF lines, Latin-1 lines and UTF-8 lines): the lines the comparison marks on each side are
// exactly those GNU diff prints. Every line is unique, so the shortest script is the only one.
TEST(DiffEngine, ChangedLinesAreThoseOfDiffOnRealFiles)
{
    using namespace vostrel::test;
    std::mt19937 rng(49);
    int next = 0;
    auto line = [&] {
        const int id = next++;
        QByteArray text = id % 7 == 3 ? "caf\xe9 " : id % 7 == 5 ? "na\xc3\xafve " : "line ";
        text += QByteArray::number(id) + " " + QByteArray(int(rng() % 40), 'x');
        return text + (id % 5 == 1 ? "\r\n" : "\n");
    };
    QList<QByteArray> left;
    for (int k = 0; k < 40000; ++k)
        left.append(line());
    QList<QByteArray> right = left;
    for (int edit = 0; edit < 400; ++edit) {
        const qsizetype at = qsizetype(rng() % quint32(right.size()));
        switch (edit % 3) {
        case 0:
            right[at] = line();
            break;
        case 1:
            right.insert(at, line());
            break;
        default:
            right.removeAt(at);
        }
    }
    TempDir dir;
    const QByteArray a = dir.write("a", left.join()), b = dir.write("b", right.join());

    const auto l = DiffFiles::read(a), r = DiffFiles::read(b);
    ASSERT_TRUE(l.loaded && r.loaded);
    EXPECT_EQ(l.loaded->enc, DiffFiles::Encoding::latin1);
    const auto rows = DiffEngine::computeLines(l.loaded->lines, r.loaded->lines, false, false);
    checkRows(rows, l.loaded->lines.texts(), r.loaded->lines.texts());
    QSet<QByteArray> ours;
    for (const DiffRow &row : rows) {
        if (row.kind == Kind::same)
            continue;
        if (row.leftNo)
            ours.insert("<" + QByteArray::number(*row.leftNo));
        if (row.rightNo)
            ours.insert(">" + QByteArray::number(*row.rightNo));
    }

    QProcess diff;
    diff.start(QStringLiteral("diff"),
        { QStringLiteral("--old-line-format=<%dn\n"), QStringLiteral("--new-line-format=>%dn\n"),
            QStringLiteral("--unchanged-line-format="), QString::fromUtf8(a), QString::fromUtf8(b) });
    ASSERT_TRUE(diff.waitForFinished(60000));
    EXPECT_EQ(diff.exitCode(), 1);
    QSet<QByteArray> theirs;
    for (const QByteArray &mark : diff.readAllStandardOutput().split('\n'))
        if (!mark.isEmpty())
            theirs.insert(mark);
    EXPECT_GT(theirs.size(), 400);
    EXPECT_EQ(ours, theirs);
}

// Lines compared from a file's bytes pair up exactly as their decoded texts do, with every
// option: composed and decomposed forms, the same character in UTF-8 and in a Latin-1 line, a
// byte-order mark, blanks, case, carriage returns and lines whose only difference is an end.
TEST(DiffEngine, LinesFromBytesCompareAsTheirTexts)
{
    const QList<QByteArray> pool { "caf\xc3\xa9", "cafe\xcc\x81", "caf\xe9", "CAF\xc3\x89", "caf\xc3\xa9  x", "caf\xc3\xa9 x",
        "\xef\xbb\xbfhead", "head", "a\tb", "a b", " a b ", "A B", "\xc2\xa0", "x\r", "\xcc\x81", "\xf0\x9f\x98\x80",
        "\xed\xa0\x80", "\xc0\xaf", "", "plain" };
    std::mt19937 rng(49);
    auto file = [&] {
        QByteArray out;
        const int lines = int(rng() % 60);
        for (int k = 0; k < lines; ++k)
            out += pool[qsizetype(rng() % quint32(pool.size()))] + (rng() % 4 == 0 ? "\r\n" : "\n");
        if (rng() % 2)
            out += pool[qsizetype(rng() % quint32(pool.size()))];
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        const DiffFiles::Loaded l = DiffFiles::decode(file()), r = DiffFiles::decode(file());
        const QStringList a = l.lines.texts(), b = r.lines.texts();
        for (const bool ws : { false, true })
            for (const bool ic : { false, true })
                ASSERT_EQ(DiffEngine::computeLines(l.lines, r.lines, ws, ic), DiffEngine::compute(a, b, ws, ic))
                    << round << ' ' << ws << ic;
    }
}
