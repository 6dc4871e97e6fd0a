#pragma once

// The built-in console self test started by "--selftest": it makes a work folder, runs its
// check groups in a fixed order, prints one line per check and a summary, and ends the
// process with status 0 when every check passed, else 1. Main thread only; it waits by
// sleeping between looks at published state, so the event loop keeps running meanwhile.
//
// Report lines:
//   "== group ==" before each group,
//   "  ok   message" or "  FAIL message" for each check, "  --   message (not run: reason)"
//   for a check that cannot hold in this process,
//   an empty line and "passed/total checks passed" at the end.

#include <QKeyEvent>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace vostrel {

class TransferJob;

class SelfTest
{
public:
    SelfTest() = delete;

    // Checks made so far, and how many of them failed; never reset during a run.
    static qint64 checks;
    static qint64 failures;

    // The whole self test; ends the process and never returns.
    static QCoro::Task<void> run();
    // Gives the program's launch the self test and what its test hooks run.
    static void connectLaunchHooks();
    // Everything run() does before it ends the process: the groups and the summary. Gives
    // the exit status.
    static QCoro::Task<int> runGroups();

    // Records one check and prints its line. Never stops the run.
    static void check(bool ok, const QString &message);
    // A check that cannot hold here: "  --   message (not run: reason)", counted neither as
    // passed nor as failed.
    static void notRun(const QString &message, const QString &reason);
    // Why checks of file permissions cannot hold in this process (root, whom permissions do
    // not bind); empty when they can.
    static QString permissionsUnbound();
    // Prints a group header.
    static void header(const QString &group);
    // Prints a line that is no check (a group shows what it checks).
    static void print(const QString &line);
    // The summary: an empty line, then passed "/" total " checks passed".
    static void printSummary();
    static QString summaryLine();
    // 0 when no check failed, else 1.
    static int exitStatus() { return failures == 0 ? 0 : 1; }

    // Where report lines go (standard output unless a test catches them).
    static std::function<void(const QString &line)> &output();

    // The folder "vsr-selftest-" + a fresh upper-case UUID in the temporary folder, created
    // (a failure is ignored). It is never removed.
    static QString makeWorkRoot();
    static QString workRoot() { return s_workRoot; }

    // Returns once `isFinished` holds, looking every 100 ms, at most 600 times; a job that has
    // not finished by then is left as it is. A job is waited for as waitFor(job).
    // (Tests give a shorter limit.)
    static QCoro::Task<void> waitUntil(
        std::function<bool()> isFinished, int steps = kWaitSteps, int stepMs = kWaitStepMs);
    template <typename Job> static QCoro::Task<void> waitFor(std::shared_ptr<Job> job)
    {
        return waitUntil([job] { return job->isFinished(); });
    }
    static constexpr int kWaitStepMs = 100;
    static constexpr int kWaitSteps = 600;

    // Sleeps without blocking the main thread.
    static QCoro::Task<void> sleep(int ms);

    // A synthetic key press with no modifiers, the text serving as its characters; nothing
    // when there is no text to carry.
    static std::unique_ptr<QKeyEvent> ev(int key, const QString &text);
    // Types a text into the controller one character at a time, each as a key press handed to
    // its key handling for the active side.
    static void typeStr(const QString &text);
    // Hands one key press to the controller for its active side.
    static void deliver(QKeyEvent &event);

    // The groups (each prints its own header).
    static void parseChecks();
    static void renameMaskChecks();
    static void diffChecks();
    static void formatterChecks();
    static void connectionProfileChecks();
    static QCoro::Task<void> archiveSniffChecks();
    // With the key-map check, which has no header of its own.
    static void dirSizeCacheChecks();
    static QCoro::Task<void> conflictPolicyChecks();
    // With the number-format check, which has no header of its own.
    static void plistChecks();
    static QCoro::Task<void> packJobChecks();
    static QCoro::Task<void> archiveChecks();
    static QCoro::Task<void> escDigitChecks();
    static QCoro::Task<void> localTransferChecks();
    static QCoro::Task<void> queueTests(QString root);

    // The suites after the runner's own groups; each takes the work folder. The search and
    // pasteboard suites share the header "search", which the runner prints.
    static void searchTests(const QString &root);
    static void pasteboardTests(const QString &root);
    static QCoro::Task<void> fileToolTests(QString root);
    // The second part of the file tools group, given the refused delete of the first.
    static QCoro::Task<void> fileToolLaterTests(QString root, std::shared_ptr<TransferJob> readOnlyDelete);
    static QCoro::Task<void> sqliteTests(QString root);
    static QCoro::Task<void> dumpImportTests(QString root);
    // The SQLite shell the sqlite suite builds its database with.
    static QString &sqliteProgram();
    // Against the private server of VSR_TEST_SSH ("port:key:user"), with its askpass group
    // when VSR_TEST_PASSPHRASE_KEY is set; prints its own headers.
    static QCoro::Task<void> sshTests(QString value, QString root);
    // The passphrase of the askpass group's key.
    static QString &testPassphrase();

private:
    static QString s_workRoot;
};

} // namespace vostrel
