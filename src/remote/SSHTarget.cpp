#include "remote/SSHTarget.h"

#include <QHashFunctions>

namespace vostrel {

std::optional<SSHTarget> SSHTarget::fromURL(const QUrl &url)
{
    if (url.host().isEmpty())
        return std::nullopt;
    SSHTarget target;
    if (!url.userName().isEmpty())
        target.user = url.userName();
    target.host = url.host();
    if (url.port() >= 0)
        target.port = url.port();
    return target;
}

QString SSHTarget::key() const
{
    QString text;
    if (user)
        text += *user + u'@';
    text += host;
    if (port)
        text += u':' + QString::number(*port);
    return text;
}

QUrl SSHTarget::url(const QString &path) const
{
    QUrl out;
    out.setScheme(QStringLiteral("sftp"));
    if (user)
        out.setUserName(*user);
    out.setHost(host);
    if (port)
        out.setPort(*port);
    // Decoded mode: the path is taken as it stands, so "%" never starts an escape and "#" or
    // "?" never start a fragment or a query.
    out.setPath(path.startsWith(u'/') ? path : u'/' + path, QUrl::DecodedMode);
    return out;
}

size_t qHash(const SSHTarget &target, size_t seed)
{
    return qHashMulti(
        seed, target.user.value_or(QString()), target.user.has_value(), target.host, target.port.value_or(-1));
}

} // namespace vostrel
