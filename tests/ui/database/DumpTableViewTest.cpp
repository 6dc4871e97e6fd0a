// The table view of a dump or CSV file: progress, Cancel and the browser at the end.

#include "engine/database/DumpImport.h"
#include "ui/database/DumpTableView.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "ui/transfer/TransferViews.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>

namespace vostrel::dumptableviewtest {

using test::TempDir;

// The first statement names column a twice and is refused. The import still ends as done, with the
// refusal counted in the notice above the browser, and the count stays at one although the INSERT
// names a table the dump does not create.
TEST(DumpTableView, ShowsProgressThenTheBrowserWithItsNotice)
{
    TempDir dir;
    const QUrl src = platform::localURL(dir.write("d.sql", "CREATE TABLE t (a int, a int);\nINSERT INTO u VALUES (1,2);\n"));
    DumpTableView view(src, DumpKind::mysql);
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Reading the SQL dump into tables…"));
    EXPECT_EQ(view.infoLabel()->text(), QStringLiteral("Starting…"));
    // The transfer views' bar, 380 by 24 with its percentage, and no stand-in.
    ASSERT_EQ(view.findChild<ThickProgressBar *>(), view.progressBar());
    EXPECT_EQ(view.findChild<QProgressBar *>(), nullptr);
    EXPECT_EQ(view.progressBar()->value(), 0.0);
    EXPECT_EQ(view.progressBar()->width(), 380);
    EXPECT_EQ(view.progressBar()->minimumHeight(), 24);
    // Waits for any end state, then asserts done, so a failed import prints its message instead of
    // running into the timeout.
    ASSERT_TRUE(test::waitUntil([&] { return view.model()->state() != DumpImportModel::State::running; }, 20000));
    ASSERT_EQ(view.model()->state(), DumpImportModel::State::done) << view.model()->message().toStdString();
    ASSERT_NE(view.browser(), nullptr);
    ASSERT_NE(view.noticeLabel(), nullptr);
    EXPECT_EQ(view.noticeLabel()->text(), QStringLiteral("1 skipped, first at line 1: duplicate column name: a"));
}

TEST(DumpTableView, CancelShowsTheFailureCard)
{
    TempDir dir;
    QByteArray csv = "a,b\n";
    // Each row is 25 bytes, so this makes about 377,000 rows. The conversion has to be still
    // running when Cancel is clicked for the card to say "Cancelled".
    while (csv.size() < 9 * 1024 * 1024)
        csv += "1234567,abcdefghijklmnop\n";
    auto view = std::make_unique<DumpTableView>(platform::localURL(dir.write("big.csv", csv)), DumpKind::csv);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Reading the CSV into a table…"));
    view->cancelButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return view->model()->state() != DumpImportModel::State::running; }, 20000));
    EXPECT_EQ(view->model()->state(), DumpImportModel::State::failed);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Cannot show this file as a table"));
    EXPECT_EQ(view->messageLabel()->text(), QStringLiteral("Cancelled"));
    const QString cache = QString::fromUtf8(platform::nativePath(DumpImport::cacheDir()));
    // ls -A lists dot files too, and grep -q exits with 0 only on a match. A non-zero status
    // therefore means that no temporary file with this prefix stayed in the cache folder.
    EXPECT_NE(test::sh(QStringLiteral("ls -A '") + cache + QStringLiteral("' | grep -q '^.vsr-'")), 0);

    // Closing a view during its conversion stops the conversion; nothing is written afterwards.
    auto closing = std::make_unique<DumpTableView>(platform::localURL(dir.write("big2.csv", csv)), DumpKind::csv);
    // Destroys the view right after its construction. Waiting for the pool makes leftover work end
    // inside this test, while the source folder still exists.
    closing.reset();
    platform::workPool().waitForDone();
}

} // namespace vostrel::dumptableviewtest
