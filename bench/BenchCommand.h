#pragma once

// The commands of vostrel-bench. A command group is one .cpp file that registers its commands
// with a static BenchCommand object; main.cpp needs no change for a new group.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace vostrel::bench {

// Arguments are the raw bytes of the command line (paths need not be UTF-8).
using BenchArgs = QList<QByteArray>;
using BenchFunction = int (*)(const BenchArgs &args);

struct BenchCommand
{
    BenchCommand(const char *name, const char *usage, BenchFunction run);

    const char *name;
    const char *usage; // the arguments, as shown in the help text
    BenchFunction run;

    static const QList<const BenchCommand *> &all();

private:
    static QList<const BenchCommand *> &registry();
};

// The program's main after its own commands: a core application, then the registered command
// named by the first argument; the usage (with `moreUsage` lines first) when there is none.
int runCommand(int argc, char **argv, const char *program, const QStringList &moreUsage = {});

// Runs a task to its end on the event loop; its exception reaches the caller (QCoro::waitFor
// alone would wait forever for a task that throws).
template <typename T> T runTask(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> t, std::exception_ptr &err) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            err = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(guarded(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace vostrel::bench
