#include "engine/remote/SSHTarget.h"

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

QString SSHTarget::destination() const
{
    return user ? *user + u'@' + host : host;
}

namespace {
bool hostileWord(const QString &word)
{
    if (word.startsWith(u'-'))
        return true;
    for (const QChar c : word) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}
} // namespace

std::optional<QString> SSHTarget::refusal() const
{
    if (host.isEmpty())
        return QStringLiteral("No host name given");
    if (hostileWord(host))
        return QStringLiteral("Refused host name \u201c%1\u201d: it may not begin with \u201c-\u201d or hold blanks or control characters")
            .arg(host.simplified());
    if (user && (user->isEmpty() || hostileWord(*user)))
        return QStringLiteral("Refused user name \u201c%1\u201d: it may not be empty, begin with \u201c-\u201d or hold blanks or control characters")
            .arg(user->simplified());
    return std::nullopt;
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
