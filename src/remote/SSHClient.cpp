#include "remote/SSHClient.h"

#include "model/VFS.h"

#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace vostrel {

namespace {

QString notAvailableText()
{
    return QStringLiteral("Not available yet");
}

struct Clients
{
    std::mutex lock;
    QHash<SSHTarget, std::shared_ptr<SSHClient>> table;
    SSHClient::Backend backend;
};

Clients &clients()
{
    static Clients *instance = new Clients(); // outlives every thread that may still check
    return *instance;
}

SSHClient::Backend currentBackend()
{
    std::lock_guard guard(clients().lock);
    return clients().backend;
}

// The results of one round of checks, shared with checks that outlive the round.
struct Round
{
    std::mutex lock;
    std::condition_variable done;
    int pending = 0;
    QList<SSHTarget> live;
};

} // namespace

std::shared_ptr<SSHClient> SSHClient::shared(const SSHTarget &target)
{
    std::lock_guard guard(clients().lock);
    auto &slot = clients().table[target];
    if (!slot)
        slot.reset(new SSHClient(target));
    return slot;
}

void SSHClient::setBackend(Backend backend)
{
    std::lock_guard guard(clients().lock);
    clients().backend = std::move(backend);
}

QCoro::Task<QString> SSHClient::exec(QString command)
{
    const Backend backend = currentBackend();
    if (!backend.exec)
        throw VFSError(notAvailableText());
    co_return co_await backend.exec(m_target, command);
}

QCoro::Task<std::optional<QString>> SSHClient::disconnect()
{
    const Backend backend = currentBackend();
    if (!backend.disconnect)
        co_return notAvailableText();
    co_return co_await backend.disconnect(m_target);
}

QList<SSHTarget> SSHClient::liveTargets(int limitMs)
{
    QList<SSHTarget> targets;
    std::function<bool(const SSHTarget &, int)> check;
    {
        std::lock_guard guard(clients().lock);
        targets = clients().table.keys();
        check = clients().backend.check;
    }
    if (!check || targets.isEmpty())
        return {};

    // Each check runs on a thread of its own, so one that hangs past its limit keeps no other
    // check and not the caller waiting; it ends on its own and its late answer is dropped.
    auto round = std::make_shared<Round>();
    round->pending = int(targets.size());
    for (const SSHTarget &target : targets) {
        std::thread([round, check, target, limitMs] {
            const bool answers = check(target, limitMs);
            std::lock_guard guard(round->lock);
            if (answers)
                round->live.append(target);
            --round->pending;
            round->done.notify_all();
        }).detach();
    }
    std::unique_lock guard(round->lock);
    // A little beyond the limit, for checks that keep theirs but answer at its very end.
    round->done.wait_for(guard, std::chrono::milliseconds(limitMs + limitMs / 4), [&] { return round->pending == 0; });
    QList<SSHTarget> live = round->live;
    guard.unlock();
    // Sorted by key through an index list: each key is built once, and no target is swapped.
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(live.size());
    for (qsizetype i = 0; i < live.size(); ++i)
        order.append({ live[i].key(), i });
    std::sort(order.begin(), order.end());
    QList<SSHTarget> sorted;
    sorted.reserve(live.size());
    for (const auto &entry : order)
        sorted.append(live[entry.second]);
    return sorted;
}

QString SSHClient::remotePath(const QString &path)
{
    auto quoted = [](const QString &text) {
        QString out = text;
        out.replace(u'\'', QLatin1String("'\\''"));
        return u'\'' + out + u'\'';
    };
    const QString home = QStringLiteral("\"$HOME\"");
    if (path == QLatin1String("/~"))
        return home;
    if (path.startsWith(QLatin1String("/~/")))
        return home + quoted(path.mid(2)); // "$HOME"'/rest'
    return quoted(path);
}

} // namespace vostrel
