// The main road of copying as a user takes it: keys on the real main window, with the event
// loop run as the program runs it (views thrown away with deleteLater really go), and the
// result read back from the disk.

#include "TestSupport.h"
#include "RunningLoop.h"
#include "ui/main/MainWindow.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/dialogs/FileDialogs.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "engine/transfer/QueuedTransfer.h"
#include "ui/transfer/TransferQueueView.h"
#include "ui/transfer/TransferViews.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace vostrel;

namespace transferroad_test {

void showIn(PaneModel &pane, const QUrl &url)
{
    pane.navigate(url);
    ASSERT_TRUE(test::waitRunning([&] { return !pane.loading() && pane.currentURL() == url; }));
}

// The one gate of the window, once the views thrown away before it are gone.
TransferGate *gateOf(MainWindow &window)
{
    const auto gates = window.transferLayer()->findChildren<TransferGate *>();
    return gates.size() == 1 ? gates.first() : nullptr;
}

BackgroundJobBar *stripOf(MainWindow &window)
{
    const auto strips = window.backgroundJobBar()->findChildren<BackgroundJobBar *>();
    return strips.size() == 1 ? strips.first() : nullptr;
}

bool cardShown(MainWindow &window)
{
    TransferGate *gate = gateOf(window);
    return gate && gate->isOpen() && gate->isVisible() && gate->overlay()->isVisible();
}

bool questionShown(MainWindow &window)
{
    TransferGate *gate = gateOf(window);
    return cardShown(window) && gate->overlay()->conflictView() && gate->overlay()->conflictView()->isVisible();
}

bool stripShown(MainWindow &window)
{
    BackgroundJobBar *strip = stripOf(window);
    return strip && strip->isVisible();
}

// Partial files of a copy left in a folder.
QList<QByteArray> partFiles(const QByteArray &folder)
{
    QList<QByteArray> names, out;
    platform::readDirectoryNames(folder, names);
    for (const QByteArray &name : names)
        if (name.startsWith(".vsr-"))
            out.append(name);
    return out;
}

void makeOlder(const QByteArray &path)
{
    const utimbuf old { 1'000'000'000, 1'000'000'000 };
    ASSERT_EQ(::utime(path.constData(), &old), 0);
}

// Panes on `left` and `right`, the cursor on `item`: F5, Return in the copy dialog, and the
// job runs until it asks. `table` gets the left pane's table once it is there.
void f5ReturnUntilAsked(MainWindow &window, const QUrl &left, const QUrl &right, const QUrl &item, QWidget *&table)
{
    Kestrom &cmd = Kestrom::shared();
    showIn(cmd.left(), left);
    showIn(cmd.right(), right);
    cmd.setActive(PaneSide::left);
    cmd.left().setCursorID(FileItem::makeID(item));
    table = qobject_cast<QWidget *>(cmd.table(PaneSide::left));
    ASSERT_NE(table, nullptr);
    QTest::keyClick(table, Qt::Key_F5);
    auto *dialog = qobject_cast<CopyMoveDialog *>(window.dialogRouter()->view());
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitRunning([&] { return questionShown(window); }, 30000));
}

