// Copy through real keys in the main window, and the views of the running transfer: the gate
// and its card, the conflict question, the background strip and the queue window.

#include "TestSupport.h"
#include "RunningLoop.h"
#include "ui/main/MainWindow.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/dialogs/FileDialogs.h"
#include "platform/FileSystem.h"
#include "ui/transfer/TransferQueueView.h"
#include "ui/transfer/TransferViews.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vostrel;

namespace transferviews_test {

// Navigation goes on in the event loop, so both conditions are waited for: the load has ended and
// the pane stands at the asked URL. A failed ASSERT here leaves only this helper; the calling test
// goes on.
void showIn(PaneModel &pane, const QUrl &url)
{
    pane.navigate(url);
    ASSERT_TRUE(test::waitRunning([&] { return !pane.loading() && pane.currentURL() == url; }));
}

// The whole road by keys: F5 on the pane's table opens the dialog, Return in its field starts the
// job, and the file on disk is the proof.
TEST(TransferViews, F5ShowsTheDestinationAndReturnCopies)
{
    test::TempDir dir;
    dir.write("l/notes.txt", "hello");
    dir.mkdir("r");
    Kestrom &cmd = Kestrom::shared();
    // The settings object is shared by the process, so the test sets the confirmation itself and
    // does not rely on what an earlier test left.
    AppSettings::shared().setConfirmCopy(true);
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    showIn(cmd.left(), dir.url("l"));
    showIn(cmd.right(), dir.url("r"));
    cmd.setActive(PaneSide::left);
    cmd.left().setCursorID(FileItem::makeID(dir.url("l/notes.txt")));
    QWidget *table = qobject_cast<QWidget *>(cmd.table(PaneSide::left));
    ASSERT_NE(table, nullptr);

    QTest::keyClick(table, Qt::Key_F5);
    // Read without a wait: the router must hold the dialog by the time the key press returns.
    auto *dialog = qobject_cast<CopyMoveDialog *>(window.dialogRouter()->view());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->heading(), QStringLiteral("Copy \u201Cnotes.txt\u201D to:"));
    EXPECT_EQ(dialog->field()->text(), QString::fromUtf8(dir.file("r")) + u'/');
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_FALSE(cmd.dialog().has_value());
    // Both halves are needed: no current job could also mean that the copy has not begun, and the
    // name alone could appear before the job has ended.
    ASSERT_TRUE(test::waitRunning([&] { return platform::linkStatus(dir.file("r/notes.txt")).has_value() && !cmd.currentJob(); }));
    // A quick job never showed its card.
    EXPECT_FALSE(window.transferLayer()->isVisible());
}

// Checks texts and row counts only; the items carry made-up URLs and no job is started.
TEST(TransferViews, NamesListAndDeleteRows)
{
    QList<FileItem> items;
    // 41 items are one more than the delete dialog lists by name. Only the first gets true as its
    // fifth argument, and its row is the one expected in brackets.
    for (int i = 0; i < 41; ++i)
        items.append(FileItem(QUrl(QStringLiteral("file:///t/f%1").arg(i)), QStringLiteral("f%1").arg(i), 1, {}, i == 0, false,
                              false, QString(), 1));
    // Six names still fit on the line; with a seventh the line ends in an ellipsis after the
    // sixth. A single item gives an empty line, as the heading already names it.
    EXPECT_EQ(CopyMoveDialog::namesLine(items.mid(0, 6)), QStringLiteral("f0, f1, f2, f3, f4, f5"));
    EXPECT_EQ(CopyMoveDialog::namesLine(items.mid(0, 7)), QStringLiteral("f0, f1, f2, f3, f4, f5, \u2026"));
    EXPECT_EQ(CopyMoveDialog::namesLine(items.mid(0, 1)), QString());
    EXPECT_EQ(CopyMoveDialog::headingText({ TransferKind::move, items.mid(0, 3), {} }), QStringLiteral("Move 3 items to:"));

    Kestrom &cmd = Kestrom::shared();
    AppSettings::shared().setUseTrash(true);
    // 41 items make 40 names and one closing row for the rest, so the count of rows is again 41.
    // With exactly 40, as below, each item has its own row and no closing row follows.
    DeleteDialog many(cmd, items, false);
    EXPECT_TRUE(many.toTrash());
    EXPECT_EQ(many.rows().size(), 41);
    EXPECT_EQ(many.rows().first(), QStringLiteral("[f0]"));
    EXPECT_EQ(many.rows().last(), QStringLiteral("\u2026 and 1 more"));
    EXPECT_EQ(many.bar()->okButton()->text(), QStringLiteral("Move to Trash"));
    // The last argument set to true wins over the trash setting switched on above: the dialog
    // deletes for good and its button says so.
    DeleteDialog forGood(cmd, items.mid(0, 40), true);
    EXPECT_FALSE(forGood.toTrash());
    EXPECT_EQ(forGood.rows().size(), 40);
    EXPECT_EQ(forGood.bar()->okButton()->text(), QStringLiteral("Delete"));
    EXPECT_EQ(forGood.question(), QStringLiteral("Do you really want to delete these 40 items?"));
}

