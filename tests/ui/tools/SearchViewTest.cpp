// The Find Files window, driven from the key press on Qt's offscreen platform.

#include "ui/tools/SearchView.h"

#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "ui/tools/ToolWindows.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace vostrel::search_view_test {

using namespace vostrel::test;

class SearchViewTest : public ::testing::Test
{
protected:
    Kestrom &k = Kestrom::shared();
    TempDir dir;
    std::unique_ptr<QWidget> window;
    QWidget *leftTable = nullptr;

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        leftTable = new QWidget(window.get());
        auto *rightTable = new QWidget(window.get());
        window->show();
        k.registerTable(PaneSide::left, leftTable);
        k.registerTable(PaneSide::right, rightTable);
        waitUntil([this] { return !k.left().items().isEmpty() && !k.right().items().isEmpty(); });
        k.setActive(PaneSide::left);
        dir.write("a.txt", "one\nhello there\n");
        dir.write("sub/b.txt", "x\ny\nz\nhello\n");
        dir.write("c.md", "nothing");
        k.left().navigate(dir.url());
        waitUntil([this] { return k.left().currentURL() == dir.url() && !k.left().items().isEmpty(); });
    }
    void TearDown() override
    {
        for (ToolWindow *w : ToolWindows::windows())
            w->closeDirectly();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        window.reset();
    }

    SearchView *open()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F7, Qt::AltModifier);
        k.handleKey(&press, PaneSide::left);
        const auto windows = ToolWindows::windows();
        if (windows.isEmpty())
            return nullptr;
        return windows.last()->findChild<SearchView *>();
    }
    static QLineEdit *field(SearchView *v, int i) { return v->findChildren<QLineEdit *>().value(i); }
    static QCheckBox *box(SearchView *v, const char *label)
    {
        for (QCheckBox *b : v->findChildren<QCheckBox *>())
            if (b->text() == QString::fromUtf8(label))
                return b;
        return nullptr;
    }
    static QPushButton *button(SearchView *v, const char *label)
    {
        // By the title as shown, without the mark of the underlined letter.
        for (QPushButton *b : v->findChildren<QPushButton *>())
            if (QString(b->text()).remove(u'&') == QString::fromUtf8(label))
                return b;
        return nullptr;
    }
};

TEST_F(SearchViewTest, OpensOnThePanesFolderWithSharedSettings)
{
    SearchView *v = open();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->window()->windowTitle(), QStringLiteral("Find Files"));
    EXPECT_EQ(field(v, 0)->text(), QStringLiteral("*"));
    EXPECT_EQ(field(v, 1)->text(), dir.qpath());
    EXPECT_EQ(field(v, 2)->text(), QString());
    for (const char *off : {"Case sensitive", "Whole words", "Regular expression", "NOT containing"})
        EXPECT_FALSE(box(v, off)->isChecked()) << off;
    for (const char *on : {"Subfolders", "Include folders", "Skip .git, node_modules…"})
        EXPECT_TRUE(box(v, on)->isChecked()) << on;
    EXPECT_FALSE(button(v, "Copy paths")->isEnabled());
    EXPECT_FALSE(button(v, "Feed to listbox")->isEnabled());

    field(v, 0)->setText(QStringLiteral("*.txt"));
    box(v, "Whole words")->setChecked(true);
    SearchView *second = open();
    ASSERT_TRUE(second && second != v);
    EXPECT_EQ(field(second, 0)->text(), QStringLiteral("*.txt"));
    EXPECT_TRUE(box(second, "Whole words")->isChecked());
    platform::SettingsStore::shared().remove(QStringLiteral("search.mask"));
    platform::SettingsStore::shared().remove(QStringLiteral("search.words"));

    // A cleared folder field starts nothing.
    field(second, 1)->clear();
    second->run();
    EXPECT_FALSE(second->model()->searching());
    EXPECT_EQ(second->model()->status(), QString());
}

