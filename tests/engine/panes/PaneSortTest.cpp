#include "engine/panes/PaneModel.h"
#include "engine/files/LocalVFS.h"
#include "platform/Paths.h"

#include "PaneTestSupport.h"

#include <QCollator>
#include <QMetaObject>
#include <QStringList>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

namespace {

// Big listings change in the background from this many rows for as long as it lives.
struct BackgroundFrom
{
    explicit BackgroundFrom(int rows) { PaneModel::setBackgroundFrom(rows); }
    ~BackgroundFrom() { PaneModel::setBackgroundFrom(PaneModel::kBackgroundFrom); }
};

// Runs a command and waits for the pane's next version. True when the event loop came round
// (a timer queued before the command fired) before the command's result was installed.
bool answeredMeanwhile(PaneModel &pane, const std::function<void()> &command)
{
    const int version = pane.version();
    std::optional<bool> unchanged;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { unchanged = pane.version() == version; }, Qt::QueuedConnection);
    command();
    EXPECT_TRUE(test::waitUntil([&] { return pane.version() > version && unchanged.has_value(); }, 20000));
    return unchanged.value_or(false);
}

QStringList markedNames(const PaneModel &pane)
{
    QStringList out;
    for (const FileItem &item : pane.markedItems())
        out << item.fileName();
    return out;
}

} // namespace

TEST(PaneSort, BigListingsSortAndMarkWhileTheWindowKeepsAnswering)
{
    // Names, extensions, sizes and times in different orders, so that every key reorders.
    test::TempDir dir;
    dir.mkdir("folder");
    for (int i = 0; i < 60; ++i) {
        const QByteArray name = "file" + QByteArray::number((i * 37) % 61) + (i % 3 ? ".txt" : ".md");
        const QByteArray path = dir.write(name, QByteArray((i * 13) % 17, 'x'));
        const struct timespec times[2] = { { 1000000 + (i * 29) % 53 * 60, 0 }, { 1000000 + (i * 29) % 53 * 60, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    const BackgroundFrom background(10);
    auto pane = test::paneOn(dir.url());

    for (const auto &[key, ascending] : { std::pair { SortKey::ext, true }, std::pair { SortKey::size, true },
             std::pair { SortKey::size, false }, std::pair { SortKey::date, true }, std::pair { SortKey::name, true },
             std::pair { SortKey::name, false } }) {
        const QList<FileItem> rows = pane->items();
        EXPECT_TRUE(answeredMeanwhile(*pane, [&] {
            pane->setSortKey(key);
            pane->setSortAscending(ascending);
        })) << toString(key).toStdString();
        EXPECT_EQ(test::names(pane->items()), test::names(PaneModel::sort(rows, key, ascending)))
            << toString(key).toStdString() << ascending;
    }

    // The cursor stays on its entry through a sort; the last of two sorts wins.
    pane->setCursor(7);
    const QString cursorName = pane->cursorItem()->fileName();
    const QList<FileItem> rows = pane->items();
    EXPECT_TRUE(answeredMeanwhile(*pane, [&] {
        pane->toggleSort(SortKey::size);
        pane->toggleSort(SortKey::date);
    }));
    test::settle();
    EXPECT_EQ(test::names(pane->items()), test::names(PaneModel::sort(rows, SortKey::date, true)));
    EXPECT_EQ(pane->cursorItem()->fileName(), cursorName);

    // Marking all, inverting, and inverting again with a mark of an entry that is not listed.
    QStringList all = test::names(pane->realItems());
    EXPECT_TRUE(answeredMeanwhile(*pane, [&] { pane->selectAll(); }));
    EXPECT_EQ(markedNames(*pane), all);
    EXPECT_FALSE(pane->marked().contains(".."));
    pane->toggleMark(pane->items()[3]);
    pane->setMarked(pane->marked() + QSet<QString> { "/not/listed" });
    EXPECT_TRUE(answeredMeanwhile(*pane, [&] { pane->invertMarks(); }));
    EXPECT_EQ(markedNames(*pane), QStringList { pane->items()[3].fileName() });
    EXPECT_EQ(pane->marked().size(), 1);

    // A mark changed by hand while the background marking runs wins over it.
    const int version = pane->version();
    pane->selectAll();
    pane->clearMarks();
    test::settle();
    EXPECT_TRUE(pane->marked().isEmpty());
    EXPECT_GT(pane->version(), version);
}

// A mark of every row made in the background lands although the listing is installed again
// meanwhile with the marks it had (a reload): on the rows then shown. (A change of the marks by
// hand overrules it, above.)
TEST(PaneSort, ABackgroundMarkOutlivesAReloadThatKeepsTheMarks)
{
    test::TempDir dir;
    for (int i = 0; i < 12; ++i)
        dir.write("f" + QByteArray::number(i) + ".txt", "x");
    const BackgroundFrom background(10);
    auto pane = test::paneOn(dir.url());
    const QList<FileItem> rows = pane->items();
    QList<FileItem> more = rows;
    // Made elsewhere, so that no reload of the folder's own comes in between.
    dir.write("elsewhere/late.txt", "x");
    more.append(*LocalVFS::item(dir.url("elsewhere/late.txt")));

    for (const bool invert : { false, true }) {
        SCOPED_TRACE(invert ? "invert" : "mark all");
        pane->setItems(rows);
        pane->setMarked(invert ? QSet<QString> { rows[2].id() } : QSet<QString> {});
        {
            test::HeldPool hold;
            if (invert)
                pane->invertMarks();
            else
                pane->selectAll();
            // What a reload installs: the rows again (one more), the marks they keep.
            pane->setItems(more);
            pane->setMarked(pane->marked());
        }
        test::settle();
        QStringList expected = test::names(more);
        expected.removeAll("..");
        if (invert)
            expected.removeAll(rows[2].fileName());
        expected.sort();
        QStringList got = markedNames(*pane);
        got.sort();
        EXPECT_EQ(got, expected);
    }
}
