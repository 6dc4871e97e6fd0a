#include "ui/main/MainWindow.h"
#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/files/LocalVFS.h"
#include "engine/panes/PaneModel.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "ui/tools/BusyJob.h"
#include "ui/tools/ChecksumDialog.h"
#include "engine/tools/ChecksumEngine.h"
#include "engine/tools/ChecksumModel.h"
#include "ui/tools/CombineDialog.h"
#include "ui/tools/MakeLinkDialog.h"
#include "ui/tools/SplitDialog.h"
#include "engine/tools/SplitEngine.h"
#include "engine/transfer/TransferTypes.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vostrel;
using namespace vostrel::test;

namespace tool_dialogs_test {

// The main window over a folder in both panes, the cursor of the left pane on `focus`.
struct Scene
{
    Kestrom &cmd = Kestrom::shared();
    MainWindow window { cmd, AppSettings::shared() };

    void open(const QUrl &left, const QUrl &right, const QString &focus)
    {
        cmd.setDialog(std::nullopt);
        cmd.right().navigate(right);
        cmd.left().navigate(left, focus);
        cmd.setActive(PaneSide::left);
        window.show();
        EXPECT_TRUE(waitUntil([&] {
            return !cmd.left().loading() && !cmd.right().loading() && cmd.left().currentURL() == left
                && cmd.right().currentURL() == right && cmd.left().cursorID() == focus;
        }));
    }
    template <typename View>
    View *view()
    {
        return qobject_cast<View *>(window.dialogRouter()->view());
    }
};

QString idOf(const TempDir &dir, const QByteArray &rel)
{
    return FileItem::makeID(dir.url(rel));
}

} // namespace tool_dialogs_test

using namespace tool_dialogs_test;

TEST(BusyJob, ShowsWholePercentagesAndClearsTheLineAfterwards)
{
    Kestrom &cmd = Kestrom::shared();
    QList<std::optional<QString>> seen;
    const QMetaObject::Connection watch
        = QObject::connect(&cmd, &Kestrom::busyTextChanged, [&] { seen.append(cmd.busyText()); });
    // The work holds until the main thread has shown 38 %, so no update can arrive late.
    Gate shown;
    const QMetaObject::Connection open = QObject::connect(&cmd, &Kestrom::busyTextChanged, [&] {
        if (cmd.busyText().value_or(QString()).endsWith(QLatin1String("38%")))
            shown.open();
    });
    const BusyResult<int> result = await(runBusy<int>(cmd, QStringLiteral("Splitting N\u2026"), 200,
                                                      [&shown](Flag &, const std::function<void(qint64)> &progress) {
                                                          for (qint64 done : { 74, 75, 74, 76 })
                                                              progress(done);
                                                          shown.wait();
                                                          return 7;
                                                      }));
    QObject::disconnect(open);
    QCoreApplication::processEvents();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(*result.value, 7);
    EXPECT_EQ(seen, (QList<std::optional<QString>> { QStringLiteral("Splitting N\u2026"),
                                                     QStringLiteral("Splitting N\u2026  37%"),
                                                     QStringLiteral("Splitting N\u2026  38%"), std::nullopt }));

    // A failing job hands back its own error; an update that arrives late leaves the line empty.
    seen.clear();
    const BusyResult<int> failed = await(runBusy<int>(cmd, QStringLiteral("Combining"), 0,
                                                      [](Flag &, const std::function<void(qint64)> &progress) -> int {
                                                          progress(5);
                                                          throw VFSError(QStringLiteral("disk on fire"));
                                                      }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorText(), QStringLiteral("disk on fire"));
    EXPECT_EQ(cmd.busyText(), std::nullopt);
    QObject::disconnect(watch);
}

TEST(ChecksumDialog, CreatesSavesWithoutReplacingAndVerifies)
{
    TempDir dir;
    dir.write("work/a.iso", "disk image");
    Scene scene;
    scene.open(dir.url("work"), dir.url("work"), idOf(dir, "work/a.iso"));
    scene.cmd.perform(Cmd::checksum);
    auto *dialog = scene.view<ChecksumDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->model()->running() && !dialog->model()->text().isEmpty(); }));
    const QString hash = IncrementalHash::of(HashAlgo::sha256, "disk image");
    EXPECT_EQ(dialog->model()->text(), hash + QStringLiteral("  a.iso"));
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("Save as .sha256"));

    dialog->compareField()->setText(hash.toUpper() + u'\n');
    EXPECT_EQ(dialog->matchLabel()->text(), QStringLiteral("\u2714 Match"));
    dialog->compareField()->setText(QStringLiteral("abc"));
    EXPECT_EQ(dialog->matchLabel()->text(), QStringLiteral("\u2716 Different"));

    // Another algorithm: only its lines.
    dialog->picker()->button(int(HashAlgo::crc32))->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->model()->running(); }));
    EXPECT_EQ(dialog->model()->text(), IncrementalHash::of(HashAlgo::crc32, "disk image") + QStringLiteral("  a.iso"));
    dialog->picker()->button(int(HashAlgo::sha256))->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->model()->running(); }));

    dialog->saveButton()->click();
    EXPECT_EQ(readFile(dir.file("work/a.iso.sha256")), hash.toLatin1() + "  a.iso\n");
    EXPECT_EQ(scene.cmd.toast(), QStringLiteral("Saved a.iso.sha256"));

    // A reference list that is already there is never replaced.
    dir.write("work/a.iso.sha256", QByteArray(64, '0') + "  a.iso\n");
    dialog->saveButton()->click();
    auto *message = scene.view<MessageDialog>();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->title(), QStringLiteral("Save failed"));
    EXPECT_EQ(message->message(), QStringLiteral("\u201Ca.iso.sha256\u201D already exists"));
    EXPECT_EQ(readFile(dir.file("work/a.iso.sha256")), QByteArray(64, '0') + "  a.iso\n");

    // Verify mode from the list under the cursor.
    scene.cmd.setDialog(std::nullopt);
    scene.cmd.setDialog(Dialog(dialogs::Checksum { { LocalVFS::item(dir.url("work/a.iso.sha256")).value() } }));
    dialog = scene.view<ChecksumDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->model()->isVerify());
    EXPECT_EQ(dialog->saveButton(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !dialog->model()->running() && !dialog->model()->summary().isEmpty(); }));
    EXPECT_EQ(dialog->model()->summary(), QStringLiteral("0 OK, 1 failed, 0 missing"));
    EXPECT_TRUE(dialog->model()->text().startsWith(QLatin1String("FAILED    a.iso\n")));
    scene.cmd.setDialog(std::nullopt);
}