// A long copy is one that is still running: paused before its first item, it stays.
TEST(TransferRoad, CardAndStripStayOnScreenWhileALongCopyRuns)
{
    test::TempDir dir;
    dir.write("l/big.bin", QByteArray(1 << 20, 'x'));
    dir.mkdir("r");
    Kestrom &cmd = Kestrom::shared();
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    auto job = std::make_shared<TransferJob>(TransferKind::copy,
                                             QList<TransferItem> { { dir.url("l/big.bin"), dir.url("r/big.bin") } },
                                             QStringLiteral("Copying big.bin"));
    cmd.setQueuePaused(true);
    cmd.enqueue(job);
    job->togglePause();
    cmd.setQueuePaused(false);
    cmd.startNextJob();
    ASSERT_EQ(cmd.currentJob(), job);

    // The card opens after its delay and stays, with the window dimmed behind it.
    ASSERT_TRUE(test::waitRunning([&] { return cardShown(window); }));
    EXPECT_TRUE(window.transferLayer()->isVisible());
    EXPECT_TRUE(test::waitRunning([&] { return job->elapsed() > 1.0; }));
    ASSERT_TRUE(cardShown(window));
    EXPECT_FALSE(stripShown(window));
    // Paused: no speed and no time left from a speed of the past, though the job's smoothed
    // speed (of bytes counted before the pause) is still above 0.
    ASSERT_TRUE(test::waitRunning([&] {
        job->state().add(4096);
        return job->speed() > 0;
    }));
    EXPECT_EQ(gateOf(window)->overlay()->speedLabel()->text(), QStringLiteral("\u2014"));
    {
        TransferQueueView queue(cmd);
        ASSERT_NE(queue.runningRow(), nullptr);
        EXPECT_EQ(queue.runningRow()->speedText(), QString());
    }

    // Background: the strip in place of the card, for as long as the job runs.
    gateOf(window)->overlay()->backgroundButton()->click();
    ASSERT_TRUE(test::waitRunning([&] { return stripShown(window); }));
    EXPECT_FALSE(window.transferLayer()->isVisible());
    EXPECT_EQ(gateOf(window), nullptr);
    EXPECT_TRUE(test::waitRunning([&] { return job->elapsed() > 1.5; }));
    EXPECT_TRUE(stripShown(window));
    EXPECT_TRUE(stripOf(window)->text().startsWith(QStringLiteral("Copying big.bin \u2014 "))) << stripOf(window)->text().toStdString();
    {
        TransferQueueView queue(cmd);
        ASSERT_NE(queue.runningRow(), nullptr);
        EXPECT_EQ(queue.runningRow()->speedText(), QString());
        EXPECT_EQ(queue.runningRow()->questionText(), QString());
    }

    // Show: the card again, opened at once (the job has run long enough).
    stripOf(window)->showButton()->click();
    ASSERT_TRUE(test::waitRunning([&] { return cardShown(window); }));
    EXPECT_FALSE(stripShown(window));

    // Esc on the card cancels; nothing is left under the real name or half written.
    QTest::keyClick(qobject_cast<QWidget *>(cmd.table(cmd.activeSide())), Qt::Key_Escape);
    ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob(); }, 30000));
    ASSERT_TRUE(test::waitRunning([&] { return !window.transferLayer()->isVisible(); }));
    EXPECT_EQ(gateOf(window), nullptr);
    EXPECT_FALSE(stripShown(window));
    EXPECT_FALSE(test::exists(dir.file("r/big.bin")));
    EXPECT_TRUE(partFiles(dir.file("r")).isEmpty());
}

struct Answer
{
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool overwritten;
    bool renamedCopy; // the new file beside the old one as "same (2).txt"
};

