/*
 * Turns queue records into JSON text and back, and keeps that text in one file on disk. Saving
 * ends in encodeLists() whichever way it starts: write() and encode() first turn each record's src
 * and dst into JSON arrays, while writeLists() takes arrays made elsewhere. Loading runs from
 * read() through decode(), which is all or nothing: one malformed record rejects the whole list.
 * No state is held between calls.
 */
#include "engine/transfer/QueuedTransfer.h"

#include "platform/AppIdentity.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace vostrel::QueueFile {

namespace {

// A missing key arrives here as an undefined value, which is not an array, so a required list that
// is absent is refused. An empty array is valid and gives an empty list.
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
    // encodeLists() leaves the key out when a job has no logins, so absence means an empty list.
    // An explicit null is not undefined and is refused below.
    if (value.isUndefined())
        return QList<SavedLogin> {};
    if (!value.isArray())
        return std::nullopt;
    QList<SavedLogin> out;
    for (const QJsonValue &v : value.toArray()) {
        // For a value that is not an object this gives an empty one, so the look-ups are harmless
        // and one test afterwards can cover every case.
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

void appendURL(QByteArray &json, const QUrl &url)
{
    // The fully encoded form is ASCII and escapes quotes, backslashes and controls as %XX; the
    // check keeps the string valid JSON whatever a URL may hold.
    const QByteArray text = url.toEncoded();
    const bool plain = std::all_of(text.begin(), text.end(),
        [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; });
    json += '"';
    if (plain) {
        json += text;
        json += '"';
        return;
    }
    for (const char c : text) {
        // Only the backslash is added here; the character itself follows at the end of the loop.
        if (c == '"' || c == '\\')
            json += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            static const char hex[] = "0123456789abcdef";
            json += "\\u00";
            json += hex[(c >> 4) & 0xf];
            json += hex[c & 0xf];
            continue;
        }
        json += c;
    }
    json += '"';
}

// The src and dst bytes go in as they are, unchecked, so each must already be a complete JSON
// array or the whole text becomes unreadable.
QByteArray encodeLists(const QList<EncodedTransfer> &records)
{
    QByteArray out = "[";
    for (const EncodedTransfer &e : records) {
        const QueuedTransfer &r = e.fields;
        QJsonObject o;
        o.insert(QStringLiteral("move"), r.move);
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
        if (!r.roots.isEmpty())
            o.insert(QStringLiteral("roots"), QJsonArray::fromStringList(r.roots));
        // The other fields follow the lists inside the same object: "{" is dropped from theirs.
        const QByteArray rest = QJsonDocument(o).toJson(QJsonDocument::Compact);
        // A size above 1 means that a record already follows the opening bracket, so the first one
        // gets no comma.
        if (out.size() > 1)
            out += ',';
        out += "{\"src\":";
        out += e.src;
        out += ",\"dst\":";
        out += e.dst;
        out += ',';
        // For example, {"interrupted":false,"move":true,"title":"x"} loses its first character and
        // its last brace closes the record. The three keys that are always inserted keep this part
        // from being empty, which would leave a dangling comma.
        out += QByteArrayView(rest).sliced(1);
    }
    out += ']';
    return out;
}

namespace {

QList<EncodedTransfer> withLists(const QList<QueuedTransfer> &records)
{
    QList<EncodedTransfer> out;
    for (const QueuedTransfer &r : records) {
        out.append({ r, QJsonDocument(QJsonArray::fromStringList(r.src)).toJson(QJsonDocument::Compact),
            QJsonDocument(QJsonArray::fromStringList(r.dst)).toJson(QJsonDocument::Compact) });
    }
    return out;
}

} // namespace

QByteArray encode(const QList<QueuedTransfer> &records)
{
    return encodeLists(withLists(records));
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
        const QJsonValue rootsValue = o.value(QStringLiteral("roots"));
        const auto roots = rootsValue.isUndefined() ? std::optional(QStringList {}) : strings(rootsValue);
        if (!move.isBool() || !title.isString() || !interrupted.isBool() || !src || !dst || !saved || !roots)
            return std::nullopt;
        // The values are matched by position, so their order must follow the members of
        // QueuedTransfer.
        out.append({ move.toBool(), *src, *dst, title.toString(), interrupted.toBool(), *saved, *roots });
    }
    return out;
}

QString path()
{
    return platform::appDataDir() + QStringLiteral("/transfer-queue.json");
}

bool write(const QList<QueuedTransfer> &records)
{
    return writeLists(withLists(records));
}

bool writeLists(const QList<EncodedTransfer> &records)
{
    const QString target = path();
    if (records.isEmpty()) {
        QFile::remove(target);
        return true;
    }
    const QByteArray data = encodeLists(records);
    // The temporary name is in the target's own folder, so the rename stays within one file
    // system.
    const QString temp = target + QStringLiteral(".vsr-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // The mode is narrowed while the file is still empty, and the rename carries it over to the
    // target.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The order counts: write() may only fill QFile's buffer, flush() hands that to the system,
    // and fsync() can then force it to disk. A short write counts as a failure.
    const bool ok = file.write(data) == data.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    // std::rename replaces an existing target in one step, where QFile::rename would refuse to. On
    // failure only the temporary file is removed, and the old list stays.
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
