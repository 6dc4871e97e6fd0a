#pragma once

// The busy-job runner of the controller: one long file job (split, combine, a recursive
// attribute change) on a background thread, shown in the command-line bar's busy line as its
// text and then its whole percentage. Esc in the main window, while no dialog is open, cancels
// the newest running job.

#include "controller/Kestrom.h"
#include "engine/files/VFS.h"
#include "platform/WorkPool.h"
#include "engine/transfer/TransferTypes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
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
    // Stopped by the user (Esc).
    bool cancelled() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const CancelledError &) {
            return true;
        } catch (...) {
        }
        return false;
    }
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

namespace busyjob {

// Sets a job's cancel flag on Esc in the main window while no dialog is open; the key goes no
// further. Newer watches see the key first (event filters run newest first).
class EscapeWatch : public QObject
{
public:
    EscapeWatch(Kestrom &cmd, std::shared_ptr<Flag> cancel)
        : m_cmd(cmd), m_cancel(std::move(cancel))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EscapeWatch() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool press = event->type() == QEvent::KeyPress;
        if ((!press && event->type() != QEvent::ShortcutOverride) || m_cancel->get() || m_cmd.dialog())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        const auto *widget = qobject_cast<QWidget *>(watched);
        const QObject *main = m_cmd.mainWindow();
        if (!widget || !main || widget->window() != main)
            return false;
        // Claimed before any shortcut of the window can take it; the press then cancels.
        key->accept();
        if (press)
            m_cancel->set(true);
        return true;
    }

private:
    Kestrom &m_cmd;
    std::shared_ptr<Flag> m_cancel;
};

} // namespace busyjob

// Called on the main thread; resumes there with the outcome, after clearing the busy line.
// The work gets a cancel flag that Esc sets (see EscapeWatch) and a progress function taking
// the amount done so far, out of `total`.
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
    const auto watch = std::make_unique<busyjob::EscapeWatch>(cmd, cancel);
    QFuture<BusyResult<T>> running = QtConcurrent::run(&platform::workPool(), std::move(job));
    BusyResult<T> result = co_await running;
    target->setBusyText(std::nullopt);
    co_return result;
}

} // namespace vostrel