// Copying onto a name that is a symbolic link asks about the link itself: where it leads and
// its own date, not the size and date of the file it leads to.
TEST(TransferViews, QuestionAboutALinkDescribesTheLink)
{
    test::TempDir dir;
    dir.write("a/rc", "new");
    // The size is chosen to be told apart from the link's own: if the card followed the link, the
    // text for 3500 bytes would show up in its labels.
    const QByteArray target = dir.write("home/.bashrc", QByteArray(3500, 'x'));
    dir.mkdir("b");
    ASSERT_EQ(::symlink(target.constData(), dir.file("b/rc").constData()), 0);
    // The first touch dates the file, the second, with -h, the link itself. The two dates differ,
    // so the text on the card shows which of them was read.
    ASSERT_EQ(test::sh(QStringLiteral("touch -d '2001-02-03 04:05:06' '%1' && touch -h -d '2011-05-06 07:08:09' '%2'")
                           .arg(QString::fromUtf8(target), QString::fromUtf8(dir.file("b/rc")))),
        0);
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    // The pause belongs to the shared controller and may outlast a test; left on, it would keep
    // the job from starting and the wait below would run out.
    cmd.setQueuePaused(false);
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
        QList<TransferItem> { { dir.url("a/rc"), dir.url("b/rc") } }, QStringLiteral("Copying rc"));
    cmd.enqueue(job);
    ASSERT_TRUE(test::waitRunning([&] { return job->conflict().has_value(); }));
    auto *gate = window.transferLayer()->findChild<TransferGate *>();
    ASSERT_NE(gate, nullptr);
    ConflictView *view = gate->overlay()->conflictView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    // A long target is elided on the card; its whole text is the label's tool tip.
    QStringList texts;
    // Texts and tool tips go into one list, so the checks depend neither on which label holds a
    // value nor on whether it was elided.
    for (const QLabel *label : view->findChildren<QLabel *>())
        texts << label->text() << label->toolTip();
    EXPECT_TRUE(texts.contains(QStringLiteral("link to ") + QString::fromUtf8(target))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(Fmt::date(QDateTime(QDate(2011, 5, 6), QTime(7, 8, 9)))))
        << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(Fmt::bytes(3500))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(Fmt::date(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)))));
    job->resolveConflict(ConflictChoice::skip);
    ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob(); }));
    // Read through the path the link leads to: a copy written through the link would have replaced
    // these bytes with "new".
    EXPECT_EQ(test::readFile(target), QByteArray(3500, 'x'));
}

// Fractions outside the range are pulled into it: 1.7 fills all 400 pixels and reads 100%, and a
// fraction that is not a number counts as 0.
TEST(TransferViews, ProgressBarFill)
{
    EXPECT_EQ(ThickProgressBar::fillWidth(0, 400), 0);
    // 0.001 of 400 is 0.4 pixels, which would round to nothing; a bar that has started shows 4
    // pixels instead, while exactly 0 stays empty.
    EXPECT_EQ(ThickProgressBar::fillWidth(0.001, 400), 4);
    EXPECT_EQ(ThickProgressBar::fillWidth(1.7, 400), 400);
    EXPECT_EQ(ThickProgressBar::percentText(1.7), QStringLiteral("100%"));
    EXPECT_EQ(ThickProgressBar::fillWidth(std::nan(""), 400), 0);
    EXPECT_EQ(ThickProgressBar::percentText(std::nan("")), QStringLiteral("0%"));
}

