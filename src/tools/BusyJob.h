#pragma once

// The busy-job runner of the controller: one long file job (split, combine) on a background
// thread, shown in the command-line bar's busy line as its text and then its whole percentage.

#include "controller/Kestrom.h"
#include "model/VFS.h"
#include "transfer/TransferTypes.h"

#include <QtConcurrent>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorofuture.h>

namespace vostrel {

// The outcome of a busy job: the work's value, or the error it failed with.
template <typename T>
struct BusyResult
{
    std::optional<T> value;
    std::exception_ptr error;

    bool ok() const { return !error; }
    // The error's user-readable text; empty on success.
    QString errorText() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return vostrel::errorText(e);
        } catch (...) {
            return QStringLiteral("Unknown error");
        }
    }
};

template <typename T>
using BusyWork = std::function<T(Flag &cancel, const std::function<void(qint64)> &progress)>;

// Called on the main thread; resumes there with the outcome, after clearing the busy line.
// The work gets a cancel flag nobody sets (the job has no cancel control) and a progress
// function taking the bytes done so far.
template <typename T>
QCoro::Task<BusyResult<T>> runBusy(Kestrom &cmd, QString text, qint64 total, BusyWork<T> work)
{
    auto cancel = std::make_shared<Flag>();
    auto finished = std::make_shared<Flag>();
    cmd.setBusyText(text);
    // The controller lives as long as the process.
    Kestrom *target = &cmd;
    auto job = [cancel, finished, text, total, work = std::move(work), target]() {
        qint64 lastShown = -1;
        const std::function<void(qint64)> progress = [&](qint64 done) {
            const qint64 percent = total >= 1 ? done * 100 / total : 0;
            if (percent == lastShown)
                return;
            lastShown = percent;
            // The worker never waits for the update; one that arrives after the job has
            // returned leaves the busy line alone.
            QMetaObject::invokeMethod(
                target,
                [finished, target, line = text + QStringLiteral("  ") + QString::number(percent) + u'%'] {
                    if (!finished->get())
                        target->setBusyText(line);
                },
                Qt::QueuedConnection);
        };
        BusyResult<T> result;
        try {
            result.value.emplace(work(*cancel, progress));
        } catch (...) {
            result.error = std::current_exception();
        }
        finished->set(true);
        return result;
    };
    QFuture<BusyResult<T>> running = QtConcurrent::run(std::move(job));
    BusyResult<T> result = co_await running;
    target->setBusyText(std::nullopt);
    co_return result;
}

} // namespace vostrel
