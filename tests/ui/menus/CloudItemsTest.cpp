// Cloud items over a provider that behaves like one, and over this system's, which has none.

#include "tests/ui/common/KestromWindowSupport.h"

#include "ui/menus/Menus.h"

#include "ui/menus/ClosureMenu.h"
#include "platform/CloudProvider.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Each request is recorded before its result is chosen, so a refused path still counts in
// downloads or evictions.
class FakeProvider : public platform::CloudProvider
{
public:
    // Handed out even while it is empty, so this provider always reports a drive. SetUp fills it
    // in before the provider goes live.
    QByteArray root;
    QList<QByteArray> downloads, evictions;
    // Compared with the end of the path, not with the whole name: "a" refuses ".../a" but would
    // refuse ".../data" too.
    QList<QByteArray> refuse; // names whose requests fail

    std::optional<QByteArray> driveRoot() const override { return root; }
    bool isCloudPath(const QByteArray &path) const override
    {
        // Only the text of the path counts, so the tests can use files that do not exist on disk.
        return path.contains("/Library/Mobile Documents/") || path.contains("/Library/CloudStorage/");
    }
    int startDownloading(const QByteArray &path) override
    {
        downloads.append(path);
        return refused(path) ? EPERM : 0;
    }
    int evict(const QByteArray &path) override
    {
        evictions.append(path);
        return refused(path) ? EPERM : 0;
    }
    std::optional<QUrl> accessSettingsURL() const override { return std::nullopt; }

private:
    bool refused(const QByteArray &path) const
    {
        return std::any_of(refuse.begin(), refuse.end(), [&](const QByteArray &n) { return path.endsWith(n); });
    }
};

// The name comes from the last part of the URL. The placeholder flag is what tells a file without
// local content from a downloaded one.
FileItem entry(const QUrl &url, bool folder, bool placeholder)
{
    FileItem item(url, QString::fromUtf8(platform::lastComponent(url)), 1, QDateTime::currentDateTime(), folder, false,
        false, QStringLiteral("-rw-r--r--"), 1);
    item.setDataless(placeholder);
    return item;
}

} // namespace

class CloudItems : public KestromWindowTest
{
protected:
    FakeProvider *provider = nullptr;
    QUrl drive;

    void SetUp() override
    {
        KestromTest::SetUp();
        auto made = std::make_unique<FakeProvider>();
        // Ownership moves to setCurrent below, so the tests keep a plain pointer to read the
        // records. It must not be used once another provider has been set.
        provider = made.get();
        provider->root = dir.path() + "/Library/Mobile Documents/com~apple~CloudDocs";
        // Built from the root, so the root has to be set first; at() and every cloud path in the
        // tests hang on this URL.
        drive = platform::localURL(provider->root);
        platform::CloudProvider::setCurrent(std::move(made));
    }
    void TearDown() override
    {
        // The current provider is shared by the whole process, and a later test must not find this
        // one.
        platform::CloudProvider::setCurrent(nullptr);
        KestromTest::TearDown();
    }
    QUrl at(const QByteArray &name) const { return platform::appendingName(drive, name); }

    // Puts the items into the left pane, then the marks and the cursor that refer to them, and
    // returns the titles the menu builds from that state.
    QStringList entries(const QList<FileItem> &items, const QSet<QString> &marked, std::optional<QString> cursor)
    {
        fakeLocation(L(), drive, items);
        L().setMarked(marked);
        L().setCursorID(cursor);
        QStringList out;
        for (ClosureMenuItem *item : cloudMenuItems(k, L(), window.get()))
            out.append(item->text());
        return out;
    }
};

