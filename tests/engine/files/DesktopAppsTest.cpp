/*
 * Checks how an editor setting or a MIME type is resolved to a desktop entry's path, name and
 * icon, or to nothing. The tests write real entries below XDG_DATA_HOME, XDG_CONFIG_HOME and HOME,
 * so these must be set beforehand. Written files stay in place, and the second test overwrites the
 * first one's vsrtest-edit entry with one that has no icon.
 */
#include "engine/files/DesktopApps.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vostrel::platform;

namespace {

QString userAppsDir()
{
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(dir);
    return dir;
}

QString writeEntry(const QString &dir, const QString &file, const QByteArray &content)
{
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + file;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The file is flushed and closed when f goes out of scope, so a lookup after the return sees
    // the full content.
    f.write(content);
    return path;
}

} // namespace

TEST(DesktopApps, FindsApplicationsByIdOrPath)
{
    const QString apps = userAppsDir();
    // The translated name and the Name in the action group are decoys: only the plain Name in the
    // main group may be reported.
    const QString edit = writeEntry(apps, "vsrtest-edit.desktop",
        "# comment\n[Desktop Entry]\nType=Application\nName=Test Edit\nName[de]=Testen\n"
        "Icon=accessories-text-editor\nExec=vsrtest-edit %F\n[Desktop Action new]\n"
        "Name=Other\n");
    // Without a Name the entry is still found, and its id without the suffix serves as the name.
    writeEntry(apps, "vsrtest-noname.desktop", "[Desktop Entry]\nType=Application\n");
    writeEntry(apps, "vsrtest-hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nHidden=true\n");
    writeEntry(apps, "vsrtest-link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.org\n");
    const QString elsewhere = writeEntry(
        qEnvironmentVariable("HOME") + "/tools", "mine.desktop", "[Desktop Entry]\nName=Mine\nType=Application\n");

    const DesktopApp testEdit { edit, "Test Edit", "accessories-text-editor" };
    // An id works with or without its suffix and with blanks around it. A path must be absolute or
    // start with "~/", so "tools/mine.desktop" finds nothing, and neither does a command with
    // arguments such as "code -w".
    const std::pair<QString, std::optional<DesktopApp>> cases[] = {
        { "vsrtest-edit", testEdit },
        { "vsrtest-edit.desktop", testEdit },
        { " \tvsrtest-edit  ", testEdit },
        { edit, testEdit },
        { "vsrtest-noname", DesktopApp { apps + "/vsrtest-noname.desktop", "vsrtest-noname", "" } },
        { "~/tools/mine.desktop", DesktopApp { QDir::homePath() + "/tools/mine.desktop", "Mine", "" } },
        { elsewhere, DesktopApp { elsewhere, "Mine", "" } },
        { "vsrtest-hidden", std::nullopt },
        { "vsrtest-link", std::nullopt },
        { "vsrtest-missing", std::nullopt },
        { "code -w", std::nullopt },
        { "/usr/bin/vsrtest-edit", std::nullopt }, // a path that is not a desktop entry
        { "tools/mine.desktop", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
    };
    for (const auto &[setting, expected] : cases)
        EXPECT_EQ(findApplication(setting), expected) << setting.toStdString();
}

TEST(DesktopApps, DefaultApplicationFromMimeappsList)
{
    const QString apps = userAppsDir();
    const QString edit
        = writeEntry(apps, "vsrtest-edit.desktop", "[Desktop Entry]\nType=Application\nName=Test Edit\n");
    // The first listed default has no entry on disk, so the lookup must go on to the second.
    writeEntry(qEnvironmentVariable("XDG_CONFIG_HOME"), "mimeapps.list",
        "[Added Associations]\ntext/x-vsrtest=vsrtest-edit.desktop;\n"
        "[Default Applications]\ntext/plain=vsrtest-gone.desktop;vsrtest-edit.desktop;\n");
    EXPECT_EQ(defaultApplication("text/plain"), (DesktopApp { edit, "Test Edit", "" }));
    // Only defaults count, not mere associations.
    EXPECT_EQ(defaultApplication("text/x-vsrtest"), std::nullopt);

    // A desktop-specific list comes first.
    qputenv("XDG_CURRENT_DESKTOP", "Test:Other");
    const QString other = writeEntry(apps, "vsrtest-other.desktop", "[Desktop Entry]\nType=Application\nName=O\n");
    // The file name's prefix is the first desktop in the variable, "Test", in lower case.
    writeEntry(qEnvironmentVariable("XDG_CONFIG_HOME"), "test-mimeapps.list",
        "[Default Applications]\ntext/plain=vsrtest-other.desktop\n");
    EXPECT_EQ(defaultApplication("text/plain"), (DesktopApp { other, "O", "" }));
    // The environment belongs to the whole process, so a leftover value would change lookups in
    // later tests.
    qunsetenv("XDG_CURRENT_DESKTOP");
}
