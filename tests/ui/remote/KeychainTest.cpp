// Remembered secrets: against a real Secret Service (gnome-keyring on a private session bus),
// with no session bus at all, and behind the secret store with backends that hang or refuse
// to write.

#include "ui/main/AppServices.h"
#include "controller/Kestrom.h"
#include "platform/SecretStore.h"
#include "engine/remote/AskpassBroker.h"
#include "engine/remote/Keychain.h"

#include "SecretService.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <mutex>

using namespace vostrel;
using namespace vostrel::test;
using platform::SecretBackend;
using platform::SecretReply;
using platform::SecretStore;

namespace {

// Every file below the test's HOME and TMPDIR that holds the bytes.
QStringList filesHolding(const QByteArray &needle)
{
    QStringList out;
    for (const char *var : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
        QDirIterator it(QString::fromLocal8Bit(qgetenv(var)), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
                out.append(file.fileName());
        }
    }
    return out;
}

// An in-memory store that can refuse writes or hold every call at a gate.
class FakeBackend : public SecretBackend
{
public:
    void read(const QString &, const QString &account, Done done) override
    {
        hold();
        std::lock_guard guard(lock);
        SecretReply reply;
        reply.status = items.contains(account) ? SecretReply::Status::ok : SecretReply::Status::absent;
        reply.data = items.value(account);
        done(reply);
    }
    void write(const QString &, const QString &account, const QByteArray &secret, Done done) override
    {
        hold();
        std::lock_guard guard(lock);
        SecretReply reply;
        if (failWrites) {
            reply.status = SecretReply::Status::failed;
            reply.message = QStringLiteral("disk full");
        } else {
            reply.status = SecretReply::Status::ok;
            items.insert(account, secret);
        }
        done(reply);
    }
    void remove(const QString &, const QString &account, Done done) override
    {
        hold();
        std::lock_guard guard(lock);
        SecretReply reply;
        reply.status = items.remove(account) ? SecretReply::Status::ok : SecretReply::Status::absent;
        done(reply);
    }

    std::mutex lock;
    QHash<QString, QByteArray> items;
    bool failWrites = false;
    Gate *gate = nullptr;

private:
    void hold()
    {
        if (gate)
            gate->wait();
    }
};

class KeychainFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SecretStore::setBackend(backend);
        SecretStore::setTimeLimit(300);
    }
    void TearDown() override
    {
        SecretStore::setBackend(nullptr);
        SecretStore::setTimeLimit(0);
    }
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};

} // namespace

TEST(Keychain, RealServiceKeepsOneItemPerAccountAsGiven)
{
    SecretService &service = SecretService::shared();
    ASSERT_TRUE(service.running()) << service.error().toStdString();
    const QString account = QStringLiteral("key:/home/u/.ssh/id_ed25519");

    EXPECT_FALSE(Keychain::get(account)) << "never set";
    Keychain::remove(account); // nothing to remove: no effect
    QString why;
    ASSERT_TRUE(Keychain::set(QStringLiteral("first"), account, &why)) << why.toStdString();
    ASSERT_TRUE(Keychain::set(QStringLiteral("zweites Geheimnis \u00e4\u2603"), account, &why)) << why.toStdString();
    EXPECT_EQ(Keychain::get(account), QStringLiteral("zweites Geheimnis \u00e4\u2603"));
    // The account text is used as it stands: blanks and letter case name other items.
    EXPECT_FALSE(Keychain::get(QStringLiteral(" key:/home/u/.ssh/id_ed25519")));
    EXPECT_FALSE(Keychain::get(QStringLiteral("KEY:/home/u/.ssh/id_ed25519")));
    ASSERT_TRUE(Keychain::set(QString(), QStringLiteral("u@h:2222"), &why)) << why.toStdString();
    EXPECT_EQ(Keychain::get(QStringLiteral("u@h:2222")), QString()) << "an empty secret is a secret";

    Keychain::remove(account);
    EXPECT_FALSE(Keychain::get(account));
    EXPECT_TRUE(Keychain::get(QStringLiteral("u@h:2222")));
}

TEST(Keychain, WithoutAnyServiceNothingIsRememberedAnywhere)
{
    SecretService::withoutSessionBus();
    const QString secret = QStringLiteral("s3cret-without-a-home");
    QString why;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Keychain::set(secret, QStringLiteral("me@host"), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(Keychain::get(QStringLiteral("me@host")));
    Keychain::remove(QStringLiteral("me@host"));
    EXPECT_LT(clock.elapsed(), 3 * SecretStore::kDefaultLimitMs + 2000);
    EXPECT_EQ(filesHolding(secret.toUtf8()), QStringList());
}

// "Remember this password" on the askpass card with no keyring: the user is told, and the
// password is kept nowhere but in this run's memory.
TEST(Keychain, RememberingWithoutAServiceTellsTheUser)
{
    SecretService::withoutSessionBus();
    appservices::startAskpassBroker();
    const AskpassRequest request {QStringLiteral("q1"), QStringLiteral("me@example.invalid"),
                                  QStringLiteral("me@example.invalid's password:")};
    AskpassBroker::shared().answer(request, QStringLiteral("typed-pw-42"), true);
    EXPECT_TRUE(Kestrom::shared().toast().startsWith(QLatin1String("Not remembered: "))) << Kestrom::shared().toast().toStdString();
    EXPECT_EQ(filesHolding("typed-pw-42"), QStringList());
}

TEST_F(KeychainFake, AFailedWriteKeepsTheOldSecret)
{
    ASSERT_TRUE(Keychain::set(QStringLiteral("old"), QStringLiteral("acct")));
    backend->failWrites = true;
    QString why;
    EXPECT_FALSE(Keychain::set(QStringLiteral("new"), QStringLiteral("acct"), &why));
    EXPECT_EQ(why, "disk full");
    EXPECT_EQ(Keychain::get(QStringLiteral("acct")), QStringLiteral("old"));
}

TEST_F(KeychainFake, AHangingServiceCostsOneLimitThenAnswersAtOnceUntilItWakes)
{
    Gate gate;
    backend->items.insert(QStringLiteral("acct"), "kept");
    backend->gate = &gate;
    QString why;
    // The first call waits its limit and no longer; the calls after it do not wait at all
    // while the service still hangs (the limit is 300 ms; the bound is loose for busy hosts).
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Keychain::get(QStringLiteral("acct")));
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 20000);
    clock.restart();
    EXPECT_FALSE(Keychain::set(QStringLiteral("x"), QStringLiteral("acct"), &why));
    EXPECT_EQ(why, "The keyring is not answering");
    EXPECT_FALSE(Keychain::get(QStringLiteral("acct")));
    EXPECT_LT(clock.elapsed(), 250);

    backend->gate = nullptr;
    gate.open();
    // Once the late answer is in, the service is asked again.
    ASSERT_TRUE(waitUntil([] { return Keychain::get(QStringLiteral("acct")).has_value(); }, 20000));
    EXPECT_EQ(Keychain::get(QStringLiteral("acct")), QStringLiteral("kept")) << "the refused write changed nothing";
}
