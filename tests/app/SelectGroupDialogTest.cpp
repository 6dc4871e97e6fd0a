/*
 * Exercises the select-group and properties dialogs without showing them, against real files in
 * temporary directories. Each test points the left pane of the shared Kestrom at its directory and
 * waits for the listing before it builds a dialog. Match counts and marks are polled with
 * waitUntil, while validation of typed text is checked at once.
 */
#include "TestSupport.h"
#include "controller/Kestrom.h"
#include "model/PaneModel.h"
#include "operations/DialogKit.h"
#include "operations/FileDialogs.h"

#include <QCheckBox>
#include <QFile>
#include <sys/stat.h>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vostrel;

namespace selectgroup_test {

TEST(SelectGroupDialog, CountsMarksAndRefusesABadExpression)
{
    test::TempDir dir;
    for (const char *name : { "IMG_0001.JPG", "b.txt", "c.txt", "d.png", "e" })
        dir.write(name, "x");
    for (const char *name : { "s1", "s2", "s3" })
        dir.mkdir(name);
    Kestrom &cmd = Kestrom::shared();
    cmd.setActive(PaneSide::left);
    PaneModel &pane = cmd.left();
    pane.navigate(dir.url());
    // Five files and three folders make 8. The pane is shared, so URL and count are checked too,
    // lest an earlier listing pass for this one.
    ASSERT_TRUE(test::waitUntil([&] { return !pane.loading() && pane.currentURL() == dir.url() && pane.realItems().size() == 8; }));
    // Marked beforehand, so the final check can tell adding to the marks from replacing them.
    pane.setMarked({ FileItem::makeID(dir.url("d.png")) });

    SelectGroupDialog dialog(cmd, true);
    // At the start the five files count and the folders do not; ticking the box brings in s1 to
    // s3, making 8.
    EXPECT_TRUE(test::waitUntil([&] { return dialog.status() == QStringLiteral("5 matches"); })) << dialog.status().toStdString();
    dialog.foldersBox()->setChecked(true);
    EXPECT_TRUE(test::waitUntil([&] { return dialog.status() == QStringLiteral("8 matches"); }));
    dialog.foldersBox()->setChecked(false);
    dialog.regexBox()->setChecked(true);
    dialog.field()->setText(QStringLiteral("("));
    // Checked without waiting: a bad expression has to be reported within setText().
    EXPECT_EQ(dialog.status(), QStringLiteral("invalid pattern"));
    EXPECT_FALSE(dialog.buttons()->okButton()->isEnabled());
    // Finds IMG_0001.JPG alone, which takes a search that ignores case and need not cover the
    // whole name.
    dialog.field()->setText(QStringLiteral("img"));
    EXPECT_TRUE(test::waitUntil([&] { return dialog.status() == QStringLiteral("1 match"); }));
    EXPECT_EQ(SelectGroupDialog::matchText(0), QStringLiteral("0 matches"));

    cmd.setDialog(Dialog(dialogs::SelectGroup { true }));
    // Read before go(), so that a change of marks made right away is noticed as well.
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
    // Covers signs, five digits, non-octal characters, the empty text and a leading blank; lenient
    // number parsers accept several of these.
    for (const char *bad : { "-755", "17777", "8", "7a", "", "+7", " 7" })
        EXPECT_FALSE(PropertiesDialog::parseMode(QString::fromLatin1(bad)).has_value()) << bad;
    EXPECT_EQ(PropertiesDialog::parseMode(QStringLiteral("755")), 0755);
    EXPECT_EQ(PropertiesDialog::parseMode(QStringLiteral("4755")), 04755);

    test::TempDir dir;
    dir.write("s.sh", QByteArray(512, 'x'));
    ::chmod(dir.file("s.sh").constData(), 04750);
    // The target does not exist, so the dialog must show the link's own text rather than a
    // resolved path.
    QFile::link(QStringLiteral("../some/where"), QString::fromUtf8(dir.file("ln")));
    PaneModel &pane = Kestrom::shared().left();
    pane.navigate(dir.url());
    ASSERT_TRUE(test::waitUntil([&] { return !pane.loading() && pane.currentURL() == dir.url() && pane.realItems().size() == 2; }));
    for (const FileItem &item : pane.realItems()) {
        PropertiesDialog dialog(Kestrom::shared(), item);
        QStringList labels;
        for (const auto &[label, value] : dialog.info())
            labels.append(label);
        if (item.isSymlink) {
            ASSERT_TRUE(labels.contains(QStringLiteral("Link to")));
            EXPECT_EQ(dialog.info()[labels.indexOf(QStringLiteral("Link to"))].second, QStringLiteral("../some/where"));
        } else {
            // The leading 4 is the set-user-ID bit from the mode 04750 given above.
            EXPECT_EQ(dialog.modeField()->text(), QStringLiteral("4750"));
            EXPECT_TRUE(dialog.chmodButton()->isEnabled());
            EXPECT_EQ(dialog.sizeText(), QStringLiteral("512 B  (512 bytes)"));
            dialog.modeField()->setText(QStringLiteral("17777"));
            EXPECT_FALSE(dialog.chmodButton()->isEnabled());
        }
    }
}

} // namespace properties_test
