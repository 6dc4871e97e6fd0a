#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include "PaneTestSupport.h"

#include <QCollator>
#include <QStringList>
#include <gtest/gtest.h>

using namespace vostrel;

namespace {

FileItem entry(const QString &name, bool dir = false, qint64 size = 0, qint64 secs = 0,
    std::optional<qint64> calculated = std::nullopt)
{
    FileItem item(platform::localURL(QByteArray("/t/") + name.toUtf8()), name, size,
        QDateTime::fromSecsSinceEpoch(secs, Qt::UTC), dir, false, false, QString(), 1);
    item.setCalculatedSize(calculated);
    return item;
}

FileItem parentRow()
{
    return FileItem(platform::localURL(QByteArray("/")), "..", 0, {}, true, true, false, QString(), 1);
}

using test::names;

} // namespace

TEST(PaneSort, ParentRowAndFoldersLeadInBothDirections)
{
    const QList<FileItem> input { entry("file10"), entry("b", true), entry("File2"), parentRow(), entry("a", true),
        entry("file1") };
    EXPECT_EQ(names(PaneModel::sort(input, SortKey::name, true)),
        (QStringList { "..", "a", "b", "file1", "File2", "file10" }));
    EXPECT_EQ(names(PaneModel::sort(input, SortKey::name, false)),
        (QStringList { "..", "b", "a", "file10", "File2", "file1" }));
}

TEST(PaneSort, KeysAndTieBreaks)
{
    struct Case
    {
        const char *what;
        QList<FileItem> input;
        SortKey key;
        bool ascending;
        QStringList expected;
    } cases[] = {
        { "ext: no extension first, then base name",
            { entry("b.txt"), entry("Makefile"), entry("a.TXT"), entry("c.md"), entry("README") }, SortKey::ext, true,
            { "Makefile", "README", "c.md", "a.TXT", "b.txt" } },
        { "size: folders without a size count 0 and tie by name; equal sizes by name descending",
            { entry("x", false, 10), entry("d2", true), entry("y", false, 10), entry("d1", true, 0, 0, 50),
                entry("z", false, 99), parentRow(), entry("d3", true) },
            SortKey::size, false, { "..", "d1", "d3", "d2", "z", "y", "x" } },
        { "date ascending, equal times by name",
            { entry("new", false, 0, 300), entry("b", false, 0, 100), entry("a", false, 0, 100) }, SortKey::date, true,
            { "a", "b", "new" } },
        { "equal names keep their input order (stable)", { entry("Same", false, 1), entry("same", false, 2) },
            SortKey::name, true, { "Same", "same" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(names(PaneModel::sort(c.input, c.key, c.ascending)), c.expected) << c.what;
}

TEST(PaneSort, LargeListsComeOutInStableNaturalOrder)
{
    // Big enough for keys and sorting to be shared out between threads; many names collate
    // equal (they differ in case only), and the size records the input position.
    QList<FileItem> input;
    for (int i = 0; i < 30000; ++i) {
        const int number = (i * 7919) % 1000;
        input.append(entry(QStringLiteral("%1eport %2.txt").arg(i % 3 ? "R" : "r").arg(number), false, i));
    }
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto bySize = [](const FileItem &item) { return item.size(); };
    auto check = [&](const QList<FileItem> &out, auto position) {
        ASSERT_EQ(out.size(), input.size());
        for (qsizetype i = 1; i < out.size(); ++i) {
            const int order = collator.compare(out[i - 1].fileName(), out[i].fileName());
            ASSERT_LE(order, 0) << i;
            if (order == 0) {
                ASSERT_LT(position(out[i - 1]), position(out[i])) << i;
            }
        }
        EXPECT_EQ(out.first().fileName().mid(1), "eport 0.txt");
        EXPECT_EQ(out.last().fileName().mid(1), "eport 999.txt");
    };
    // A list shared with its owner is copied from; one of its own is reordered in place.
    check(PaneModel::sort(input, SortKey::name, true), bySize);
    QList<FileItem> own = input;
    own.detach();
    check(PaneModel::sort(std::move(own), SortKey::name, true), bySize);

    // Equal dates, and equal sizes, leave one run of every row to be put in name order.
    check(PaneModel::sort(input, SortKey::date, true), bySize);
    QList<FileItem> sameSize;
    for (FileItem item : std::as_const(input)) {
        item.setModDate(QDateTime::fromSecsSinceEpoch(item.size(), Qt::UTC));
        item.setSize(5);
        sameSize.append(item);
    }
    check(PaneModel::sort(sameSize, SortKey::size, true),
        [](const FileItem &item) { return item.modDate().toSecsSinceEpoch(); });
}
