#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <optional>

namespace vostrel {

// One saved connection: everything the user wants to remember about one remote account.
// Never a password: those live in the keychain only.
struct ConnectionProfile
{
    QUuid id = QUuid::createUuid(); // stays the same through edits
    QString name;
    QString host; // host name, address or alias of the user's ssh configuration
    QString user; // empty leaves the choice to ssh
    std::optional<int> port; // absent leaves the choice to ssh
    QString startPath = QStringLiteral("/~"); // "/~" is the remote home folder
    bool savePassword = false;
    QString identityFile; // may begin with "~"
    QString jumpHost; // ssh's -J form
    QString extraOptions; // one ssh option a line, "keyword value"

    // The list-row tag of the profile: "p:" and the id in upper-case text.
    QString tag() const { return QStringLiteral("p:") + idText(); }
    QString idText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

    bool operator==(const ConnectionProfile &) const = default;
};

inline size_t qHash(const ConnectionProfile &p, size_t seed = 0)
{
    return qHashMulti(seed, p.id, p.name, p.host, p.user, p.port.has_value(), p.port.value_or(0), p.startPath,
                      p.savePassword, p.identityFile, p.jumpHost, p.extraOptions);
}

} // namespace vostrel