// The card is as wide as its longest report line needs, from its usual 640 up to what the
// window and the screen leave.
TEST(ChecksumDialog, TakesTheWidthItsLinesNeed)
{
    TempDir dir;
    dir.write("work/a", "short");
    Scene scene;
    scene.window.resize(1900, 900);
    const auto hashOf = [&](const QByteArray &file) {
        scene.cmd.setDialog(std::nullopt);
        scene.open(dir.url("work"), dir.url("work"), idOf(dir, "work/" + file));
        scene.cmd.perform(Cmd::checksum);
        auto *dialog = scene.view<ChecksumDialog>();
        EXPECT_NE(dialog, nullptr);
        EXPECT_TRUE(waitUntil([&] { return !dialog->model()->running() && !dialog->model()->text().isEmpty(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible());
        return dialog;
    };
    const int room = std::min(scene.window.width(), scene.window.screen()->availableGeometry().width()) - 48;

    ChecksumDialog *dialog = hashOf("a");
    EXPECT_GE(dialog->width(), 640);
    QPlainTextEdit *report = dialog->findChild<QPlainTextEdit *>();
    ASSERT_NE(report, nullptr);
    const qreal digit = QFontMetricsF(report->font()).horizontalAdvance(u'0');

    // A line a little shorter than the room: shown whole on a wider card.
    const QByteArray fits(std::max(1, int((room - 120) / digit) - 66), 'n');
    dir.write("work/" + fits, "fits");
    dialog = hashOf(fits);
    report = dialog->findChild<QPlainTextEdit *>();
    ASSERT_GT(QFontMetricsF(report->font()).horizontalAdvance(dialog->model()->text()), 640 - 2 * 18);
    EXPECT_GT(dialog->width(), 640);
    EXPECT_LE(dialog->width(), room);
    EXPECT_EQ(report->horizontalScrollBar()->maximum(), 0) << "the line is shown whole";

    // A longer line: the card stops at the room and the line scrolls.
    const QByteArray longer(250, 'm');
    dir.write("work/" + longer, "long");
    dialog = hashOf(longer);
    EXPECT_EQ(dialog->width(), room);
    scene.cmd.setDialog(std::nullopt);
}

TEST(ChecksumDialog, EscDuringALargeHashClosesAtOnceAndStopsTheWorker)
{
    TempDir dir;
    const QByteArray big = dir.write("work/big.img");
    ASSERT_EQ(::truncate(big.constData(), 1LL << 30), 0);
    Scene scene;
    scene.open(dir.url("work"), dir.url("work"), idOf(dir, "work/big.img"));
    scene.cmd.perform(Cmd::checksum);
    auto *dialog = scene.view<ChecksumDialog>();
    ASSERT_NE(dialog, nullptr);
    const std::shared_ptr<ProgressState> state = dialog->model()->progressState();
    ASSERT_TRUE(waitUntil([&] { return state->snapshot().done > 0; }, 30000));
    // Esc as the pane table hands it on while the dialog is open.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    scene.cmd.handleKey(&esc, PaneSide::left);
    EXPECT_EQ(scene.cmd.dialog(), std::nullopt);
    const qint64 atEsc = state->snapshot().done;
    platform::workPool().waitForDone(60000);
    EXPECT_LE(state->snapshot().done, atEsc + ChecksumEngine::kChunk);
    EXPECT_LT(state->snapshot().done, 1LL << 30);
}

TEST(SplitAndCombineDialogs, SplitThenCombineThroughTheCommands)
{
    TempDir dir;
    QByteArray data(250 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    dir.write("src/movie.mkv", data);
    dir.mkdir("dst");
    Scene scene;
    scene.open(dir.url("src"), dir.url("dst"), idOf(dir, "src/movie.mkv"));
    scene.cmd.perform(Cmd::splitFile);
    auto *split = scene.view<SplitDialog>();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->amountField()->text(), QStringLiteral("100"));
    EXPECT_EQ(split->destField()->text(), dir.qpath() + QStringLiteral("/dst/"));
    split->unitPicker()->button(0)->click();
    EXPECT_EQ(split->countLabel()->text(), QStringLiteral("\u2192 3 part(s)"));
    split->amountField()->setText(QStringLiteral("0,0001"));
    EXPECT_FALSE(split->buttons()->okButton()->isEnabled());
    split->amountField()->setText(QStringLiteral("0.1"));
    EXPECT_EQ(split->countLabel()->text(), QStringLiteral("\u2192 2510 part(s)"));
    EXPECT_FALSE(split->buttons()->okButton()->isEnabled());
    split->amountField()->setText(QStringLiteral("100"));
    split->destField()->setText(QStringLiteral("parts"));  // below the active pane's folder
    split->buttons()->okButton()->click();
    EXPECT_EQ(scene.cmd.dialog(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return scene.cmd.toast() == QStringLiteral("Split into 3 part(s)"); }));
    EXPECT_EQ(scene.cmd.busyText(), std::nullopt);
    EXPECT_EQ(readFile(dir.file("src/parts/movie.mkv.003")).size(), 50 * 1024);

    // Combine from the first part; the name is taken, so " (combined)" is used.
    dir.write("dst/movie.mkv", "other");
    scene.open(dir.url("src/parts"), dir.url("dst"), idOf(dir, "src/parts/movie.mkv.001"));
    scene.cmd.perform(Cmd::combineFiles);
    auto *combine = scene.view<CombineDialog>();
    ASSERT_NE(combine, nullptr);
    EXPECT_EQ(combine->parts().size(), 3);
    EXPECT_TRUE(combine->captionLabel()->text().startsWith(QStringLiteral("3 part(s) \u2192 \u201Cmovie.mkv\u201D  (")));
    combine->buttons()->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return scene.cmd.toast() == QStringLiteral("Created movie (combined).mkv"); }));
    EXPECT_EQ(readFile(dir.file("dst/movie (combined).mkv")), data);
    EXPECT_EQ(readFile(dir.file("dst/movie.mkv")), "other");

    // Both names taken: the combine fails and says so.
    scene.cmd.perform(Cmd::combineFiles);
    combine = scene.view<CombineDialog>();
    ASSERT_NE(combine, nullptr);
    combine->buttons()->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return scene.view<MessageDialog>() != nullptr; }));
    EXPECT_EQ(scene.view<MessageDialog>()->title(), QStringLiteral("Combine failed"));
    EXPECT_EQ(scene.view<MessageDialog>()->message(), QStringLiteral("\u201Cmovie (combined).mkv\u201D already exists"));
    scene.cmd.setDialog(std::nullopt);
}