// F5, Return in the copy dialog, then the question answered by its key: the target on disk
// is what the answer says, and no partial file stays.
TEST(TransferRoad, F5ReturnAndEachAnswerByKeyReachTheDisk)
{
    const Answer answers[] = {
        { "Return", Qt::Key_Return, Qt::NoModifier, true, false },
        { "Esc", Qt::Key_Escape, Qt::NoModifier, false, false },
        { "Overwrite", Qt::Key_O, Qt::NoModifier, true, false },
        { "Skip", Qt::Key_S, Qt::NoModifier, false, false },
        { "Skip with Alt", Qt::Key_S, Qt::AltModifier, false, false },
        { "Rename", Qt::Key_R, Qt::NoModifier, false, true },
        { "Overwrite All", Qt::Key_A, Qt::NoModifier, true, false },
        { "Skip All", Qt::Key_K, Qt::NoModifier, false, false },
        { "Overwrite Older", Qt::Key_D, Qt::AltModifier, true, false },
        { "Cancel", Qt::Key_C, Qt::NoModifier, false, false },
        { "If size differs", Qt::Key_Z, Qt::NoModifier, true, false },
        { "If content differs", Qt::Key_M, Qt::NoModifier, true, false },
    };
    test::TempDir dir;
    Kestrom &cmd = Kestrom::shared();
    AppSettings::shared().setConfirmCopy(true);
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    int round = 0;
    for (const Answer &answer : answers) {
        SCOPED_TRACE(answer.name);
        const QByteArray l = "l" + QByteArray::number(round), r = "r" + QByteArray::number(round);
        ++round;
        dir.write(l + "/same.txt", "new content");
        dir.write(r + "/same.txt", "old");
        makeOlder(dir.file(r + "/same.txt"));
        QWidget *table = nullptr;
        f5ReturnUntilAsked(window, dir.url(l), dir.url(r), dir.url(l + "/same.txt"), table);
        ASSERT_NE(table, nullptr);
        EXPECT_FALSE(cmd.dialog().has_value());
        EXPECT_EQ(gateOf(window)->overlay()->conflictView()->findChild<QLabel *>(QStringLiteral("heading"))->text(),
                  QStringLiteral("File already exists"));
        if (round == 1) {
            // The queue window tells a job that waits for an answer from one that runs.
            TransferQueueView queue(cmd);
            ASSERT_NE(queue.runningRow(), nullptr);
            EXPECT_EQ(queue.runningRow()->questionText(), QStringLiteral("File already exists: same.txt"));
            EXPECT_EQ(queue.runningRow()->speedText(), QString());
        }

        // The key goes where the keyboard is: the pane's table keeps it while a job runs.
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : table;
        QTest::keyClick(focus, Qt::Key(answer.key), answer.modifiers);
        ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob(); }, 30000));
        ASSERT_TRUE(test::waitRunning([&] { return !window.transferLayer()->isVisible(); }));
        EXPECT_EQ(gateOf(window), nullptr);
        EXPECT_EQ(test::readFile(dir.file(r + "/same.txt")), answer.overwritten ? "new content" : "old");
        EXPECT_EQ(test::exists(dir.file(r + "/same (2).txt")), answer.renamedCopy);
        if (answer.renamedCopy) {
            EXPECT_EQ(test::readFile(dir.file(r + "/same (2).txt")), "new content");
        }
        EXPECT_EQ(test::readFile(dir.file(l + "/same.txt")), "new content");
        EXPECT_TRUE(partFiles(dir.file(r)).isEmpty());
        // The keys belong to the panes again.
        EXPECT_FALSE(cmd.blockingOverlay());
    }
}

// A folder copied into a folder of its name holds a link to the very file it would replace:
// F5, Return, and Return on the question (Overwrite) keep that file and say why; the rest of
// the folder is copied.
TEST(TransferRoad, F5OnAFolderWhoseLinkLeadsToTheFileItWouldReplaceKeepsTheFile)
{
    test::TempDir dir;
    dir.mkdir("L/A");
    dir.write("L/A/notes.txt", "notes");
    dir.write("R/A/report.txt", "precious");
    ASSERT_EQ(::symlink(dir.file("R/A/report.txt").constData(), dir.file("L/A/report.txt").constData()), 0);
    Kestrom &cmd = Kestrom::shared();
    AppSettings::shared().setConfirmCopy(true);
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    QWidget *table = nullptr;
    f5ReturnUntilAsked(window, dir.url("L"), dir.url("R"), dir.url("L/A"), table);
    ASSERT_NE(table, nullptr);
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : table;
    QTest::keyClick(focus, Qt::Key_Return);
    ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob(); }, 30000));

    EXPECT_EQ(test::readFile(dir.file("R/A/report.txt")), "precious");
    EXPECT_FALSE(platform::linkStatus(dir.file("R/A/report.txt"))->isSymlink());
    EXPECT_EQ(test::readFile(dir.file("R/A/notes.txt")), "notes");
    ASSERT_TRUE(
        test::waitRunning([&] { return window.dialogRouter()->view() && window.dialogRouter()->view()->isVisible(); }));
    ASSERT_TRUE(cmd.dialog().has_value());
    const auto *message = std::get_if<dialogs::Message>(&*cmd.dialog());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title, QStringLiteral("Finished with 1 error(s)"));
    EXPECT_EQ(message->text, QStringLiteral("A/report.txt: Source and destination are the same"));
    cmd.setDialog(std::nullopt);
    ASSERT_TRUE(test::waitRunning([&] { return !window.transferLayer()->isVisible(); }));
}

