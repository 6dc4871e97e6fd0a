/*
 * Tests the dialog that marks files by a pattern and the one that shows an entry's properties, on
 * real temporary folders loaded into the left pane of the shared Kestrom. A test navigates the
 * pane, waits until the listing has the expected address and number of items, and only then builds
 * a dialog from it. The address matters because the pane may still show the folder of an earlier
 * test. Marking is checked by the pane's marks afterwards, properties by comparison with what the
 * file system and stat report.
 */
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/FileDialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <unistd.h>
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include <sys/stat.h>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vostrel;

namespace selectgroup_test {

TEST(SelectGroupDialog, CountsMarksAndRefusesABadExpression)
{
    test::TempDir dir;
    // Five files, and three folders below: the counts 5 and 8 tell whether folders are included.
    for (const char *name : { "IMG_0001.JPG", "b.txt", "c.txt", "d.png", "e" })
        dir.write(name, "x");
    for (const char *name : { "s1", "s2", "s3" })
        dir.mkdir(name);
    Kestrom &cmd = Kestrom::shared();
    // The dialog is not told which pane to use, so the left one is made active first.
    cmd.setActive(PaneSide::left);
    PaneModel &pane = cmd.left();
    pane.navigate(dir.url());
    ASSERT_TRUE(test::waitUntil([&] { return !pane.loading() && pane.currentURL() == dir.url() && pane.realItems().size() == 8; }));
    // Marked beforehand to show at the end that selecting adds to the marks.
    pane.setMarked({ FileItem::makeID(dir.url("d.png")) });

    SelectGroupDialog dialog(cmd, true);
    // The count may arrive later than the change that caused it, so it is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return dialog.status() == QStringLiteral("5 matches"); })) << dialog.status().toStdString();
    dialog.foldersBox()->setChecked(true);
    EXPECT_TRUE(test::waitUntil([&] { return dialog.status() == QStringLiteral("8 matches"); }));
    dialog.foldersBox()->setChecked(false);
    dialog.regexBox()->setChecked(true);
    dialog.field()->setText(QStringLiteral("("));
    // Read without waiting: the lone parenthesis has to be refused as soon as the text is set, and
    // OK with it.
    EXPECT_EQ(dialog.status(), QStringLiteral("invalid pattern"));
    EXPECT_FALSE(dialog.buttons()->okButton()->isEnabled());
    // Finds IMG_0001.JPG, so the expression ignores case and may match just a part of the name.
    dialog.field()->setText(QStringLiteral("img"));
    EXPECT_TRUE(test::waitUntil([&] { return dialog.status() == QStringLiteral("1 match"); }));
    EXPECT_EQ(SelectGroupDialog::matchText(0), QStringLiteral("0 matches"));

    // Puts the dialog into the state first; without it the check that go closes it would pass
    // without proving anything.
    cmd.setDialog(Dialog(dialogs::SelectGroup { true }));
    // Taken before go, since the marks may change later; a higher version is the sign that they
    // did.
    const int before = pane.version();
    dialog.go();
    EXPECT_FALSE(cmd.dialog().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return pane.version() > before; }));
    EXPECT_EQ(pane.marked(), QSet<QString>({ FileItem::makeID(dir.url("d.png")), FileItem::makeID(dir.url("IMG_0001.JPG")) }));
}

} // namespace selectgroup_test

namespace properties_test {

TEST(PropertiesDialog, OctalModeTakesOneToFourDigitsAndShowsSpecialBits)
{
    // Five digits, digits beyond 7, letters and nothing at all are refused. The sign and the
    // leading blank are here because common number parsers let them through.
    for (const char *bad : { "-755", "17777", "8", "7a", "", "+7", " 7" })
        EXPECT_FALSE(PropertiesDialog::parseMode(QString::fromLatin1(bad)).has_value()) << bad;
    EXPECT_EQ(PropertiesDialog::parseMode(QStringLiteral("755")), 0755);
    // The fourth digit holds the special bits: 04755 is 04000, set-user-ID, on top of 0755.
    EXPECT_EQ(PropertiesDialog::parseMode(QStringLiteral("4755")), 04755);

    test::TempDir dir;
    // Below 1024 bytes the size stays in plain bytes, so both halves of the size text show 512.
    dir.write("s.sh", QByteArray(512, 'x'));
    ::chmod(dir.file("s.sh").constData(), 04750);
    // The link leads nowhere, yet it is listed and must show the text stored in it, not a resolved
    // path.
    QFile::link(QStringLiteral("../some/where"), QString::fromUtf8(dir.file("ln")));
    PaneModel &pane = Kestrom::shared().left();
    pane.navigate(dir.url());
    ASSERT_TRUE(test::waitUntil([&] { return !pane.loading() && pane.currentURL() == dir.url() && pane.realItems().size() == 2; }));
    for (const FileItem &item : pane.realItems()) {
        PropertiesDialog dialog(Kestrom::shared(), item);
        QStringList labels;
        for (const auto &[label, value] : dialog.info())
            labels.append(label);
        if (item.isSymlink()) {
            // Has to stop the test here: without the row, indexOf gives -1, which is no valid
            // index for the next line.
            ASSERT_TRUE(labels.contains(QStringLiteral("Link to")));
            EXPECT_EQ(dialog.info()[labels.indexOf(QStringLiteral("Link to"))].second, QStringLiteral("../some/where"));
        } else {
            EXPECT_EQ(dialog.modeField()->text(), QStringLiteral("4750"));
            EXPECT_TRUE(dialog.chmodButton()->isEnabled());
            EXPECT_EQ(dialog.sizeText(), QStringLiteral("512 B  (512 bytes)"));
            // The field is checked again on each change, so a mode of five digits switches the
            // button off.
            dialog.modeField()->setText(QStringLiteral("17777"));
            EXPECT_FALSE(dialog.chmodButton()->isEnabled());
        }
    }
}

// Keeps the order of the rows, so comparing two results finds a missing row as well as a moved
// one.
QStringList labelsOf(const PropertiesDialog &dialog)
{
    QStringList labels;
    for (const auto &[label, value] : dialog.info())
        labels.append(label);
    return labels;
}

// The first row with this label counts; an empty string means there is none, or that its value is
// empty.
QString valueOf(const PropertiesDialog &dialog, const QString &label)
{
    for (const auto &[l, value] : dialog.info())
        if (l == label)
            return value;
    return QString();
}

// What `stat` says of the entry itself, "user:group"; the entry named by a shell pattern in
// the folder, so that a name that is not UTF-8 reaches stat with its bytes.
QString statOwner(const QByteArray &folder, const QString &pattern)
{
    QProcess stat;
    stat.setWorkingDirectory(QString::fromLocal8Bit(folder));
    // The pattern is left unquoted for the shell to expand, so it must fit exactly one entry.
    // Without -L stat describes a link itself, and "--" ends the options.
    stat.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("stat -c %U:%G -- ") + pattern });
    stat.waitForFinished();
    return QString::fromLocal8Bit(stat.readAllStandardOutput()).trimmed();
}