// Parts of an earlier split of the same name: the split asks first; "Cancel" leaves them, and
// "Replace" leaves exactly the new parts, none of the earlier ones above them.
TEST(SplitAndCombineDialogs, SplitAsksBeforeReplacingPartsAndLeavesNoStaleOne)
{
    TempDir dir;
    const QByteArray data(250 * 1024, 'n');
    dir.write("src/movie.mkv", data);
    QStringList old;
    for (int n = 1; n <= 5; ++n) {
        const QByteArray name = "movie.mkv." + SplitEngine::partSuffix(n);
        dir.write("dst/" + name, "old");
        old.append(QString::fromLatin1(name));
    }
    const auto names = [&] { return QDir(dir.qpath() + QStringLiteral("/dst")).entryList(QDir::Files, QDir::Name); };
    Scene scene;
    scene.open(dir.url("src"), dir.url("dst"), idOf(dir, "src/movie.mkv"));
    for (const QString &answer : { QStringLiteral("Cancel"), QStringLiteral("Replace") }) {
        QString asked;
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked = box->text();
            for (QAbstractButton *button : box->buttons())
                if (button->text() == answer)
                    button->click();
        });
        answering.start(10);
        scene.cmd.perform(Cmd::splitFile);
        auto *split = scene.view<SplitDialog>();
        ASSERT_NE(split, nullptr);
        split->unitPicker()->button(0)->click();
        split->amountField()->setText(QStringLiteral("100"));
        split->buttons()->okButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
        EXPECT_EQ(asked,
            QStringLiteral("5 parts of \u201Cmovie.mkv\u201D are already in the folder "
                           "(\u201Cmovie.mkv.001\u201D \u2026 \u201Cmovie.mkv.005\u201D)."));
        if (answer == QStringLiteral("Cancel")) {
            EXPECT_EQ(names(), old);
            EXPECT_EQ(readFile(dir.file("dst/movie.mkv.001")), "old");
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return scene.cmd.toast() == QStringLiteral("Split into 3 part(s)"); }));
        EXPECT_EQ(names(), old.mid(0, 3));
        EXPECT_EQ(readFile(dir.file("dst/movie.mkv.001")) + readFile(dir.file("dst/movie.mkv.002"))
                + readFile(dir.file("dst/movie.mkv.003")),
            data);
    }
}