// Answers the next modal message box by a key once it is up, after letting `look` see it.
void answerNextBox(int key, std::function<void(QMessageBox &)> look)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, key, look] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        look(*box);
        QTest::keyClick(box, Qt::Key(key));
    });
    poll->start(20);
}

// A job saved as interrupted comes back at the next start: Return in the alert resumes it,
// a target that differs is asked about (not waited on for ever), the key answers, and the
// finished job is gone from the saved queue.
TEST(TransferRoad, AResumedJobAsksAboutADifferingTargetAndTheKeyAnswers)
{
    const auto defaultAsker = Kestrom::resumeAsker();
    test::TempDir dir;
    dir.write("src/report.txt", "new content");
    dir.write("dst/report.txt", "old");
    Kestrom &cmd = Kestrom::shared();
    Kestrom::persistQueue = true;
    MainWindow window(cmd, AppSettings::shared());
    window.show();
    // Interrupted twice before: the title carries no marks of earlier runs.
    auto before = std::make_shared<TransferJob>(TransferKind::copy,
                                                QList<TransferItem> { { dir.url("src/report.txt"), dir.url("dst/report.txt") } },
                                                QStringLiteral("Copying <b>report"));
    const auto record = Kestrom::record(*before, true);
    ASSERT_TRUE(record);
    ASSERT_TRUE(QueueFile::write({ *record }));

    QString shownDetails;
    bool plain = true;
    answerNextBox(Qt::Key_Return, [&](QMessageBox &box) {
        for (QLabel *label : box.findChildren<QLabel *>()) {
            if (label->text().contains(QStringLiteral("report"))) {
                shownDetails = label->text();
                plain = plain && label->textFormat() == Qt::PlainText;
            }
        }
    });
    Kestrom::resumeAsker() = defaultAsker;
    cmd.offerQueueResume();
    EXPECT_TRUE(plain);
    EXPECT_TRUE(shownDetails.startsWith(QStringLiteral("\u2022 Copying <b>report (interrupted)\n\n"))) << shownDetails.toStdString();
    ASSERT_TRUE(cmd.currentJob());
    const auto resumed = cmd.currentJob();
    EXPECT_EQ(resumed->title(), QStringLiteral("Copying <b>report (resumed)"));

    ASSERT_TRUE(test::waitRunning([&] { return questionShown(window); }, 30000));
    // Saved while it waits, under its own title: interrupted again, it would come back once
    // more as "Copying <b>report (resumed)", not with the marks piled up.
    const QList<QueuedTransfer> saved = QueueFile::read();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().title, QStringLiteral("Copying <b>report"));
    EXPECT_TRUE(saved.first().interrupted);
    EXPECT_EQ(Kestrom::jobs(saved).first()->title(), QStringLiteral("Copying <b>report (resumed)"));

    QTest::keyClick(qobject_cast<QWidget *>(cmd.table(cmd.activeSide())), Qt::Key_Return);
    ASSERT_TRUE(test::waitRunning([&] { return !cmd.currentJob(); }, 30000));
    EXPECT_EQ(test::readFile(dir.file("dst/report.txt")), "new content");
    // Finished: nothing is offered again at the next start.
    EXPECT_TRUE(QueueFile::read().isEmpty());
    EXPECT_FALSE(test::exists(QueueFile::path().toUtf8()));
    ASSERT_TRUE(test::waitRunning([&] { return !window.transferLayer()->isVisible(); }));
}

} // namespace transferroad_test