// A copy onto an existing file asks at once; a key that answers nothing leaves the question,
// Return overwrites.
TEST(TransferViews, QuestionShowsAtOnceReturnOverwritesBackgroundShowsTheStrip)
{
    test::TempDir dir;
    dir.write("a/same.txt", "new content");
    dir.write("b/same.txt", "old");
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    cmd.setQueuePaused(false);
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
                                             QList<TransferItem> { { dir.url("a/same.txt"), dir.url("b/same.txt") } },
                                             QStringLiteral("Copying same.txt"));
    cmd.enqueue(job);
    ASSERT_TRUE(test::waitRunning([&] { return job->conflict().has_value(); }));
    // The event loop runs as in the program: the gate shown is the one left after the views
    // thrown away have gone, and it is on screen.
    auto *gate = window.transferLayer()->findChild<TransferGate *>();
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(gate->isOpen());
    EXPECT_TRUE(gate->isVisible());
    EXPECT_TRUE(gate->overlay()->isVisible());
    ASSERT_NE(gate->overlay()->conflictView(), nullptr);
    EXPECT_NE(gate->overlay()->conflictView()->button(QStringLiteral("Overwrite")), nullptr);
    QWidget *table = qobject_cast<QWidget *>(cmd.table(cmd.activeSide()));
    ASSERT_NE(table, nullptr);
    // Keys are sent to the pane's table, not to the card; the question gets its answer from there.
    // Down must leave the conflict open, or the Return after it would have nothing to answer.
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_TRUE(job->conflict().has_value());
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob(); }));
    QFile copied(QString::fromUtf8(dir.file("b/same.txt")));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("new content"));

    // Background: the strip with the waiting count; the queue window acts on the real queue.
    dir.write("b/again.txt", "x");
    // The same pair as before: the target now has the same content as the source, yet an existing
    // name is still asked about, which keeps this job current for the steps below.
    auto asking = std::make_shared<TransferJob>(TransferKind::copy,
                                                QList<TransferItem> { { dir.url("a/same.txt"), dir.url("b/same.txt") } },
                                                QStringLiteral("Copying again"));
    cmd.enqueue(asking);
    ASSERT_TRUE(test::waitRunning([&] { return asking->conflict().has_value(); }));
    // Paused only once the asking job is current: that job stays, while the two enqueued next are
    // held as pending.
    cmd.setQueuePaused(true);
    auto w1 = std::make_shared<TransferJob>(TransferKind::delete_, QList<TransferItem> { { dir.url("b/again.txt"), std::nullopt } },
                                            QStringLiteral("Deleting again.txt"));
    auto w2 = std::make_shared<TransferJob>(TransferKind::copy,
                                            QList<TransferItem> { { dir.url("a/same.txt"), dir.url("out/x.txt") } },
                                            QStringLiteral("Copying x"));
    cmd.enqueue(w1);
    cmd.enqueue(w2);
    // The flag is set straight on the job, so the signal is sent by hand to make the window swap
    // the card for the strip.
    asking->setIsBackground(true);
    Q_EMIT cmd.currentJobChanged();
    // A strip already thrown away can remain a child until its deferred delete is handled, so the
    // wait is for exactly one.
    ASSERT_TRUE(test::waitRunning([&] { return window.backgroundJobBar()->findChildren<BackgroundJobBar *>().size() == 1; }));
    auto *strip = window.backgroundJobBar()->findChild<BackgroundJobBar *>();
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(window.backgroundJobBar()->isVisible());
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->queuedText(), QStringLiteral("+2 queued"));

    TransferQueueView queue(cmd);
    EXPECT_EQ(queue.waitingTitle(), QStringLiteral("Waiting (2)"));
    // The destination is the folder of the first target, out for out/x.txt; a delete has no target
    // and so gives none.
    EXPECT_EQ(TransferQueueView::destination(*w2), QString::fromUtf8(dir.file("out")));
    EXPECT_FALSE(TransferQueueView::destination(*w1).has_value());
    EXPECT_FALSE(queue.rowButton(0, QStringLiteral("Move up"))->isEnabled());
    EXPECT_FALSE(queue.rowButton(1, QStringLiteral("Move down"))->isEnabled());
    // Row 1 is the copy w2. Run next puts it in front, so the order becomes w2, w1 and row 0 of
    // the next click is w2: the copy is removed and the delete w1 stays.
    queue.rowButton(1, QStringLiteral("Run next"))->click();
    EXPECT_EQ(cmd.pendingJobs().first(), w2);
    queue.rowButton(0, QStringLiteral("Remove from the queue"))->click();
    EXPECT_EQ(cmd.pendingJobs().size(), 1);
    EXPECT_EQ(strip->queuedText(), QStringLiteral("+1 queued"));

    // The answer leaves the job in the foreground again.
    asking->resolveConflict(ConflictChoice::skip);
    // The queue is still paused, so the end of this job does not start w1; unchecking the box
    // below does.
    ASSERT_TRUE(test::waitRunning([&] { return cmd.currentJob() != asking; }));
    queue.pauseBox()->setChecked(false);
    // An empty current job is not enough, as w1 could still be pending at that moment.
    ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob() && cmd.pendingJobs().isEmpty(); }));
    // The file is gone only if w1, the job left in the queue, has really run.
    EXPECT_FALSE(platform::linkStatus(dir.file("b/again.txt")).has_value());
}