TEST(SplitDialog, ReadsAmountsLikeTheUserMeansThem)
{
    EXPECT_EQ(SplitDialog::partBytes(QStringLiteral("1,5"), 2), qint64(1610612736));
    EXPECT_EQ(SplitDialog::partBytes(QStringLiteral("1.44"), 1), qint64(1509949));
    EXPECT_EQ(SplitDialog::partBytes(QStringLiteral("4095"), 1), qint64(4293918720));
    for (const char *bad : { "0", "-5", "abc", "", "0.0001", "1e30", "1 0", "nan", "inf" })
        EXPECT_EQ(SplitDialog::partBytes(QString::fromLatin1(bad), 0), std::nullopt) << bad;
    EXPECT_EQ(SplitDialog::partCount(10LL << 30, *SplitDialog::partBytes(QStringLiteral("1.44"), 1)), 7112);
    EXPECT_EQ(SplitDialog::amountText(1.44), QStringLiteral("1.44"));
    EXPECT_EQ(SplitDialog::amountText(4095), QStringLiteral("4095"));
}

TEST(MakeLinkDialog, RelativePathsAreTextual)
{
    const QList<std::tuple<const char *, const char *, const char *>> cases { { "/x/sub/deep", "/x/abc.txt", "../../abc.txt" },
        { "/a/b", "/a/b/c", "c" }, { "/a/b", "/a/b", "." }, { "/a", "/b/c", "../b/c" }, { "/a/./b/../c", "/a/d", "../d" } };
    for (const auto &[base, target, expected] : cases)
        EXPECT_EQ(MakeLinkDialog::relativePath(platform::localURL(QByteArray(base)), platform::localURL(QByteArray(target))),
                  QString::fromLatin1(expected));
}

