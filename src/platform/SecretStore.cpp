/*
 * Turns the keyring's asynchronous jobs into blocking calls with a time limit. Each public
 * operation is packed into a function, queued to a worker thread's event loop and run there
 * against the current backend, while the caller sleeps on a condition variable. The answer lands
 * in a record that caller and worker share. One process-wide state, guarded by one mutex, holds
 * the backend, the limit, the thread and the latest call that timed out.
 */
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vostrel::platform {

namespace {

// The desktop's store through QtKeychain, never with its clear-text fallback.
class KeychainBackend : public SecretBackend
{
public:
    void read(const QString &service, const QString &account, Done done) override
    {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        // The raw job pointer is still valid in the callback: the job deletes itself only after it
        // has signalled that it finished.
        run(job, [job, done] {
            SecretReply reply = replyOf(*job);
            if (reply.status == SecretReply::Status::ok)
                reply.data = job->textData().toUtf8();
            done(reply);
        });
    }

    void write(const QString &service, const QString &account, const QByteArray &secret, Done done) override
    {
        // One write that replaces the item's secret where it is: the store never goes through
        // a state without the old secret.
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        // The secret is stored as text, so its bytes must be valid UTF-8 to read back unchanged.
        job->setTextData(QString::fromUtf8(secret));
        run(job, [job, done] { done(replyOf(*job)); });
    }

    void remove(const QString &service, const QString &account, Done done) override
    {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        run(job, [job, done] { done(replyOf(*job)); });
    }

private:
    static void run(QKeychain::Job *job, std::function<void()> finished)
    {
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        // The job is also the connection's context, so the callback goes away together with it.
        QObject::connect(job, &QKeychain::Job::finished, job, [finished](QKeychain::Job *) { finished(); });
        job->start();
    }

    // Success and a missing entry return early without a message. The other outcomes carry the
    // job's error text, or a fixed sentence when that text is blank.
    static SecretReply replyOf(const QKeychain::Job &job)
    {
        SecretReply reply;
        switch (job.error()) {
        case QKeychain::NoError:
            reply.status = SecretReply::Status::ok;
            return reply;
        case QKeychain::EntryNotFound:
            reply.status = SecretReply::Status::absent;
            return reply;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            reply.status = SecretReply::Status::unavailable;
            break;
        default:
            reply.status = SecretReply::Status::failed;
            break;
        }
        reply.message = job.errorString().trimmed();
        if (reply.message.isEmpty())
            reply.message = QStringLiteral("The keyring refused the request");
        return reply;
    }
};

// One call's answer slot, guarded by the state's mutex. Caller and worker own it jointly, so an
// answer that comes after the caller has left still has somewhere to go.
struct Pending
{
    bool answered = false;
    SecretReply reply;
};

struct State
{
    std::mutex lock;
    std::condition_variable answered;
    std::shared_ptr<SecretBackend> backend;
    int limitMs = SecretStore::kDefaultLimitMs;
    // A call that ran out of time and has not been answered yet.
    std::shared_ptr<Pending> hung;
    QThread *thread = nullptr;
    QObject *context = nullptr;
    bool ended = false; // the application is gone: no new worker
};

State &state()
{
    static State *instance = new State(); // the worker may still answer while the process ends
    return *instance;
}

// The worker thread with its event loop, started on first use; held at most a second at exit.
QObject *workerContext(State &s)
{
    // The caller must hold the state's lock. After the application has ended the context is null,
    // and that null is what tells the caller to give up.
    if (s.context || s.ended)
        return s.context;
    s.thread = new QThread();
    s.thread->setObjectName(QStringLiteral("secret store"));
    s.context = new QObject();
    // Living on the worker thread makes the context's queued calls run in that thread's event
    // loop.
    s.context->moveToThread(s.thread);
    QObject::connect(s.thread, &QThread::finished, s.context, &QObject::deleteLater);
    s.thread->start();
    qAddPostRoutine([] {
        State &st = state();
        QThread *thread = nullptr;
        {
            // The thread is taken out of the state under the lock but waited for without it,
            // because a worker delivering an answer needs the same lock to finish.
            std::lock_guard guard(st.lock);
            std::swap(thread, st.thread);
            st.context = nullptr;
            st.ended = true;
        }
        if (!thread)
            return;
        thread->quit();
        // A thread that is still running after the second is left undeleted: destroying a running
        // QThread aborts the process.
        if (thread->wait(1000))
            delete thread;
    });
    return s.context;
}

SecretReply unavailable(const QString &message)
{
    SecretReply reply;
    reply.status = SecretReply::Status::unavailable;
    reply.message = message;
    return reply;
}

// Runs one operation on the worker and waits for its answer. The lock is held from the first check
// until the wait releases it, so an answer cannot slip in between queuing the work and starting to
// wait.
SecretReply call(const std::function<void(SecretBackend &, SecretBackend::Done)> &operation)
{
    State &s = state();
    std::unique_lock guard(s.lock);
    if (s.hung && !s.hung->answered)
        return unavailable(QStringLiteral("The keyring is not answering"));
    s.hung.reset();
    if (!s.backend)
        s.backend = std::make_shared<KeychainBackend>();
    // The queued function keeps its own reference, so replacing the backend meanwhile cannot
    // destroy the one in use.
    std::shared_ptr<SecretBackend> backend = s.backend;
    QObject *context = workerContext(s);
    if (!context)
        return unavailable(QStringLiteral("The keyring cannot be reached while the program ends"));
    const int limit = s.limitMs;
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        context,
        [backend, pending, operation] {
            operation(*backend, [pending](SecretReply reply) {
                State &st = state();
                {
                    std::lock_guard answerGuard(st.lock);
                    // The first answer wins; a repeated one must not change a reply the caller may
                    // already be reading.
                    if (pending->answered)
                        return;
                    // For a call that timed out, this flag is what lets later calls through again;
                    // its late reply is read by nobody.
                    pending->answered = true;
                    pending->reply = std::move(reply);
                }
                st.answered.notify_all();
            });
        },
        Qt::QueuedConnection);
    // Several callers may wait at once and every answer wakes them all, so each checks its own
    // record before going on.
    if (!s.answered.wait_for(guard, std::chrono::milliseconds(limit), [&] { return pending->answered; })) {
        s.hung = pending;
        // The limit is shown in seconds with two significant digits: 3000 ms gives "3" and 1500 ms
        // gives "1.5".
        return unavailable(QStringLiteral("The keyring did not answer within %1 s").arg(limit / 1000.0, 0, 'g', 2));
    }
    return pending->reply;
}

} // namespace

