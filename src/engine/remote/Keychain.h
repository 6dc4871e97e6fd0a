#pragma once

// Remembered login passwords and key passphrases, kept in the desktop's keyring as items of
// the service "Vostrel", one item per account text: a target key ("user@host:port"), "key:"
// and a key file path, or "jump:" and a jump host. The account text is used as it is given.
// Never in the settings or a file of ours. Any thread; every call returns within the secret
// store's time limit.

#include <QString>

#include <optional>

namespace vostrel::Keychain {

inline constexpr const char *kService = "Vostrel";

// The secret of the account; nothing when there is none, the keyring cannot be reached, or
// the data are not UTF-8.
std::optional<QString> get(const QString &account);
// Stores the secret, replacing the account's item in place: when this fails the old secret
// stays. False with the reason in `why` when nothing could be stored.
bool set(const QString &secret, const QString &account, QString *why = nullptr);
// Removes the account's item; nothing when there is none.
void remove(const QString &account);

} // namespace vostrel::Keychain
