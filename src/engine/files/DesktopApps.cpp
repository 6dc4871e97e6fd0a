/*
 * Finds desktop entries by path, id or MIME type and turns them into DesktopApp values. The
 * lookups end in readDesktopEntry(), which gets its keys from readDesktopGroup(), the parser that
 * also serves the mimeapps.list files. Results are not cached, so each call sees the files as they
 * are on disk. A failed lookup gives an empty optional instead of an error.
 */
#include "engine/files/DesktopApps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vostrel::platform {

namespace {

const QString kSuffix = QStringLiteral(".desktop");

// Trims spaces and tabs only (a setting's other white space is the user's).
QString trimBlanks(const QString &s)
{
    // b and e enclose the part to keep, with e one past its end. They meet when the text is all
    // blanks, which gives an empty string.
    qsizetype b = 0, e = s.size();
    while (b < e && (s.at(b) == QLatin1Char(' ') || s.at(b) == QLatin1Char('\t')))
        ++b;
    while (e > b && (s.at(e - 1) == QLatin1Char(' ') || s.at(e - 1) == QLatin1Char('\t')))
        --e;
    return s.mid(b, e - b);
}

} // namespace

QHash<QString, QString> readDesktopGroup(const QString &path, const QString &group)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    bool inGroup = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    // Desktop entries are small; anything huge is not one.
    const QByteArray data = file.read(1 << 20);
    for (const QByteArray &raw : data.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Another group's header ends the wanted one. If the wanted group occurs twice, both
            // parts are read into the same table.
            inGroup = line == header;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" (-1) and lines with an empty key (0). The split is at the first
        // "=", so "Exec=a b=c" gives the value "a b=c".
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // A translated key such as "Name[de]" is a key of its own and does not replace "Name".
        if (!values.contains(key))
            values.insert(key, line.mid(eq + 1).trimmed());
    }
    return values;
}

namespace {

std::optional<DesktopApp> findById(const QString &id)
{
    // A slash would let the id lead out of the folder it is appended to.
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QString &dir : applicationDirs()) {
        const QString path = dir + QLatin1Char('/') + id;
        // The first folder that has the file decides, even if its entry is then rejected. An entry
        // marked hidden in the user's folder thus masks one of the same id in a system folder.
        if (QFileInfo::exists(path))
            return readDesktopEntry(path);
    }
    return std::nullopt;
}

} // namespace

QStringList mimeAppsListFiles()
{
    QStringList desktops;
    // With the variable set to "A:B", the files tried in one folder are a-mimeapps.list,
    // b-mimeapps.list and mimeapps.list, in that order. The names are lower case, hence toLower().
    for (const QString &d : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << d.toLower();
    QStringList files;
    auto addFrom = [&](const QStringList &dirs) {
        for (const QString &dir : dirs) {
            for (const QString &d : desktops)
                files << dir + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
            files << dir + QStringLiteral("/mimeapps.list");
        }
    };
    // Order is precedence, since defaultApplication() stops at its first hit: configuration
    // folders come before application folders, and every defaults.list comes last.
    addFrom(QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation));
    addFrom(applicationDirs());
    for (const QString &dir : applicationDirs())
        files << dir + QStringLiteral("/defaults.list");
    return files;
}

QStringList applicationDirs()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

std::optional<DesktopApp> readDesktopEntry(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const auto entry = readDesktopGroup(path, QStringLiteral("Desktop Entry"));
    // A file that cannot be read gives an empty table, so its missing Type is rejected here too.
    if (entry.value(QStringLiteral("Type")) != QLatin1String("Application")
        || entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return std::nullopt;
    DesktopApp app;
    app.path = path;
    app.name = entry.value(QStringLiteral("Name"));
    if (app.name.isEmpty()) {
        app.name = QFileInfo(path).fileName();
        app.name.chop(kSuffix.size());
    }
    app.icon = entry.value(QStringLiteral("Icon"));
    return app;
}

std::optional<DesktopApp> findApplication(const QString &setting)
{
    const QString s = trimBlanks(setting);
    if (s.isEmpty())
        return std::nullopt;
    if (s.startsWith(QLatin1Char('/')) || s.startsWith(QLatin1Char('~'))) {
        QString path = s;
        // "~/x.desktop" with the home folder /home/u becomes /home/u/x.desktop: mid(1) drops the
        // tilde and keeps the slash. Other forms, such as "~name/", are not expanded.
        if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
            path = QDir::homePath() + path.mid(1);
        if (!path.endsWith(kSuffix))
            return std::nullopt;
        return readDesktopEntry(path);
    }
    // "editor" and "editor.desktop" thus find the same entry.
    return findById(s.endsWith(kSuffix) ? s : s + kSuffix);
}

std::optional<DesktopApp> defaultApplication(const QString &mimeType)
{
    for (const QString &file : mimeAppsListFiles()) {
        // A file that does not mention the type yields an empty string, which splits into no ids,
        // and the search moves on to the next file.
        const QString ids = readDesktopGroup(file, QStringLiteral("Default Applications")).value(mimeType);
        for (const QString &id : ids.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // From "a.desktop;b.desktop;" b is taken when a is not installed or its entry is
            // rejected.
            if (auto app = findById(id.trimmed()))
                return app;
        }
    }
    return std::nullopt;
}

QIcon applicationIcon(const DesktopApp &app)
{
    QIcon icon;
    if (QDir::isAbsolutePath(app.icon))
        icon = QIcon(app.icon);
    else if (!app.icon.isEmpty())
        icon = QIcon::fromTheme(app.icon);
    // fromTheme() gives a null icon for a name the theme lacks, so an unknown name ends up here
    // just like an empty one.
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    return icon;
}

} // namespace vostrel::platform
