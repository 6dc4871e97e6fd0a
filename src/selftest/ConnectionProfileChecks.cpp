// The "connection profile" group: the ssh arguments of a saved connection, reading an older
// saved record, the jump-host names and what a password prompt names.

#include "engine/remote/AskpassRequest.h"
#include "engine/remote/ConnectionProfile.h"
#include "engine/remote/ConnectionStore.h"
#include "engine/remote/SSHClient.h"
#include "selftest/ReportText.h"
#include "selftest/SelfTest.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>


namespace vostrel {

namespace {

// One record read the way the stored list is read.
std::optional<ConnectionProfile> decoded(const QJsonObject &object)
{
    // The record is wrapped in brackets because decode() reads a whole list, here one with a
    // single element.
    const QByteArray record = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QList<ConnectionProfile> list = ConnectionStore::decode('[' + record + ']').profiles;
    // A record that was dropped gives an empty list and therefore no value, which the caller's
    // check reports as a failure.
    return list.size() == 1 ? std::optional<ConnectionProfile>(list.first()) : std::nullopt;
}

} // namespace

void SelfTest::connectionProfileChecks()
{
    header(QStringLiteral("connection profile"));
    const QString first = QStringLiteral("bastion.example.org");
    const QString second = QStringLiteral("relay.example");

    // Each entry carries something to strip: a user and port, a space after the comma, and a
    // scheme with a trailing slash. The bare host names must come back in the given order.
    const QStringList hops = SSHClient::jumpHostNames(QStringLiteral("me@") + first + QStringLiteral(":2222, ") + second
                                                      + QStringLiteral(",ssh://u@h3/"));
    check(hops == QStringList{first, second, QStringLiteral("h3")}, QStringLiteral("jump host names"));

    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("n");
    profile.host = QStringLiteral("h");
    profile.user = QStringLiteral("u");
    profile.port = std::nullopt;
    profile.startPath = QStringLiteral("/~");
    profile.savePassword = false;
    profile.identityFile = QStringLiteral("~/k");
    profile.jumpHost = QStringLiteral("j@jump:22");
    // The comment line and the blank line must vanish and the outer spaces be trimmed, which
    // leaves two options, each with its own -o.
    profile.extraOptions = QStringLiteral("# c\nServerAliveInterval 30\n\n  HostKeyAlgorithms +ssh-rsa ");
    const QStringList args = SSHClient::profileArgs(profile);
    // No shell expands "~" in an argument list, so the key path must already be absolute.
    // IdentitiesOnly=yes keeps ssh from offering other keys held by an agent. Host and user are
    // not expected here.
    const QStringList wanted{QStringLiteral("-i"), QDir::homePath() + QStringLiteral("/k"), QStringLiteral("-o"),
                             QStringLiteral("IdentitiesOnly=yes"), QStringLiteral("-J"), QStringLiteral("j@jump:22"),
                             QStringLiteral("-o"), QStringLiteral("ServerAliveInterval 30"), QStringLiteral("-o"),
                             QStringLiteral("HostKeyAlgorithms +ssh-rsa")};
    check(args == wanted, QStringLiteral("profile args ") + selftest::listText(args));

    // This record has no id, port or jump host, and decoding must still accept it. Its start path
    // differs from the default "/~", so the check shows that the value was really read.
    const QJsonDocument old = QJsonDocument::fromJson(R"({"name":"a","host":"b","user":"c","startPath":"/x"})");
    const std::optional<ConnectionProfile> profileRead = decoded(old.object());
    check(profileRead && profileRead->jumpHost.isEmpty() && profileRead->startPath == QStringLiteral("/x"),
          QStringLiteral("old profile JSON still decodes"));

    // The key path is the text between the single quotes.
    const AskpassRequest passphrase{QStringLiteral("1"), QStringLiteral("t"),
                                    QStringLiteral("Enter passphrase for key '/Users/x/.ssh/id_ed25519':")};
    // The host lies between the "@" and the "'s password:" ending, so neither the user nor the
    // apostrophe may be part of it.
    const AskpassRequest password{QStringLiteral("2"), QStringLiteral("t"),
                                  QStringLiteral("me@") + first + QStringLiteral("'s password:")};
    check(passphrase.keyPath() == QStringLiteral("/Users/x/.ssh/id_ed25519") && password.promptHost() == first,
          QStringLiteral("askpass prompt parsing"));
}

} // namespace vostrel
