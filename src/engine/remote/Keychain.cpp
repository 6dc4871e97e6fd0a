/*
 * Passes each call on to the secret store under one fixed service name, turning text into UTF-8 on
 * the way in and checking it on the way out.
 */
#include "engine/remote/Keychain.h"

#include "platform/SecretStore.h"

#include <QStringDecoder>

namespace vostrel::Keychain {

using platform::SecretReply;
using platform::SecretStore;

namespace {
QString service()
{
    return QString::fromLatin1(kService);
}
} // namespace

std::optional<QString> get(const QString &account)
{
    const SecretReply reply = SecretStore::read(service(), account);
    if (reply.status != SecretReply::Status::ok)
        return std::nullopt;
    // Stateless makes a character cut off at the end count as an error instead of being held for
    // more input, so a truncated secret yields nothing.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(reply.data);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

bool set(const QString &secret, const QString &account, QString *why)
{
    const SecretReply reply = SecretStore::write(service(), account, secret.toUtf8());
    if (reply.status == SecretReply::Status::ok)
        return true;
    if (why)
        *why = reply.message;
    return false;
}

void remove(const QString &account)
{
    SecretStore::remove(service(), account);
}

} // namespace vostrel::Keychain
