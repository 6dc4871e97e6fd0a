// Times the import of a large MySQL dump as the viewer's table mode does it, then shows a CSV
// file in a viewer window and leaves the application running.

#include "selftest/UITest.h"

#include "controller/Kestrom.h"
#include "ui/tools/ToolWindows.h"
#include "engine/database/DumpImport.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

QString importOutcome(const QUrl &source, const QUrl &dest)
{
    ImportControl ctl;
    try {
        DumpImport::convert(source, DumpKind::mysql, ctl, dest, [](double, const QString &) {});
        return QStringLiteral("ok");
    } catch (const ImportError &e) {
        return QStringLiteral("ImportError(message: ") + UITest::quoted(e.message) + u')';
    } catch (const ImportCancelled &) {
        return QStringLiteral("ImportCancelled()");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

QCoro::Task<void> UITest::run8(QString folder)
{
    outDir = folder;
    QElapsedTimer started;
    started.start();
    const QString data = QDir::tempPath() + QStringLiteral("/vsr-ui8");
    const QUrl source = platform::localURL(data + QStringLiteral("/big.sql"));
    const QUrl dest = platform::localURL(data + QStringLiteral("/big.sqlite"));
    const QUrl csv = platform::localURL(data + QStringLiteral("/demo.csv"));

    // Removed first, so that every run imports in full instead of reusing a finished file.
    QFile::remove(data + QStringLiteral("/big.sqlite"));
    // Named: a capturing lambda temporary inside co_await has its captures destroyed twice.
    auto import = [source, dest] { return importOutcome(source, dest); };
    const QString outcome = co_await QtConcurrent::run(&platform::workPool(), import);
    print(QStringLiteral("DIFF8 big import ") + outcome + QStringLiteral(" in ")
        + num(double(started.nsecsElapsed()) / 1e9) + QStringLiteral("s"));

    const QString name = QStringLiteral("demo.csv");
    FileItem row;
    row.setId(FileItem::makeID(csv));
    row.setUrl(csv);
    row.setFileName(name);
    row.setSize(1);
    row.setModDate(QDateTime::currentDateTime());
    ToolWindows::openSkimmet({ row }, 0, Kestrom::shared(), QString(), 0);
    co_await pause(3.0);
    snap(QStringLiteral("80-csv"));
}

} // namespace vostrel