TEST(MakeLinkDialog, CreatesLinksFromTheCommandAndRefusesOccupiedNames)
{
    TempDir dir;
    dir.write("real/target.txt", "t");
    dir.mkdir("real/sub/deep");
    ASSERT_EQ(::symlink("real", dir.file("via").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("real/dangling").constData()), 0);
    Scene scene;
    scene.open(dir.url("real"), dir.url("real"), idOf(dir, "real/target.txt"));
    scene.cmd.perform(Cmd::makeLink);
    auto *dialog = scene.view<MakeLinkDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->pathField()->text(), dir.qpath() + QStringLiteral("/real/target.txt link"));
    dialog->pathField()->clear();
    EXPECT_FALSE(dialog->buttons()->okButton()->isEnabled());

    // A relative link path is taken from the pane's folder; the relative target is computed
    // between real folders, so it works when the link's folder is reached through a link.
    const FileItem item = scene.cmd.left().cursorItem().value();
    MakeLinkDialog::create(scene.cmd, item, dir.qpath() + QStringLiteral("/via/sub/deep/rel"), false, true);
    EXPECT_EQ(scene.cmd.toast(), QStringLiteral("Created symbolic link \u201Crel\u201D"));
    QByteArray text(256, 0);
    text.resize(::readlink(dir.file("real/sub/deep/rel").constData(), text.data(), text.size()));
    EXPECT_EQ(text, "../../target.txt");
    EXPECT_EQ(readFile(dir.file("via/sub/deep/rel")), "t");

    MakeLinkDialog::create(scene.cmd, item, QStringLiteral("sub"), true, false);
    EXPECT_EQ(scene.cmd.toast(), QStringLiteral("Created hard link \u201Ctarget.txt\u201D"));
    EXPECT_EQ(readFile(dir.file("real/sub/target.txt")), "t");

    for (const QString &occupied : { QStringLiteral("dangling"), QStringLiteral("sub/target.txt") }) {
        for (bool hard : { false, true }) {
            MakeLinkDialog::create(scene.cmd, item, occupied, hard, false);
            auto *message = scene.view<MessageDialog>();
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->title(), QStringLiteral("Cannot create link"));
            EXPECT_TRUE(message->message().endsWith(QStringLiteral("\u201D already exists"))) << message->message().toStdString();
            scene.cmd.setDialog(std::nullopt);
        }
    }
    QByteArray still(64, 0);
    still.resize(::readlink(dir.file("real/dangling").constData(), still.data(), still.size()));
    EXPECT_EQ(still, "nowhere");
}

// A list of files from several folders (a feed) names each by its path from the list's
// folder, so that it verifies there, with our reader and with sha256sum; the list gets the
// mode the umask gives a new file.
TEST(ChecksumDialog, ListOfAFeedHoldsPathsFromItsFolder)
{
    TempDir dir;
    dir.write("root/a/x.txt", "x");
    dir.write("root/b/deep/y.txt", "y");
    const QList<FileItem> items = PaneModel::feedItems({ dir.url("root/a/x.txt"), dir.url("root/b/deep/y.txt") },
        dir.url("root"));
    ASSERT_EQ(items.size(), 2);
    ChecksumModel model(items);
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.running(); }));
    const mode_t before = ::umask(027);
    const QString name = model.save(dir.url("root"));
    ::umask(before);
    const QByteArray list = dir.file("root/" + name.toUtf8());
    EXPECT_EQ(readFile(list),
        IncrementalHash::of(HashAlgo::sha256, "x").toLatin1() + "  a/x.txt\n"
            + IncrementalHash::of(HashAlgo::sha256, "y").toLatin1() + "  b/deep/y.txt\n");
    struct stat st {};
    ASSERT_EQ(::stat(list.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(sh("cd '" + dir.qpath() + "/root' && sha256sum -c --strict --quiet '" + name + "'"), 0);
    ProgressState state;
    EXPECT_EQ(ChecksumEngine::verify(platform::localURL(list), HashAlgo::sha256, state).summary, "All 2 file(s) OK");
    // A folder that does not hold the files takes no list that cannot verify.
    EXPECT_THROW(model.save(dir.url("root/a")), VFSError);
}

// Parts older than the part before them are offered, not joined unasked.
TEST(CombineDialog, OlderPartsAfterAFullRunWaitForTheUser)
{
    TempDir dir;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int n = 1; n <= 5; ++n) {
        const QByteArray name = "p/f." + SplitEngine::partSuffix(n);
        dir.write(name, n <= 3 ? "new!" : "old!");
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(n <= 3 ? now : now - 3600), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).constData(), times, 0), 0);
    }
    dir.mkdir("dst");
    Scene scene;
    scene.open(dir.url("p"), dir.url("dst"), idOf(dir, "p/f.001"));
    scene.cmd.perform(Cmd::combineFiles);
    auto *combine = scene.view<CombineDialog>();
    ASSERT_NE(combine, nullptr);
    ASSERT_NE(combine->alsoDoubtfulBox(), nullptr);
    EXPECT_TRUE(combine->alsoDoubtfulBox()->isVisible());
    EXPECT_FALSE(combine->alsoDoubtfulBox()->isChecked());
    EXPECT_TRUE(combine->captionLabel()->text().startsWith(QStringLiteral("3 part(s)")));
    combine->buttons()->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return scene.cmd.toast() == QStringLiteral("Created f"); }));
    EXPECT_EQ(readFile(dir.file("dst/f")), "new!new!new!");

    scene.cmd.perform(Cmd::combineFiles);
    combine = scene.view<CombineDialog>();
    ASSERT_NE(combine, nullptr);
    combine->alsoDoubtfulBox()->click();
    EXPECT_TRUE(combine->captionLabel()->text().startsWith(QStringLiteral("5 part(s)")));
    combine->buttons()->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return scene.cmd.toast() == QStringLiteral("Created f (combined)"); }));
    EXPECT_EQ(readFile(dir.file("dst/f (combined)")), "new!new!new!old!old!");
}

