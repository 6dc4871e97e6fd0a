/*
 * Checks how a TabSet turns into JSON and path text and back, and how a TabSetStore keeps a list
 * of sets in the settings and moves them from and to two live panes. The settings store is shared
 * by the whole process, so a test can plant raw JSON there before it builds a TabSetStore, and can
 * build a second one to see what was really saved. Tests that change panes call settle() before
 * they look at the tabs or save them again, so that loads under way have come back.
 */
#include "engine/panes/TabSet.h"
#include "PaneTestSupport.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/WorkPool.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <memory>

using namespace vostrel;
using vostrel::test::TempDir;

namespace {

platform::SettingsStore &store()
{
    return platform::SettingsStore::shared();
}

// Reads the raw text past TabSetStore, so a test sees what was written and not what a store holds
// in memory. A missing value reads as an empty string.
QString stored()
{
    return store().stringValue(QLatin1String(TabSetStore::kKey)).value_or(QString());
}

// With withRightLocked false the object lacks one of the eight required keys, which makes it a
// damaged set that TabSet::fromJson() refuses.
QJsonObject setObject(const QString &name, const QStringList &left = { "/tmp" }, bool withRightLocked = true)
{
    // The lock list is sized from the folder list, one entry for each folder, so any number of
    // left folders gives a matching set.
    QJsonObject o = TabSet { QUuid::createUuid(), name, left, { "/" }, 0, 0, QList<bool>(left.size(), false),
        { false } }.toJson();
    if (!withRightLocked)
        o.remove(QStringLiteral("rightLocked"));
    return o;
}

// Replaces the whole stored list without going through a TabSetStore, so it has to run before the
// store under test is built.
void storeSets(const QJsonArray &sets)
{
    store().setString(QLatin1String(TabSetStore::kKey), QString::fromUtf8(QJsonDocument(sets).toJson()));
}

QStringList names(const TabSetStore &s)
{
    QStringList out;
    for (const TabSet &set : s.sets())
        out << set.name;
    return out;
}

// A pane on these folders, its first listing in place.
std::unique_ptr<PaneModel> pane(PaneSide side, const QList<QUrl> &urls)
{
    auto p = std::make_unique<PaneModel>(side, urls);
    // A version above 0 means that a first listing was installed; without this wait a test could
    // act on a pane that is still loading.
    EXPECT_TRUE(test::waitUntil([&] { return p->version() > 0 && !p->loading(); }, 20000));
    return p;
}

QList<QUrl> tabURLs(const PaneModel &p)
{
    QList<QUrl> out;
    for (const FolderTab &tab : p.tabs())
        out << tab.url;
    return out;
}

QList<bool> tabLocks(const PaneModel &p)
{
    QList<bool> out;
    for (const FolderTab &tab : p.tabs())
        out << tab.locked;
    return out;
}

} // namespace

TEST(TabSet, JsonHasTheEightKeysAndAnUpperCaseId)
{
    const TabSet set { QUuid::createUuid(), "work", { "/a", "/b" }, { "/c" }, 1, 0, { true, false }, { false } };
    const QJsonObject o = set.toJson();
    EXPECT_EQ(o.keys().size(), 8);
    const QString id = o.value("id").toString();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(TabSet::fromJson(o), set);

    // An unknown key is ignored, while the loop below shows that leaving out a single known key
    // makes the whole set unreadable.
    QJsonObject extra = o;
    extra.insert("colour", "blue");
    EXPECT_EQ(TabSet::fromJson(extra), set);
    for (const char *key :
        { "id", "name", "left", "right", "leftActive", "rightActive", "leftLocked", "rightLocked" }) {
        QJsonObject missing = o;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(TabSet::fromJson(missing)) << key;
    }
    // Each value is wrong in its own way: text that is no UUID, a number for a name, a bare string
    // for a list, a fraction for a position and a number among the locks.
    const std::pair<const char *, QJsonValue> wrongKinds[] = { { "id", "not-a-uuid" }, { "name", 3 }, { "left", "/a" },
        { "leftActive", 1.5 }, { "leftLocked", QJsonArray { 1 } } };
    for (const auto &[key, value] : wrongKinds) {
        QJsonObject bad = o;
        bad.insert(QLatin1String(key), value);
        EXPECT_FALSE(TabSet::fromJson(bad)) << key;
    }
}

