#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace vostrel {

// One saved connection.
struct ConnectionProfile
{
    QUuid id;
    QString name;
    QString host;
    QString user; // empty when none
    std::optional<int> port;
    QString startPath = QStringLiteral("/~");
    bool savePassword = false;
    QString identityFile;
    QString jumpHost;
    QString extraOptions; // one ssh option a line

    bool operator==(const ConnectionProfile &) const = default;
};

} // namespace vostrel