TEST_F(SearchViewTest, CopiesFeedsAndViewsTheResults)
{
    SearchView *v = open();
    ASSERT_TRUE(v);
    field(v, 0)->setText(QStringLiteral("*.txt"));
    field(v, 2)->setText(QStringLiteral("hello"));
    QTest::mouseClick(button(v, "Start search"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !v->model()->searching(); }));
    ASSERT_EQ(v->model()->results().size(), 2);

    QTest::mouseClick(button(v, "Copy paths"), Qt::LeftButton);
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains(dir.qpath() + QStringLiteral("/a.txt")));
    EXPECT_EQ(k.toast(), QStringLiteral("Copied 2 path(s)"));

    // A double-click on a hit line opens "View" at that line.
    QListView *list = v->list();
    v->window()->resize(1000, 640);
    QCoreApplication::processEvents();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    const int y = row.top() + row.height() - 4; // on the (only) hit line
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(80, y));
    ASSERT_TRUE(waitUntil([&] { return ToolWindows::windows().last()->windowTitle() == QStringLiteral("View"); }));

    // Feed to listbox fills the active pane and closes the window.
    QPointer<QWidget> findWindow = v->window();
    QTest::mouseClick(button(v, "Feed to listbox"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return k.left().feed().has_value() && !findWindow; }));
    EXPECT_EQ(k.left().feed()->size(), 2);
    EXPECT_EQ(k.toast(), QStringLiteral("2 search result(s) in the panel — go to another folder to leave"));
}

// One file found with one match says both in the singular, and an empty file's size is "0 B".
TEST_F(SearchViewTest, SaysOneInTheSingularAndAnEmptyFilesSize)
{
    dir.write("only/one.txt", "hello\n");
    dir.write("empty/empty.txt", "");
    SearchView *v = open();
    ASSERT_TRUE(v);
    field(v, 0)->setText(QStringLiteral("one.txt"));
    field(v, 1)->setText(dir.qpath() + QStringLiteral("/only"));
    field(v, 2)->setText(QStringLiteral("hello"));
    QTest::mouseClick(button(v, "Start search"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !v->model()->searching(); }));
    EXPECT_TRUE(v->model()->status().startsWith(QStringLiteral("Done — 1 found, 1 match in 1 file (")))
        << qPrintable(v->model()->status());
    const SearchResult *one = v->model()->withFacts(0);
    ASSERT_TRUE(one);
    EXPECT_EQ(SearchResultDelegate::countText(*one), QStringLiteral("1 match"));
    EXPECT_TRUE(SearchResultDelegate::factsText(*one).startsWith(QStringLiteral("6 B   "))) << qPrintable(SearchResultDelegate::factsText(*one));

    field(v, 0)->setText(QStringLiteral("empty.txt"));
    field(v, 1)->setText(dir.qpath() + QStringLiteral("/empty"));
    field(v, 2)->clear();
    QTest::mouseClick(button(v, "Start search"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !v->model()->searching() && v->model()->results().size() == 1; }));
    const SearchResult *empty = v->model()->withFacts(0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(SearchResultDelegate::countText(*empty), QString());
    EXPECT_TRUE(SearchResultDelegate::factsText(*empty).startsWith(QStringLiteral("0 B   ")))
        << qPrintable(SearchResultDelegate::factsText(*empty));
    // A size that was never read says nothing.
    SearchResult unknown;
    EXPECT_EQ(SearchResultDelegate::factsText(unknown), QString());
}

TEST_F(SearchViewTest, ShowsHitLinesAndTheShowAllLink)
{
    SearchResult r;
    r.hitCount = 950;
    for (int i = 0; i < 200; ++i)
        r.hits.append({i + 1, QStringLiteral("x"), QStringLiteral("x")});
    EXPECT_EQ(SearchResultDelegate::showAllText(r, false), QStringLiteral("Show all 200 lines (of 950 matches, first 200 lines)"));
    EXPECT_EQ(SearchResultDelegate::showAllText(r, true), QStringLiteral("Show less"));
    EXPECT_EQ(SearchResultDelegate::shownHits(r, false), 3);
    EXPECT_EQ(SearchResultDelegate::shownHits(r, true), 200);
    r.hits.resize(4);
    r.hitCount = 4;
    EXPECT_EQ(SearchResultDelegate::showAllText(r, false), QStringLiteral("Show all 4 lines"));
    QUrl remote(QStringLiteral("sftp://user:secret@host/x/a%20b.txt"));
    EXPECT_EQ(SearchView::displayPath(remote), QStringLiteral("sftp://user@host/x/a b.txt"));
}

} // namespace vostrel::search_view_test