// The entry's own bytes and its own status: a name that is not UTF-8 loses no row, and a link
// owned by someone else shows its own owner, not its target's.
TEST(PropertiesDialog, ReadsTheEntryItselfByItsExactName)
{
    test::TempDir dir;
    dir.write("good.txt", "hello");
    // The byte 0xff never occurs in UTF-8, so a name that passes through decoded text cannot be
    // turned back into this one.
    dir.write("bad\xff.txt", "hello");
    dir.write("target.txt", "t");
    ASSERT_EQ(::symlink("target.txt", dir.file("link").constData()), 0);
    // The link itself belongs to another user (root may give it away; others skip this part).
    const bool gaveAway = ::getuid() == 0 && ::lchown(dir.file("link").constData(), 65534, 65534) == 0;
    PaneModel &pane = Kestrom::shared().left();
    pane.navigate(dir.url());
    ASSERT_TRUE(test::waitUntil([&] { return !pane.loading() && pane.currentURL() == dir.url() && pane.realItems().size() == 4; }));
    std::optional<FileItem> good, bad, link;
    for (const FileItem &item : pane.realItems()) {
        // Compared as bytes, because the decoded name would no longer equal "bad\xff.txt".
        const QByteArray name = platform::lastComponent(item.url());
        if (name == "good.txt")
            good = item;
        else if (name == "bad\xff.txt")
            bad = item;
        else if (name == "link")
            link = item;
    }
    // All three are dereferenced below, so a missing one ends the test here.
    ASSERT_TRUE(good && bad && link);

    const PropertiesDialog goodOne(Kestrom::shared(), *good);
    const PropertiesDialog badOne(Kestrom::shared(), *bad);
    EXPECT_TRUE(labelsOf(goodOne).contains(QStringLiteral("Owner")));
    // good.txt is the yardstick: it was written the same way, so a row missing for the other file
    // can only come from its name.
    EXPECT_EQ(labelsOf(badOne), labelsOf(goodOne));
    EXPECT_EQ(valueOf(badOne, QStringLiteral("Owner")), statOwner(dir.path(), QStringLiteral("bad?.txt")));
    EXPECT_EQ(valueOf(badOne, QStringLiteral("Kind")), valueOf(goodOne, QStringLiteral("Kind")));
    EXPECT_EQ(badOne.modeField()->text(), goodOne.modeField()->text());

    const PropertiesDialog linkOne(Kestrom::shared(), *link);
    EXPECT_EQ(valueOf(linkOne, QStringLiteral("Owner")), statOwner(dir.path(), QStringLiteral("link")));
    // Without the change of owner the link and its target belong to the same user, and the values
    // would be equal.
    if (gaveAway) {
        EXPECT_NE(valueOf(linkOne, QStringLiteral("Owner")), statOwner(dir.path(), QStringLiteral("target.txt")));
    }
    EXPECT_EQ(valueOf(linkOne, QStringLiteral("Link to")), QStringLiteral("target.txt"));
    EXPECT_EQ(valueOf(linkOne, QStringLiteral("Kind")), PropertiesDialog::kindOf(dir.file("link"), *platform::linkStatus(dir.file("link"))));
    // The target is a plain file like good.txt, so equal kinds would mean that the link had been
    // followed.
    EXPECT_NE(valueOf(linkOne, QStringLiteral("Kind")), valueOf(goodOne, QStringLiteral("Kind")));
}

} // namespace properties_test
