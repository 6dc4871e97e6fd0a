/*
 * Runs the program as a child process and turns what it leaves behind into values a test can
 * compare. runProgram prepares the environment, then polls the child, feeding its output through
 * takeLines into a ChildRun until the child ends, the caller's condition holds or time runs out.
 * Tests pass the collected lines to compareLines and look at the pictures through pngNames and
 * pngSize. A picture folder must be made before the run, since making it deletes what it held.
 */
#include "WalkSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>

namespace vostrel::test {

namespace {

// Rewritten for each run at the same path; the file is closed on return, before the child starts.
QString screenConfig()
{
    const QString path = QDir::tempPath() + QStringLiteral("/walk-screen.json");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(R"({"windowFrameMargins": false, "screens": [{"name": "walk", "x": 0, "y": 0,
            "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    return path;
}

// Bytes after the last newline stay in pending for the next call: "ab\ncd" adds "ab" and keeps
// "cd". Decoding whole lines only also keeps a UTF-8 character that arrives in two reads intact.
void takeLines(QProcess &process, QByteArray &pending, ChildRun &run)
{
    pending += process.readAllStandardOutput();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        run.lines.append(QString::fromUtf8(pending.left(end)));
        pending.remove(0, end + 1);
    }
    run.errors += process.readAllStandardError();
}

} // namespace

QString tempPath(const QString &name)
{
    return QDir::tempPath() + u'/' + name;
}

QString pictureFolder(const QString &name)
{
    const QString path = tempPath(QStringLiteral("pictures-") + name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

ChildRun runProgram(
    const Vars &vars, int limitMs, const std::function<bool(const ChildRun &)> &stopWhen, int aliveForMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Walkthrough variables inherited from the caller would start other walks too. keys() returns
    // a copy, so removing inside the loop is fine.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("VSR_UITEST")) || name.startsWith(QLatin1String("VSR_SNAPSHOT")))
            env.remove(name);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screenConfig());
    // Options set by the caller win. With abort_on_error a sanitizer report ends in a signal,
    // which counts as a crash rather than an exit status.
    if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1"));
    for (const auto &[name, value] : vars)
        env.insert(name, value);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(VOSTREL_PROGRAM));
    process.start();
    ChildRun run;
    if (!process.waitForStarted(30000)) {
        run.errors = "could not start " VOSTREL_PROGRAM;
        return run;
    }
    QByteArray pending;
    const QDeadlineTimer deadline(limitMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // The short wait lets the deadline and stopWhen be checked even while the child prints
        // nothing.
        process.waitForReadyRead(100);
        takeLines(process, pending, run);
        if (stopWhen && stopWhen(run)) {
            // Returns early if the child ends in this time, and the state check below then records
            // the exit.
            if (aliveForMs > 0)
                process.waitForFinished(aliveForMs);
            break;
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(30000);
    } else {
        run.exited = true;
    }
    // Picks up what arrived after the last read; a final line without a newline is kept too.
    takeLines(process, pending, run);
    if (!pending.isEmpty())
        run.lines.append(QString::fromUtf8(pending));
    if (run.exited) {
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.status = run.crashed ? -1 : process.exitCode();
    }
    return run;
}

QString compareLines(const QStringList &lines, const QStringList &patterns)
{
    // Runs to the longer list, and the two length checks come before at(), which needs a valid
    // index. Indexes in messages start at 0.
    for (int i = 0; i < qMax(lines.size(), patterns.size()); ++i) {
        if (i >= lines.size())
            return QStringLiteral("missing line %1, wanted /%2/").arg(i).arg(patterns.at(i));
        if (i >= patterns.size())
            return QStringLiteral("extra line %1: %2").arg(i).arg(lines.at(i));
        const QRegularExpression re(QRegularExpression::anchoredPattern(patterns.at(i)));
        if (!re.match(lines.at(i)).hasMatch())
            return QStringLiteral("line %1: %2\n  wanted /%3/").arg(i).arg(lines.at(i), patterns.at(i));
    }
    return {};
}

std::optional<QSize> pngSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return std::nullopt;
    file.close();
    // The size comes from the header, without decoding the picture.
    QImageReader reader(path, "png");
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

QStringList pngNames(const QString &folder)
{
    QStringList names = QDir(folder).entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
    return names;
}

std::string describe(const ChildRun &run)
{
    // Only the last 4000 bytes of the error output are shown, where a crash report would end.
    return ("exited=" + QString::number(run.exited) + " status=" + QString::number(run.status) + "\nstdout:\n"
        + run.lines.join(u'\n') + "\nstderr (tail):\n" + QString::fromUtf8(run.errors.right(4000)))
        .toStdString();
}

} // namespace vostrel::test
