#include "engine/transfer/QueuedTransfer.h"

#include "platform/AppIdentity.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

namespace vostrel::QueueFile {

namespace {

std::optional<QStringList> strings(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

std::optional<QList<SavedLogin>> logins(const QJsonValue &value)
{
    if (value.isUndefined())
        return QList<SavedLogin> {};
    if (!value.isArray())
        return std::nullopt;
    QList<SavedLogin> out;
    for (const QJsonValue &v : value.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue target = o.value(QStringLiteral("target"));
        const auto args = strings(o.value(QStringLiteral("args")));
        const auto jumps = strings(o.value(QStringLiteral("jumpHosts")));
        if (!v.isObject() || !target.isString() || !args || !jumps)
            return std::nullopt;
        out.append({ target.toString(), *args, *jumps });
    }
    return out;
}

} // namespace

QByteArray encode(const QList<QueuedTransfer> &records)
{
    QJsonArray array;
    for (const QueuedTransfer &r : records) {
        QJsonObject o;
        o.insert(QStringLiteral("move"), r.move);
        o.insert(QStringLiteral("src"), QJsonArray::fromStringList(r.src));
        o.insert(QStringLiteral("dst"), QJsonArray::fromStringList(r.dst));
        o.insert(QStringLiteral("title"), r.title);
        o.insert(QStringLiteral("interrupted"), r.interrupted);
        if (!r.logins.isEmpty()) {
            QJsonArray list;
            for (const SavedLogin &login : r.logins)
                list.append(QJsonObject { { QStringLiteral("target"), login.target },
                    { QStringLiteral("args"), QJsonArray::fromStringList(login.args) },
                    { QStringLiteral("jumpHosts"), QJsonArray::fromStringList(login.jumpHosts) } });
            o.insert(QStringLiteral("logins"), list);
        }
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<QueuedTransfer>> decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<QueuedTransfer> out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue move = o.value(QStringLiteral("move"));
        const QJsonValue title = o.value(QStringLiteral("title"));
        const QJsonValue interrupted = o.value(QStringLiteral("interrupted"));
        const auto src = strings(o.value(QStringLiteral("src")));
        const auto dst = strings(o.value(QStringLiteral("dst")));
        const auto saved = logins(o.value(QStringLiteral("logins")));
        if (!move.isBool() || !title.isString() || !interrupted.isBool() || !src || !dst || !saved)
            return std::nullopt;
        out.append({ move.toBool(), *src, *dst, title.toString(), interrupted.toBool(), *saved });
    }
    return out;
}

QString path()
{
    return platform::appDataDir() + QStringLiteral("/transfer-queue.json");
}

bool write(const QList<QueuedTransfer> &records)
{
    const QString target = path();
    if (records.isEmpty()) {
        QFile::remove(target);
        return true;
    }
    const QByteArray data = encode(records);
    const QString temp = target + QStringLiteral(".vsr-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool ok = file.write(data) == data.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!ok || std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

QList<QueuedTransfer> read()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decode(file.readAll()).value_or(QList<QueuedTransfer>{});
}

} // namespace vostrel::QueueFile
