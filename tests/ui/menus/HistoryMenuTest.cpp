// The history menu: the folders left, oldest first, each kept character for character.

#include "PlacesSupport.h"

using namespace vostrel;
using namespace vostrel::test;

class HistoryMenu : public KestromWindowTest
{
};

TEST_F(HistoryMenu, HistoryMenuListsTheFoldersLeftOldestFirst)
{
    standardFixture();
    L().addTab(dir.url());
    ASSERT_TRUE(waitUntil([&] { return !L().loading(); }));
    k.showHistoryMenu(PaneSide::left);
    QMenu *menu = openMenu("historyMenu");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(menu), QStringList { "No history [off]" });
    menu->close();

    // 40 moves between two folders: the last 30 folders left, oldest first.
    for (int i = 0; i < 40; ++i)
        show(L(), i % 2 ? dir.url() : dir.url("sub"));
    k.showHistoryMenu(PaneSide::left);
    menu = openMenu("historyMenu");
    ASSERT_TRUE(menu);
    const QStringList texts = menuTexts(menu);
    ASSERT_EQ(texts.size(), 30);
    EXPECT_EQ(texts.first(), dir.qpath());
    EXPECT_EQ(texts.last(), dir.qpath() + "/sub");
    // Choosing one is a navigation like any other: the folder left joins the history.
    menu->actions().last()->trigger();
    ASSERT_TRUE(waitUntil([&] { return L().currentURL() == dir.url("sub") && !L().loading(); }));
    EXPECT_EQ(L().tabs().at(L().activeTab()).back.last(), dir.url());
}

TEST_F(HistoryMenu, RemoteHistoryEntriesKeepEveryCharacter)
{
    const QUrl odd = SSHTarget { std::nullopt, QStringLiteral("h"), std::nullopt }.url("/a#b%c?d");
    FolderTab tab = FolderTab::make(dir.url());
    tab.back = { odd };
    tab.locked = true; // the location chosen opens in a new tab, where it can be read
    L().assignTabs({ tab });
    k.showHistoryMenu(PaneSide::left);
    QMenu *menu = openMenu("historyMenu");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(menu), QStringList { "sftp://h/a#b%c?d" });
    menu->actions().first()->trigger();
    EXPECT_EQ(L().currentURL(), odd);
}
