// The pane view around the table: drive bar, path bar, tabs, banner, capsule, lines, frame.

#include "PaneViewFixture.h"

#include "ui/common/SymbolIcon.h"
#include "engine/files/Fmt.h"
#include "engine/files/Theme.h"
#include "platform/CloudProvider.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace vostrel::test {
namespace {

TEST(PaneViewPath, SuffixesRemoteMarkerAndTooltip)
{
    const QUrl root = platform::localURL(QByteArray("/"));
    const QUrl home = platform::localURL(QByteArray("/home/a"));
    const QUrl arc(QStringLiteral("arc://a1/inner"));
    const QUrl remote(QStringLiteral("sftp://u@host.example/srv"));
    EXPECT_EQ(PaneView::filterSuffix(root, QStringLiteral("/")), QStringLiteral("*.*"));
    EXPECT_EQ(PaneView::filterSuffix(home, QStringLiteral("/home/a")), QStringLiteral("/*.*"));
    EXPECT_EQ(PaneView::filterSuffix(arc, QStringLiteral("/x.zip/")), QStringLiteral("*.*"));
    EXPECT_EQ(PaneView::filterSuffix(arc, QStringLiteral("/x.zip/inner")), QStringLiteral("/*.*"));
    EXPECT_EQ(PaneView::filterSuffix(remote, QStringLiteral("sftp://u@host.example/srv")), QString());
    EXPECT_FALSE(PaneView::isRemote(home));
    EXPECT_FALSE(PaneView::isRemote(arc));
    EXPECT_TRUE(PaneView::isRemote(remote));
    EXPECT_TRUE(PaneView::isRemote(QUrl(QStringLiteral("/no/scheme"))));
    EXPECT_EQ(PaneView::disconnectTip(remote), QStringLiteral("Disconnect from host.example"));
    EXPECT_EQ(PaneView::disconnectTip(QUrl(QStringLiteral("sftp:///x"))), QStringLiteral("Disconnect from server"));
}

class PaneViewPartsTest : public PaneViewTest
{
protected:
    template <typename T> T *part(PaneView *view, const char *name)
    {
        return view->findChild<T *>(QString::fromLatin1(name));
    }
    QList<QWidget *> chips(PaneView *view) { return view->findChildren<QWidget *>(QStringLiteral("tabChip")); }
    static bool hasChild(QWidget *w, const QString &name) { return w->findChild<QWidget *>(name) != nullptr; }
};

TEST_F(PaneViewPartsTest, PathBarEditsAndGoesOrGivesUp)
{
    dir.mkdir("sub");
    show(L(), dir.url());
    auto *label = part<QLabel>(left, "pathLabel");
    auto *field = part<QLineEdit>(left, "pathField");
    EXPECT_EQ(label->text(), L().displayPath() + QStringLiteral("/*.*"));

    k.setActive(PaneSide::right);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(k.activeSide(), PaneSide::left);
    EXPECT_TRUE(L().editingPath());
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), L().displayPath());

    // Escape drops the typed text; the next edit starts from the current path again.
    field->setText(QStringLiteral("/somewhere/else"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(L().editingPath());
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(L().currentURL(), dir.url());
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(field->text(), L().displayPath());

    // Return with a folder that does not exist leaves the pane where it was.
    field->clear();
    QTest::keyClicks(field, dir.qpath() + QStringLiteral("/missing"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(L().editingPath());
    QCoreApplication::processEvents();
    EXPECT_EQ(L().currentURL(), dir.url());

    // Return with a folder goes there.
    QTest::mouseClick(label, Qt::LeftButton);
    field->clear();
    QTest::keyClicks(field, dir.qpath() + QStringLiteral("/sub"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == dir.url("sub") && !L().loading(); }));
    EXPECT_TRUE(waitUntil([&] { return table(left)->hasFocus(); }));
}

TEST_F(PaneViewPartsTest, RemoteLocationsShowTheMarkerAndNoSuffix)
{
    show(R(), dir.url());
    auto *disconnect = part<QToolButton>(right, "disconnectButton");
    EXPECT_FALSE(disconnect->isVisible());
    const QUrl remote(QStringLiteral("sftp://u@host.example/srv"));
    FolderTab tab = FolderTab::make(remote);
    R().assignTabs({ tab });
    R().setItems({});
    EXPECT_TRUE(disconnect->isVisible());
    EXPECT_EQ(disconnect->toolTip(), QStringLiteral("Disconnect from host.example"));
    EXPECT_FALSE(part<QLabel>(right, "pathLabel")->text().endsWith(QStringLiteral("*.*")));
}

TEST_F(PaneViewPartsTest, TabChipsCloseButtonsLocksAndActivation)
{
    show(L(), dir.url());
    show(R(), dir.url());
    while (L().tabs().size() > 1)
        L().closeTab(1);
    if (L().tabs().first().locked)
        L().toggleLock(0);
    ASSERT_EQ(chips(left).size(), 1);
    EXPECT_FALSE(hasChild(chips(left).first(), QStringLiteral("closeTabButton")));

    QTest::mouseClick(part<QToolButton>(left, "addTabButton"), Qt::LeftButton);
    ASSERT_EQ(L().tabs().size(), 2);
    EXPECT_EQ(L().activeTab(), 1);
    ASSERT_EQ(chips(left).size(), 2);
    for (QWidget *chip : chips(left))
        EXPECT_TRUE(hasChild(chip, QStringLiteral("closeTabButton")));
    const auto titleFont
        = [&](int i) { return chips(left).at(i)->findChild<QLabel *>(QStringLiteral("tabTitle"))->font(); };
    EXPECT_GT(titleFont(1).weight(), titleFont(0).weight());

    L().toggleLock(0);
    QWidget *locked = chips(left).at(0);
    EXPECT_TRUE(hasChild(locked, QStringLiteral("symbol:lock.fill")));
    EXPECT_FALSE(hasChild(locked, QStringLiteral("closeTabButton")));
    L().toggleLock(0);

    // A chip of the inactive pane makes that pane active, selects the tab and focuses its table.
    k.setActive(PaneSide::right);
    QTest::mouseClick(chips(left).at(0), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(k.activeSide(), PaneSide::left);
    EXPECT_EQ(L().activeTab(), 0);
    EXPECT_TRUE(waitUntil([&] { return table(left)->hasFocus(); }));

    // Closing through the chip's button.
    auto *close = chips(left).at(1)->findChild<QToolButton *>(QStringLiteral("closeTabButton"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(L().tabs().size(), 1);
}

TEST_F(PaneViewPartsTest, BannerSearchBarInfoAndStatusLines)
{
    dir.mkdir("sub");
    dir.write("f.bin", QByteArray(2048, 'x'));
    show(L(), dir.url());

    // The error banner comes with the message and goes with its close button, nothing else.
    auto *banner = part<QWidget>(left, "errorBanner");
    EXPECT_FALSE(banner->isVisible());
    L().setErrorMessage(QStringLiteral("/x: Permission denied"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(part<QLabel>(left, "errorText")->text(), QStringLiteral("/x: Permission denied"));
    const int version = L().version();
    const auto items = L().items();
    QTest::mouseClick(part<QToolButton>(left, "dismissErrorButton"), Qt::LeftButton);
    EXPECT_FALSE(L().errorMessage());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(L().version(), version);
    EXPECT_EQ(L().items(), items);

    // The quick-search bar shows the text and the thin cursor bar, also for empty text.
    auto *search = part<QWidget>(left, "quickSearchBar");
    EXPECT_FALSE(search->isVisible());
    L().setQuickSearch(QString());
    EXPECT_TRUE(search->isVisible());
    EXPECT_EQ(part<QLabel>(left, "quickSearchText")->text(), QStringLiteral("\u258F"));
    L().setQuickSearch(QStringLiteral("ab"));
    EXPECT_EQ(part<QLabel>(left, "quickSearchText")->text(), QStringLiteral("ab\u258F"));
    L().setQuickSearch(std::nullopt);
    EXPECT_FALSE(search->isVisible());

    // The info line: nothing for the parent entry, "<DIR>" for a folder, bytes for a file.
    auto *name = part<QLabel>(left, "infoName");
    auto *size = part<QLabel>(left, "infoSize");
    L().setCursorID(QStringLiteral(".."));
    EXPECT_EQ(name->text(), QString());
    EXPECT_FALSE(size->isVisible());
    L().setCursorID(id("sub"));
    EXPECT_EQ(name->text(), QStringLiteral("sub"));
    EXPECT_EQ(size->text(), QStringLiteral("<DIR>"));
    L().setCursorID(id("f.bin"));
    EXPECT_EQ(size->text(), Fmt::bytes(2048));
    EXPECT_EQ(part<QLabel>(left, "infoAttr")->text(), L().items().at(row(L(), "f.bin")).attr());

    // The status line counts files and folders, marked against all.
    L().setMarked({ id("f.bin") });
    EXPECT_EQ(
        part<QLabel>(left, "statusText")->text(), QStringLiteral("2,0 KB / 2,0 KB in 1 / 1 file(s), 0 / 1 dir(s)"));
}

// What a listing changes in the tab bar and the status line is in place, laid out and shown, as
// soon as the pane has it: nothing waits for a later pass of the event loop to get its room.
TEST_F(PaneViewPartsTest, ChipsAndStatusShowWholeAsSoonAsTheListingIsThere)
{
    for (int i = 0; i < 24; ++i)
        dir.mkdir(QByteArray("folder-") + QByteArray::number(i));
    dir.write("notes.txt", QByteArray(3300, 'n'));
    const QUrl url = dir.url();
    L().navigate(url);
    ASSERT_TRUE(waitUntil([&] { return !L().loading() && L().currentURL() == url; }, 10000));

    ASSERT_EQ(chips(left).size(), L().tabs().size());
    for (QWidget *chip : chips(left)) {
        EXPECT_TRUE(chip->isVisible());
        auto *title = chip->findChild<QLabel *>(QStringLiteral("tabTitle"));
        ASSERT_TRUE(title);
        EXPECT_FALSE(title->text().isEmpty());
        EXPECT_TRUE(title->isVisible());
        EXPECT_GE(title->contentsRect().width(), title->fontMetrics().horizontalAdvance(title->text()))
            << qPrintable(title->text());
        // Clear of the add button that follows.
        EXPECT_LE(chip->geometry().right(), part<QToolButton>(left, "addTabButton")->geometry().left());
    }

    auto *status = part<QLabel>(left, "statusText");
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("0 / 24 dir(s)"))) << qPrintable(status->text());
    EXPECT_GE(status->contentsRect().width(), status->fontMetrics().horizontalAdvance(status->text()))
        << qPrintable(status->text());

    // The location status arrives later, on its own, and gets its room as it comes.
    ASSERT_TRUE(waitUntil([&] { return !L().freeSpace().isEmpty(); }));
    auto *free = part<QLabel>(left, "freeSpace");
    EXPECT_EQ(free->text(), L().freeSpace());
    EXPECT_GE(free->contentsRect().width(), free->fontMetrics().horizontalAdvance(free->text()))
        << qPrintable(free->text());
}

// The panes are the first window parts made in this process: their bars find the desktop's
// icons all the same, rather than falling back to glyphs until something else looked them up.
TEST_F(PaneViewPartsTest, TheDriveBarHasThemeIconsFromTheStart)
{
    auto *root = part<QPushButton>(left, "rootButton");
    symbolIcon(QStringLiteral("gearshape")); // now the themes are known for certain
    ASSERT_TRUE(QIcon::hasThemeIcon(QStringLiteral("drive-harddisk"))); // Adwaita is installed
    EXPECT_FALSE(root->icon().isNull());
    EXPECT_EQ(root->text(), QStringLiteral("/"));
}

TEST_F(PaneViewPartsTest, LoadingCapsuleAndActiveFrame)
{
    show(L(), dir.url());
    auto *capsule = part<QWidget>(left, "loadingCapsule");
    L().setLoadingText(QStringLiteral("Loading\u2026"));
    L().setLoading(true);
    EXPECT_TRUE(capsule->isVisible());
    EXPECT_EQ(part<QLabel>(left, "loadingText")->text(), QStringLiteral("Loading\u2026"));
    EXPECT_TRUE(capsule->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(capsule->y(), 30);
    L().setLoading(false);
    EXPECT_FALSE(capsule->isVisible());

    // The frame: the active pane's edge is drawn in the active path colour.
    k.setActive(PaneSide::left);
    QCoreApplication::processEvents();
    const Theme &t = Theme::classic();
    const auto corner = [](PaneView *view) {
        const QImage shot = view->grab().toImage();
        return QColor(shot.pixel(0, shot.height() / 2));
    };
    EXPECT_EQ(corner(left), t.pathActiveBg);
    EXPECT_NE(corner(right), t.pathActiveBg);
}

class FiveVolumes : public PaneVolumes
{
public:
    QList<QUrl> urls() const override
    {
        QList<QUrl> list { platform::localURL(QByteArray("/")) };
        for (const char *name : { "/media/u/One", "/media/u/Two", "/media/u/Three", "/media/u/Four" })
            list << platform::localURL(QByteArray(name));
        return list;
    }
};

TEST_F(PaneViewPartsTest, OnlyTheFirstThreeVolumesGetButtons)
{
    FiveVolumes volumes;
    PaneView view(PaneSide::left, k, nullptr, &volumes);
    QStringList titles;
    for (QPushButton *button : view.findChildren<QPushButton *>(QStringLiteral("volumeButton")))
        titles << button->text();
    ASSERT_EQ(titles.size(), 3);
    EXPECT_TRUE(titles.at(0).endsWith(QStringLiteral("One")));
    EXPECT_TRUE(titles.at(2).endsWith(QStringLiteral("Three")));

    // No volume source: only "/" and "~".
    EXPECT_TRUE(left->findChildren<QPushButton *>(QStringLiteral("volumeButton")).isEmpty());
    EXPECT_TRUE(left->findChild<QPushButton *>(QStringLiteral("rootButton")));
    EXPECT_TRUE(left->findChild<QPushButton *>(QStringLiteral("homeButton")));
}

// A cloud drive whose folder may or may not exist yet.
class CloudDrive : public platform::CloudProvider
{
public:
    explicit CloudDrive(QByteArray root)
        : m_root(std::move(root))
    { }
    std::optional<QByteArray> driveRoot() const override { return m_root; }
    bool isCloudPath(const QByteArray &) const override { return false; }
    int startDownloading(const QByteArray &) override { return 0; }
    int evict(const QByteArray &) override { return 0; }
    std::optional<QUrl> accessSettingsURL() const override { return std::nullopt; }

private:
    QByteArray m_root;
};

TEST_F(PaneViewPartsTest, TheICloudButtonShowsWhileTheDriveFolderExists)
{
    // This system has no cloud drive: no button.
    const auto button = [&] { return left->findChild<QPushButton *>(QStringLiteral("iCloudButton")); };
    ASSERT_TRUE(button());
    EXPECT_FALSE(button()->isVisible());

    dir.mkdir("here");
    show(L(), dir.url());
    platform::CloudProvider::setCurrent(std::make_unique<CloudDrive>(platform::nativePath(dir.url("drive"))));
    show(L(), dir.url("here"));
    EXPECT_FALSE(button()->isVisible()) << "the folder does not exist yet";

    dir.mkdir("drive");
    show(L(), dir.url());
    EXPECT_TRUE(button()->isVisible());
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !L().loading() && L().currentURL() == dir.url("drive"); }, 10000));
    platform::CloudProvider::setCurrent(nullptr);
}

} // namespace
} // namespace vostrel::test