TEST(SplitDialog, EveryPresetShowsItsWholeText)
{
    TempDir dir;
    dir.write("src/big", "x");
    Scene scene;
    scene.open(dir.url("src"), dir.url("src"), idOf(dir, "src/big"));
    scene.cmd.perform(Cmd::splitFile);
    auto *split = scene.view<SplitDialog>();
    ASSERT_NE(split, nullptr);
    ASSERT_TRUE(waitUntil([&] { return split->isVisible(); }));
    int presets = 0;
    for (QPushButton *button : split->findChildren<QPushButton *>()) {
        if (!button->isVisible() || split->buttons()->isAncestorOf(button))
            continue;
        ++presets;
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_TRUE(split->rect().contains(QRect(button->mapTo(split, QPoint(0, 0)), button->size())));
    }
    EXPECT_EQ(presets, 6);
    scene.cmd.setDialog(std::nullopt);
}

// The proposed link name keeps the bytes of a name that is not valid UTF-8, from the first key
// to the link on disk.
TEST(MakeLinkDialog, DefaultNameKeepsTheBytes)
{
    TempDir dir;
    dir.write("real/bad\xff.txt", "t");
    Scene scene;
    scene.open(dir.url("real"), dir.url("real"), idOf(dir, "real/bad\xff.txt"));
    scene.cmd.perform(Cmd::makeLink);
    auto *dialog = scene.view<MakeLinkDialog>();
    ASSERT_NE(dialog, nullptr);
    scene.window.activateWindow();
    dialog->pathField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible() && dialog->pathField()->hasFocus(); }));
    QTest::keyClick(dialog->pathField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return scene.cmd.dialog() == std::nullopt; }));
    QByteArray text(256, 0);
    text.resize(::readlink(dir.file("real/bad\xff.txt link").constData(), text.data(), text.size()));
    EXPECT_EQ(text, dir.file("real/bad\xff.txt"));
    EXPECT_FALSE(exists(dir.file("real/bad\xef\xbf\xbd.txt link")));
}

// Esc in the main window stops the running busy job (split, combine, attributes); the job
// ends as cancelled and the line is cleared. With a dialog open, Esc is the dialog's.
TEST(BusyJob, EscInTheMainWindowCancelsTheJob)
{
    TempDir dir;
    dir.write("w/f", "x");
    Scene scene;
    scene.open(dir.url("w"), dir.url("w"), idOf(dir, "w/f"));
    QWidget *table = qobject_cast<QWidget *>(scene.cmd.table(PaneSide::left));
    ASSERT_NE(table, nullptr);
    std::atomic<bool> started { false };
    BusyWork<int> work = [&started](Flag &cancel, const std::function<void(qint64)> &) -> int {
        started = true;
        for (int i = 0; i < 30000 && !cancel.get(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (cancel.get())
            throw CancelledError();
        return 1;
    };
    QCoro::Task<BusyResult<int>> job = runBusy<int>(scene.cmd, QStringLiteral("Splitting big\u2026"), 100, std::move(work));
    std::optional<BusyResult<int>> outcome;
    auto wait = [&]() -> QCoro::Task<void> { outcome = co_await std::move(job); };
    QCoro::Task<void> waiting = wait();
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    EXPECT_EQ(scene.cmd.busyText(), QStringLiteral("Splitting big\u2026"));
    QTest::keyClick(table, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 30000));
    EXPECT_TRUE(outcome->cancelled());
    EXPECT_EQ(scene.cmd.busyText(), std::nullopt);
}