TEST(TabSet, FolderTextKeepsEveryByteOfAPath)
{
    const QUrl plain = platform::localURL(QByteArray("/tmp/My Folder"));
    EXPECT_EQ(TabSet::pathText(plain), "/tmp/My Folder");
    EXPECT_EQ(TabSet::folderURL("/tmp/My Folder"), plain);
    // The byte 0xff never occurs in valid UTF-8, so the path can't pass through a QString as it
    // is; the text form has to carry that byte in a way folderURL() can undo.
    const QUrl odd = platform::localURL(QByteArray("/tmp/bad\xff"));
    EXPECT_EQ(platform::nativePath(TabSet::folderURL(TabSet::pathText(odd))), QByteArray("/tmp/bad\xff"));

    // Also a path that begins with "//", which QUrl gives no text for.
    for (const QByteArray &path : { QByteArray("//x\xff"), QByteArray("///\xfe%/y"), QByteArray("//") }) {
        const QString text = TabSet::pathText(platform::localURL(path));
        EXPECT_FALSE(text.isEmpty()) << path.toHex().constData();
        EXPECT_EQ(platform::nativePath(TabSet::folderURL(text)), path) << text.toStdString();
    }
    // The text earlier versions stored still reads.
    EXPECT_EQ(platform::nativePath(TabSet::folderURL("file:///tmp/bad%FF")), QByteArray("/tmp/bad\xff"));
}

TEST(TabSet, FolderTextsOfAnyBytesRead)
{
    // Every stored text gives a local folder URL, whatever bytes it holds.
    const QList<QByteArray> texts = { "file:////x%FF", "file:///tmp/a%20b", "/tmp/My Folder", "file:/x" };
    vostrel::test::fuzzInputs(texts, 3000, 15, [](const QByteArray &text) {
        const QUrl url = TabSet::folderURL(QString::fromUtf8(text));
        // An empty URL is accepted as well; what must not come out is a URL with another scheme,
        // which would make a stored folder remote.
        EXPECT_TRUE(url.isEmpty() || url.scheme() == QLatin1String("file")) << text.constData();
    });
}

TEST(TabSetStore, OneDamagedSetCostsOnlyItself)
{
    storeSets({ setObject("a"), setObject("broken", { "/x" }, false), setObject("c") });
    TabSetStore s;
    EXPECT_EQ(names(s), QStringList({ "a", "c" }));
    // Nothing is written until a change; then the readable sets are kept.
    EXPECT_TRUE(stored().contains("broken"));
    // The random id matches no set, so this removes nothing and serves only to trigger a save.
    s.remove(QUuid::createUuid());
    TabSetStore reread;
    EXPECT_EQ(names(reread), QStringList({ "a", "c" }));
    // The damaged set itself was put aside by that save, not thrown away.
    const QJsonArray aside = QJsonDocument::fromJson(
        store().stringValue(QLatin1String(TabSetStore::kUnreadableKey)).value_or(QString()).toUtf8())
                                 .array();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(aside.first().toObject().value("name").toString(), "broken");
}

TEST(TabSetStore, UnreadableValueGivesNoSetsAndStaysUntilTheNextSave)
{
    // Three ways to be unreadable: text that is not JSON, JSON whose top level is an object, and
    // an array whose entries are not objects.
    for (const QString &value : { QStringLiteral("{not json"), QStringLiteral("{\"a\":1}"), QStringLiteral("[1,2]") }) {
        store().setString(QLatin1String(TabSetStore::kKey), value);
        TabSetStore s;
        EXPECT_TRUE(s.sets().isEmpty()) << qPrintable(value);
        EXPECT_EQ(stored(), value);
    }
    // The first save writes the new list and keeps the value it could not read.
    TabSetStore s;
    // The settings still hold "[1,2]", the last value of the loop, so that is what this save has
    // to put aside.
    s.remove(QUuid::createUuid());
    EXPECT_EQ(stored(), "[]");
    EXPECT_EQ(store().stringValue(QLatin1String(TabSetStore::kUnreadableKey)), "[1,2]");
}

TEST(TabSetStore, SavingSnapshotsLocalTabsAndReplacesByExactName)
{
    TempDir dir;
    dir.mkdir("one");
    dir.mkdir("two");
    auto left = pane(PaneSide::left, { dir.url("one"), dir.url("two") });
    auto right = pane(PaneSide::right, { dir.url("two") });
    left->toggleLock(1);
    left->selectTab(1);
    test::settle();

    TabSetStore s;
    s.saveCurrent("work", *left, *right);
    // A count of one requires that the list held no other set when the store was built.
    ASSERT_EQ(s.sets().size(), 1);
    const TabSet first = s.sets().first();
    EXPECT_EQ(first.left, QStringList({ dir.qpath() + "/one", dir.qpath() + "/two" }));
    EXPECT_EQ(first.leftLocked, QList<bool>({ false, true }));
    EXPECT_EQ(first.leftActive, 1);
    EXPECT_EQ(first.right, QStringList({ dir.qpath() + "/two" }));

    s.saveCurrent("other", *left, *right);
    // Names are compared with their case, so "Work" does not replace "work" but becomes a third
    // set.
    s.saveCurrent("Work", *left, *right);
    right->addTab(dir.url("one"));
    test::settle();
    s.saveCurrent("work", *left, *right);
    EXPECT_EQ(names(s), QStringList({ "work", "other", "Work" }));
    // The replacement keeps the first place in the list but gets a new id, so an id noted before
    // the save no longer finds the set.
    EXPECT_NE(s.sets().first().id, first.id);
    EXPECT_EQ(s.sets().first().right.size(), 2);
    EXPECT_EQ(names(TabSetStore()), names(s));
}

