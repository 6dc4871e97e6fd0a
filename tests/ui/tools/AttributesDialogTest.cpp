/*
 * Drives the attributes dialog through its own widgets and checks both what it would send and what
 * reaches the disk. The tests build real files in a temporary folder, turn them into items, and
 * call load() before reading any state, since the boxes are judged against the loaded values.
 * Clicks then alter the tri-state fields, change() shows the pending difference, and OK applies
 * it. The locked-file test runs in two processes, a root parent that prepares the file and an
 * unprivileged child that looks at it.
 */
#include "ui/tools/AttributesDialog.h"

#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/files/LocalVFS.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "platform/InodeAttributes.h"
#include "platform/Paths.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// The result follows the order of the names, not of the listing. A name that is not in the folder
// is left out without an error.
QList<FileItem> itemsOf(const TempDir &dir, const QStringList &names)
{
    QList<FileItem> all = await(LocalVFS().list(dir.url()));
    QList<FileItem> out;
    for (const QString &n : names)
        for (const FileItem &it : all)
            if (it.fileName() == n)
                out.append(it);
    return out;
}

// lstat reads a symbolic link itself, not its target. The mask keeps set-id and sticky bits along
// with the permissions, and -1 for a failed call can equal no real mode.
int modeOf(const QByteArray &path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// Two files that differ in group write show a dash there; Apply without touching it changes
// neither file, and the toast counts both.
TEST(AttributesDialog, MixedStaysMixed)
{
    TempDir dir;
    dir.write("one", "1");
    dir.write("two", "2");
    ::chmod(dir.file("one").constData(), 0664);
    ::chmod(dir.file("two").constData(), 0644);
    QWidget parent;
    auto *view = qobject_cast<AttributesDialog *>(DialogRouter::makeView(
        Dialog(dialogs::Attributes { itemsOf(dir, { "one", "two" }) }), Kestrom::shared(), &parent));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title(), "Attributes of 2 items");
    view->load();
    // The index counts down from owner read: 0400 shifted right by 4 is 020, which 0664 has and
    // 0644 lacks.
    EXPECT_EQ(view->perms[4], Tri::mixed); // group write
    EXPECT_EQ(view->perms[0], Tri::on);
    EXPECT_EQ(view->perms[2], Tri::off);
    EXPECT_EQ(view->recursiveCheck(), nullptr); // files only
    EXPECT_FALSE(view->hiddenBox()->isEnabled());
    EXPECT_FALSE(view->createdCheck()->isEnabled());
    EXPECT_EQ(view->lockedBox()->isEnabled(), platform::canChangeImmutable());

    // Clicking a dash twice gives off; on twice comes back to the loaded value and is not sent.
    view->permBox(0)->click();
    view->permBox(0)->click();
    EXPECT_EQ(view->perms[0], Tri::on);
    view->permBox(4)->click();
    EXPECT_EQ(view->perms[4], Tri::on);
    view->permBox(4)->click();
    EXPECT_EQ(view->perms[4], Tri::off);
    view->permBox(4)->click();
    view->permBox(4)->click(); // back to off: group write cleared for both
    // Owner read went off and on again, so 0400 is absent from the map; only 020 differs from what
    // was loaded.
    const AttributeEngine::Change change = view->change();
    EXPECT_EQ(change.modeBits, (QMap<quint16, bool> { { 020, false } }));

    view->perms[4] = Tri::mixed; // leave the dash alone
    view->buttons()->okButton()->click();
    ASSERT_TRUE(waitUntil([] { return Kestrom::shared().toast() == "Attributes changed (2)"; }));
    EXPECT_EQ(modeOf(dir.file("one")), 0664);
    EXPECT_EQ(modeOf(dir.file("two")), 0644);
}

TEST(AttributesDialog, NowTurnsTheDateOn)
{
    TempDir dir;
    dir.write("f", "x");
    QWidget parent;
    AttributesDialog view(Kestrom::shared(), itemsOf(dir, { "f" }), &parent);
    EXPECT_EQ(view.title(), QStringLiteral("Attributes of \u201Cf\u201D"));
    view.load();
    EXPECT_FALSE(view.modifiedPicker()->isEnabled());
    view.modifiedNow()->click();
    EXPECT_TRUE(view.modifiedCheck()->isChecked());
    EXPECT_TRUE(view.modifiedPicker()->isEnabled());
    EXPECT_TRUE(view.change().modified.has_value());
    view.modifiedCheck()->setChecked(false);
    EXPECT_FALSE(view.modifiedPicker()->isEnabled());
    EXPECT_FALSE(view.change().modified.has_value());
}

// As a user without the right, the Locked box cannot be clicked and shows a locked file as on.
TEST(AttributesDialog, LockedShownToUsersWithoutTheRight)
{
    // A fixed name under TMPDIR lets the parent and the rerun child arrive at the same path.
    const QByteArray fixture = qgetenv("TMPDIR") + "/vsr-locked-fixture";
    if (getuid() == 0 && !isUnprivilegedChild()) {
        if (!platform::canChangeImmutable())
            GTEST_SKIP() << "this process lacks CAP_LINUX_IMMUTABLE to make the locked file";
        ::mkdir(fixture.constData(), 0755);
        const QByteArray file = fixture + "/locked";
        FILE *out = fopen(file.constData(), "w");
        ASSERT_TRUE(out);
        fclose(out);
        ::chmod(file.constData(), 0644);
        if (sh(QStringLiteral("chattr +i -- '%1' 2>/dev/null").arg(QString::fromLocal8Bit(file))) != 0) {
            removeTree(fixture);
            GTEST_SKIP() << "chattr +i does not work on this file system";
        }
        // The child's result is only asserted after the cleanup, because a failed ASSERT returns
        // at once. The flag must be cleared first: an immutable file cannot be deleted, even by
        // root.
        const int status = rerunUnprivileged();
        sh(QStringLiteral("chattr -i -- '%1'").arg(QString::fromLocal8Bit(file)));
        removeTree(fixture);
        ASSERT_EQ(status, 0);
        return;
    }
    FileItem item;
    item.setUrl(platform::localURL(fixture + "/locked"));
    item.setFileName(QStringLiteral("locked"));
    QWidget parent;
    AttributesDialog view(Kestrom::shared(), { item }, &parent);
    view.load();
    EXPECT_EQ(view.locked, Tri::on);
    EXPECT_FALSE(view.lockedBox()->isEnabled());
}
