#pragma once

// One SSH destination: user, host and port. Targets name the per-host state (clients,
// connection checks), so they compare and hash on all three fields; an absent user or port
// equals only an absent one.

#include <QString>
#include <QUrl>

#include <optional>

namespace vostrel {

struct SSHTarget
{
    std::optional<QString> user;
    QString host;
    std::optional<int> port;

    // The URL's user, host and port; nothing when it has no host or an empty one.
    static std::optional<SSHTarget> fromURL(const QUrl &url);

    // "user@host:port", each part only when present.
    QString key() const;
    // "user@host" (the user only when present): what ssh is given after "--".
    QString destination() const;
    // Why ssh must not be started for this target, or nothing when it may: a host or user
    // that begins with "-" (ssh would read it as an option) or holds blanks or control
    // characters (it would split or forge words in ssh's own configuration handling).
    std::optional<QString> refusal() const;
    // The pane location of a remote path on this target: always "sftp", with a leading "/"
    // added when missing. Every character of the path is kept ("#", "?" and "%" included).
    QUrl url(const QString &path) const;

    bool operator==(const SSHTarget &) const = default;
};

size_t qHash(const SSHTarget &target, size_t seed = 0);

} // namespace vostrel