TEST(TabSetStore, RemoteTabsAreLeftOutAndAnActiveRemoteTabCountsAsZero)
{
    TempDir dir;
    dir.mkdir("one");
    auto left = pane(PaneSide::left, { dir.url("one") });
    auto right = pane(PaneSide::right, { dir.url("one") });
    FolderTab remote = FolderTab::make(QUrl("sftp://user@host/srv"));
    FolderTab local = left->tabs().first();
    local.locked = true;
    // The remote tab comes first, so once it is left out the local folder moves from position 1 to
    // 0 and has to bring its own lock along.
    left->assignTabs({ remote, local }); // the active tab (0) is now the remote one

    TabSetStore s;
    s.saveCurrent("mixed", *left, *right);
    const TabSet set = s.sets().first();
    EXPECT_EQ(set.left, QStringList({ dir.qpath() + "/one" }));
    EXPECT_EQ(set.leftLocked, QList<bool>({ true }));
    EXPECT_EQ(set.leftActive, 0);
}

TEST(TabSetStore, LoadingGivesThePanesTheFoldersThatStillExist)
{
    TempDir dir;
    for (const char *name : { "a", "b", "c", "r" })
        dir.mkdir(name);
    auto left = pane(PaneSide::left, { dir.url("r") });
    auto right = pane(PaneSide::right, { dir.url("r") });
    const QString d = dir.qpath();
    TabSetStore s;

    // All there: three tabs, the third active, each with its lock.
    s.load({ QUuid::createUuid(), "x", { d + "/a", d + "/b", d + "/c" }, { d + "/a" }, 2, 0, { true, false, true },
               { false } },
        *left, *right);
    test::settle();
    EXPECT_EQ(tabURLs(*left), QList<QUrl>({ dir.url("a"), dir.url("b"), dir.url("c") }));
    EXPECT_EQ(tabLocks(*left), QList<bool>({ true, false, true }));
    EXPECT_EQ(left->activeTab(), 2);
    EXPECT_EQ(tabURLs(*right), QList<QUrl>({ dir.url("a") }));

    // A gone folder takes its lock with it; the active position follows its folder.
    s.load({ QUuid::createUuid(), "y", { d + "/gone", d + "/b", d + "/c" }, {}, 2, 0, { true, false, true }, {} },
        *left, *right);
    test::settle();
    // With the first folder gone, c moves from position 2 to 1, and the locks true, false, true
    // shrink to false, true. Keeping the old position 2 would point past the end of the two tabs
    // left.
    EXPECT_EQ(tabURLs(*left), QList<QUrl>({ dir.url("b"), dir.url("c") }));
    EXPECT_EQ(tabLocks(*left), QList<bool>({ false, true }));
    EXPECT_EQ(left->activeTab(), 1);
    EXPECT_EQ(tabURLs(*right), QList<QUrl>({ dir.url("a") })) << "a side with no folders keeps its tabs";

    // Only the right side has folders left.
    s.load({ QUuid::createUuid(), "z", { d + "/gone" }, { d + "/b", d + "/c" }, 0, 1, { false }, { false, false } },
        *left, *right);
    test::settle();
    // The left side's only folder is gone, so it counts as a side without folders and keeps the
    // tabs of the load before.
    EXPECT_EQ(tabURLs(*left), QList<QUrl>({ dir.url("b"), dir.url("c") }));
    EXPECT_EQ(tabURLs(*right), QList<QUrl>({ dir.url("b"), dir.url("c") }));
    EXPECT_EQ(right->activeTab(), 1);
}

TEST(TabSetStore, DeletingRemovesEverySetWithTheIdAndSavesAtOnce)
{
    storeSets({ setObject("a"), setObject("b") });
    TabSetStore loaded;
    // setObject() gives each set a random id, so the id has to be read back from the loaded list.
    const QUuid id = loaded.sets().first().id;
    loaded.remove(id);
    EXPECT_EQ(names(loaded), QStringList({ "b" }));
    EXPECT_EQ(names(TabSetStore()), QStringList({ "b" }));
    // Ids are stored in upper case while QUuid::toString() gives lower case; without toUpper() the
    // text would never be found and the check would pass even if the set were still there.
    EXPECT_FALSE(stored().contains(id.toString(QUuid::WithoutBraces).toUpper()));
}