TEST_F(CloudItems, WhichEntriesTheSelectionGets)
{
    // Built in a lambda so that the item can be const although its id and its parent flag are set
    // after construction.
    const FileItem parent = [&] {
        FileItem p = entry(dir.url(), true, false);
        p.setId(QStringLiteral(".."));
        p.setIsParentUp(true);
        return p;
    }();
    const FileItem placeholder = entry(at("p.txt"), false, true);
    const FileItem local = entry(at("l.txt"), false, false);
    const FileItem folder = entry(at("dir"), true, false);
    const FileItem other = entry(platform::localURL(dir.path() + "/Library/CloudStorage/Box/f"), false, false);
    // The path contains "/Library/Mobile Documents/", which the fake would accept, so only the
    // sftp scheme keeps this item from being a cloud item.
    FileItem remote = entry(QUrl("sftp://h/Library/Mobile Documents/x"), false, false);
    const QString down = "Download Now", evict = "Remove Download (keep in iCloud)";

    // The local cloud file is in the list but neither marked nor under the cursor, so it adds
    // nothing.
    EXPECT_EQ(entries({ parent, local }, {}, parent.id()), QStringList {});
    EXPECT_EQ(entries({ remote }, {}, remote.id()), QStringList {});
    EXPECT_EQ(entries({ other }, {}, other.id()), QStringList { evict });
    // A folder gets both entries even though it is no placeholder itself.
    EXPECT_EQ(entries({ folder }, {}, folder.id()), (QStringList { down, evict }));
    EXPECT_EQ(entries({ placeholder }, {}, placeholder.id()), QStringList { down });
    // Without a cursor the marks alone decide: the placeholder brings the download entry and the
    // local file the removal.
    EXPECT_EQ(
        entries({ placeholder, local }, { placeholder.id(), local.id() }, std::nullopt), (QStringList { down, evict }));

    // Without a cloud provider no item is a cloud item.
    platform::CloudProvider::setCurrent(nullptr);
    EXPECT_EQ(entries({ placeholder, local }, { placeholder.id(), local.id() }, std::nullopt), QStringList {});
}

TEST_F(CloudItems, DownloadAndRemoveActOnTheWholeSelection)
{
    dir.mkdir("Library/Mobile Documents/com~apple~CloudDocs");
    const FileItem placeholder = entry(at("p.txt"), false, true);
    const FileItem local = entry(at("l.txt"), false, false);
    fakeLocation(L(), drive, { placeholder, local });
    L().setMarked({ placeholder.id(), local.id() });
    const QList<ClosureMenuItem *> items = cloudMenuItems(k, L(), window.get());
    ASSERT_EQ(items.size(), 2);

    items[0]->trigger();
    // The download goes to both files, the one already local included, and the toast counts both.
    EXPECT_EQ(k.toast(), "Downloading 2 item(s) from the cloud…");
    EXPECT_EQ(provider->downloads.size(), 2);
    items[1]->trigger();
    // The placeholder is left out, as it has no local copy to remove.
    EXPECT_EQ(provider->evictions, QList<QByteArray> { platform::nativePath(local.url()) });
    EXPECT_EQ(k.toast(), "Removed local copy — still in iCloud");

    // Of the three files below two fail, and the toast gives the number of failures, not the one
    // success.
    provider->refuse = { "a", "b" };
    k.cloudEvict({ entry(at("a"), false, false), entry(at("b"), false, false), entry(at("c"), false, false) });
    EXPECT_EQ(k.toast(), "Could not remove 2 item(s)");
}

TEST_F(CloudItems, OpeningTheCloudDrive)
{
    // Missing: the alert, and the pane stays.
    show(L(), dir.url());
    // Queued before the call because the alert runs its own event loop and openICloud does not
    // return until it is closed. If no message box is active, the cast gives null and nothing
    // happens.
    QTimer::singleShot(0, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->reject();
    });
    k.openICloud(L());
    EXPECT_EQ(L().currentURL(), dir.url());

    dir.mkdir("Library/Mobile Documents/com~apple~CloudDocs");
    k.openICloud(L());
    // The pane changes folder asynchronously, so both the new URL and the end of loading are
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return L().currentURL() == drive && !L().loading(); }));

    // A system without a cloud drive says so.
    platform::CloudProvider::setCurrent(nullptr);
    EXPECT_FALSE(Kestrom::iCloudRoot());
    k.openICloud(L());
    ASSERT_TRUE(k.dialog());
    // This message is the window's own dialog state, not a blocking box, so no timer has to close
    // it.
    EXPECT_EQ(dialogId(*k.dialog()), "message");
}
