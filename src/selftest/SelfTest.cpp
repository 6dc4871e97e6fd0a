#include "selftest/SelfTest.h"

#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"

#include <QDir>
#include <QKeyEvent>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace vostrel {

qint64 SelfTest::checks = 0;
qint64 SelfTest::failures = 0;
QString SelfTest::s_workRoot;

namespace {

// The panes list their folders in the background; the groups that read a pane need that
// first listing. Waits at most this long for it.
constexpr int kFirstListingMs = 10000;

} // namespace

std::function<void(const QString &)> &SelfTest::output()
{
    static std::function<void(const QString &)> sink = [](const QString &line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    return sink;
}

void SelfTest::print(const QString &line)
{
    output()(line);
}

void SelfTest::header(const QString &group)
{
    print(QStringLiteral("== ") + group + QStringLiteral(" =="));
}

void SelfTest::check(bool ok, const QString &message)
{
    ++checks;
    if (!ok)
        ++failures;
    print((ok ? QStringLiteral("  ok   ") : QStringLiteral("  FAIL ")) + message);
}

void SelfTest::notRun(const QString &message, const QString &reason)
{
    print(QStringLiteral("  --   ") + message + QStringLiteral(" (not run: ") + reason + u')');
}

QString SelfTest::permissionsUnbound()
{
    if (::geteuid() != 0)
        return {};
    return QStringLiteral("running as root, whom file permissions do not bind; run the self test as an ordinary user");
}

QString SelfTest::summaryLine()
{
    return QString::number(checks - failures) + u'/' + QString::number(checks) + QStringLiteral(" checks passed");
}

void SelfTest::printSummary()
{
    print(QString());
    print(summaryLine());
}

QString SelfTest::makeWorkRoot()
{
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-selftest-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(root);
    s_workRoot = root;
    return root;
}

QCoro::Task<void> SelfTest::sleep(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

QCoro::Task<void> SelfTest::waitUntil(std::function<bool()> isFinished, int steps, int stepMs)
{
    if (isFinished())
        co_return;
    for (int step = 0; step < steps; ++step) {
        co_await sleep(stepMs);
        if (isFinished())
            co_return;
    }
}

std::unique_ptr<QKeyEvent> SelfTest::ev(int key, const QString &text)
{
    if (text.isEmpty())
        return nullptr;
    return std::make_unique<QKeyEvent>(QEvent::KeyPress, key, Qt::NoModifier, text);
}

void SelfTest::deliver(QKeyEvent &event)
{
    Kestrom &cmd = Kestrom::shared();
    cmd.handleKey(&event, cmd.activeSide());
}

void SelfTest::typeStr(const QString &text)
{
    for (const QChar c : text) {
        // The key a keyboard gives for the character: letters and digits by their upper-case
        // code, anything else as a key without a code of its own.
        const char16_t u = c.toUpper().unicode();
        const int key = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') ? int(u) : int(Qt::Key_unknown);
        if (auto event = ev(key, QString(c)))
            deliver(*event);
    }
}

QCoro::Task<int> SelfTest::runGroups()
{
    // Jobs the checks make must not end up in the user's saved queue.
    Kestrom::persistQueue = false;
    const QString root = makeWorkRoot();

    Kestrom &cmd = Kestrom::shared();
    for (int waited = 0; waited < kFirstListingMs; waited += kWaitStepMs) {
        if (!cmd.left().loading() && !cmd.right().loading() && !cmd.active().items().isEmpty())
            break;
        co_await sleep(kWaitStepMs);
    }

    // The groups run in this order; each later group takes its place in it: parse, rename
    // masks, diff, local transfer, formatters, connection profile, archive by content, dir
    // size cache, conflict policies, plist, pack job, archive, esc + digit, transfer queue,
    // search (with pasteboard), file tools, sqlite, dump import, and the SSH suite when
    // VSR_TEST_SSH is set.
    parseChecks();
    renameMaskChecks();
    diffChecks();
    co_await localTransferChecks();
    formatterChecks();
    connectionProfileChecks();
    co_await archiveSniffChecks();
    dirSizeCacheChecks();
    co_await conflictPolicyChecks();
    plistChecks();
    co_await packJobChecks();
    co_await archiveChecks();
    co_await escDigitChecks();
    co_await queueTests(root);
    header(QStringLiteral("search"));
    searchTests(root);
    pasteboardTests(root);
    header(QStringLiteral("file tools"));
    co_await fileToolTests(root);
    header(QStringLiteral("sqlite"));
    co_await sqliteTests(root);
    header(QStringLiteral("dump import"));
    co_await dumpImportTests(root);
    if (qEnvironmentVariableIsSet("VSR_TEST_SSH"))
        co_await sshTests(qEnvironmentVariable("VSR_TEST_SSH"), root);
    else
        // A suite left out shows as such, not as a run without failures.
        print(QStringLiteral("ssh suite not run (VSR_TEST_SSH is not set)"));

    printSummary();
    co_return exitStatus();
}

QCoro::Task<void> SelfTest::run()
{
    const int status = co_await runGroups();
    std::fflush(stdout);
    // Ends here and now: transfer workers a wait gave up on may still run, and the normal
    // way out would tear down objects they use.
    ::_exit(status);
}

} // namespace vostrel
