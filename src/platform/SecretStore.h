#pragma once

// The desktop's secret store (the freedesktop Secret Service, reached through QtKeychain),
// made synchronous for its callers with a time limit.
//
// The service answers over D-Bus and may not answer at all (no session bus, a locked or hung
// keyring daemon). Every call therefore runs on one worker thread of its own and the caller
// waits at most the time limit; a call that timed out keeps the service marked as not
// answering until its late answer comes, so that later calls fail at once instead of each
// waiting the limit again. Nothing is ever written anywhere else: there is no clear-text
// fallback. Any thread.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace vostrel::platform {

struct SecretReply
{
    enum class Status {
        ok, // done; for a read the secret is in `data`
        absent, // a read or remove found no item
        unavailable, // no service answered (none running, or not within the limit)
        failed, // the service answered with an error
    };
    Status status = Status::unavailable;
    QByteArray data;
    QString message; // why, for the user, when not ok
};

// Talks to one kind of store. Its members are called on the secret store's worker thread,
// which runs an event loop, and may answer later on that thread; each calls `done` once.
class SecretBackend
{
public:
    using Done = std::function<void(SecretReply)>;
    virtual ~SecretBackend() = default;
    virtual void read(const QString &service, const QString &account, Done done) = 0;
    // Replaces the item's secret, or adds the item; the old secret stays when this fails.
    virtual void write(const QString &service, const QString &account, const QByteArray &secret, Done done) = 0;
    virtual void remove(const QString &service, const QString &account, Done done) = 0;
};

class SecretStore
{
public:
    static constexpr int kDefaultLimitMs = 3000;

    static SecretReply read(const QString &service, const QString &account);
    static SecretReply write(const QString &service, const QString &account, const QByteArray &secret);
    static SecretReply remove(const QString &service, const QString &account);

    // Tests put in a backend of their own (nothing: the desktop's again) and a shorter limit.
    static void setBackend(std::shared_ptr<SecretBackend> backend);
    static void setTimeLimit(int ms);
};

} // namespace vostrel::platform