SecretReply SecretStore::read(const QString &service, const QString &account)
{
    // Captured by value: the call may still run after its caller gave up waiting.
    return call([service, account](SecretBackend &backend, SecretBackend::Done done) {
        backend.read(service, account, std::move(done));
    });
}

SecretReply SecretStore::write(const QString &service, const QString &account, const QByteArray &secret)
{
    // After a timeout the queued write may still be carried out, so an unavailable reply does not
    // prove that the old secret is still in place.
    return call([service, account, secret](SecretBackend &backend, SecretBackend::Done done) {
        backend.write(service, account, secret, std::move(done));
    });
}

SecretReply SecretStore::remove(const QString &service, const QString &account)
{
    return call([service, account](SecretBackend &backend, SecretBackend::Done done) {
        backend.remove(service, account, std::move(done));
    });
}

void SecretStore::setBackend(std::shared_ptr<SecretBackend> backend)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.backend = std::move(backend);
    // Forgetting the unanswered call keeps the new backend from being refused for the old one's
    // silence. If the new backend is null, the next call creates the desktop's.
    s.hung.reset();
}

void SecretStore::setTimeLimit(int ms)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    // Zero or a negative value restores the default. A call already waiting keeps the limit it
    // started with.
    s.limitMs = ms > 0 ? ms : kDefaultLimitMs;
}

} // namespace vostrel::platform
