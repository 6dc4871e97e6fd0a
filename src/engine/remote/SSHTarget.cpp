#include "engine/remote/SSHTarget.h"

#include <QHashFunctions>
#include <QRegularExpression>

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
    // A URL reads a host of digits ("42", "10.1", "0x7f.1") as an IPv4 address and keeps it
    // as 0.0.0.42: the pane would show, and ssh reach, another host than the one typed (an
    // ssh configuration alias "42" would no longer apply).
    QUrl probe;
    probe.setHost(host);
    static const QRegularExpression dotted(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    if (const QString read = probe.host();
        read.compare(host, Qt::CaseInsensitive) != 0 && dotted.match(read).hasMatch())
        return QStringLiteral("Refused host name \u201c%1\u201d: it would be read as the address %2; type the address "
                              "in full")
            .arg(host, read);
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