TEST(TransferViews, ManyEmptyFilesCountOffItemsAndTheQueueWindowOpensOverTheCard)
{
    test::TempDir dir;
    constexpr int kFiles = 1000;
    // Creates empty files named 1 to 1000, so the tree adds items to the job but not a single
    // byte.
    ASSERT_EQ(test::sh(QStringLiteral("mkdir -p '%1/a/tree' && cd '%1/a/tree' && seq 1 %2 | xargs touch")
                           .arg(dir.qpath())
                           .arg(kFiles)),
        0);
    dir.write("a/last.txt", "x");
    dir.write("b/last.txt", "old");
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    showIn(cmd.left(), dir.url("a"));
    cmd.setActive(PaneSide::left);
    cmd.setQueuePaused(false);
    // The question about the last file holds the job with every empty file of the tree copied.
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
        QList<TransferItem> {
            { dir.url("a/tree"), dir.url("b/tree") }, { dir.url("a/last.txt"), dir.url("b/last.txt") } },
        QStringLiteral("Copying 2 items"));
    cmd.enqueue(job);
    // The count is awaited along with the question, so the numbers below are read when the tree is
    // done and only last.txt is open.
    ASSERT_TRUE(test::waitRunning([&] { return job->conflict().has_value() && job->itemsDone() == kFiles; }));
    auto *gate = window.transferLayer()->findChild<TransferGate *>();
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(gate->isVisible());
    // The folder itself is not counted: 1000 files in the tree and last.txt make 1001.
    EXPECT_EQ(job->itemsTotal(), kFiles + 1);
    // The only byte of the job is in last.txt and is not copied yet, so a fraction of bytes would
    // be 0; counted by items it is 1000 / 1001, about 0.999.
    EXPECT_DOUBLE_EQ(job->totalFraction(), double(kFiles) / (kFiles + 1));
    EXPECT_EQ(gate->overlay()->countersLabel()->text(), QStringLiteral("1000 / 1001"));

    // The queue window, where the queue is paused, opens by its chord while the card is up.
    QWidget *table = qobject_cast<QWidget *>(cmd.table(cmd.activeSide()));
    ASSERT_NE(table, nullptr);
    QTest::keyClick(table, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    QWidget *queue = nullptr;
    // The queue view sits in a window of its own, so it is looked for among the visible top-level
    // widgets; the lambda keeps the one found for the close below.
    ASSERT_TRUE(test::waitRunning([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->findChild<TransferQueueView *>())
                queue = top;
        return queue != nullptr;
    }));
    queue->close();

    job->resolveConflict(ConflictChoice::skip);
    ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob(); }));
    EXPECT_TRUE(platform::linkStatus(dir.file("b/tree/1000")).has_value());
    // A skipped file does not count as done: the job ends at 1000 of 1001.
    EXPECT_EQ(job->itemsDone(), kFiles);
}

} // namespace transferviews_test
