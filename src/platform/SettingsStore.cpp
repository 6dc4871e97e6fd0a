#include "platform/SettingsStore.h"

#include "platform/AppIdentity.h"

#include <QFile>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

QString settingsPath()
{
    return configDir() + QStringLiteral("/Vostrel.conf");
}

// QSettings replaces the file through a temporary one on every save, so the private mode has
// to be put back after each save, not only when the file is first made.
void makePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    ::chmod(native.constData(), 0600);
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

std::optional<double> finite(double value)
{
    // "nan" and "inf" parse as numbers, but no setting can use them.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

SettingsStore &SettingsStore::shared()
{
    static SettingsStore store;
    return store;
}

SettingsStore::SettingsStore()
    : m_settings(settingsPath(), QSettings::IniFormat)
{
    // Created empty and private before QSettings writes it: its replacement keeps the mode.
    makePrivate(m_settings.fileName());
}

bool SettingsStore::contains(const QString &key) const
{
    return m_settings.contains(key);
}

void SettingsStore::remove(const QString &key)
{
    m_settings.remove(key);
    sync();
}

std::optional<bool> SettingsStore::boolValue(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value)) {
        const double number = value.toDouble();
        if (number == 0 || number == 1)
            return number == 1;
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    if (isNumber(value))
        return finite(value.toDouble());
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return finite(number);
}

std::optional<qint64> SettingsStore::intValue(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    bool ok = false;
    if (value.typeId() == QMetaType::QString) {
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    } else if (!isNumber(value)) {
        return std::nullopt;
    }
    // A whole number that was written as a floating-point one ("3.0").
    const std::optional<double> number = doubleValue(key);
    if (!number || *number != std::trunc(*number) || std::fabs(*number) > 9.0e15)
        return std::nullopt;
    return qint64(*number);
}

std::optional<QString> SettingsStore::stringValue(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        if (isNumber(value))
            return value.toString();
        return std::nullopt;
    }
}

std::optional<QStringList> SettingsStore::stringListValue(const QString &key) const
{
    if (!m_settings.contains(key))
        return std::nullopt;
    const QVariant value = m_settings.value(key);
    switch (value.typeId()) {
    case QMetaType::QStringList:
        return value.toStringList();
    // The INI form cannot tell a list of one from a plain text.
    case QMetaType::QString:
        return QStringList{value.toString()};
    // The INI form of an empty list reads back as no value at all.
    case QMetaType::UnknownType:
        return QStringList{};
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant &element : value.toList()) {
            if (element.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(element.toString());
        }
        return list;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QDateTime> SettingsStore::dateValue(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    QDateTime date;
    if (value.typeId() == QMetaType::QDateTime)
        date = value.toDateTime();
    else if (value.typeId() == QMetaType::QString)
        date = QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

void SettingsStore::setBool(const QString &key, bool value)
{
    m_settings.setValue(key, value);
    sync();
}

void SettingsStore::setDouble(const QString &key, double value)
{
    m_settings.setValue(key, value);
    sync();
}

void SettingsStore::setInt(const QString &key, qint64 value)
{
    m_settings.setValue(key, value);
    sync();
}

void SettingsStore::setString(const QString &key, const QString &value)
{
    m_settings.setValue(key, value);
    sync();
}

void SettingsStore::setStringList(const QString &key, const QStringList &value)
{
    m_settings.setValue(key, value);
    sync();
}

void SettingsStore::setDate(const QString &key, const QDateTime &value)
{
    m_settings.setValue(key, value.toString(Qt::ISODateWithMs));
    sync();
}

void SettingsStore::sync()
{
    // Each write is saved at once: the file is small, and a crash or a second instance must
    // not lose it. Saving also rereads changes that another process made meanwhile.
    ensurePrivateDir(configDir());
    m_settings.sync();
    makePrivate(m_settings.fileName());
}

QString SettingsStore::fileName() const
{
    return m_settings.fileName();
}

} // namespace vostrel::platform
