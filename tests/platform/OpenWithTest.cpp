/*
 * Follows a file from its type to a running program: detecting the MIME type, listing the
 * applications for it, expanding the Exec line and starting the result. The helpers write desktop
 * entries below XDG_DATA_HOME, and the order test writes a mimeapps.list below XDG_CONFIG_HOME, so
 * both variables must name folders the tests may fill. Entries stay there after a test, and the
 * ids all contain vsr so that they can be told from installed applications.
 */
#include "platform/OpenWith.h"

#include "platform/Paths.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vostrel::platform;
using vostrel::test::TempDir;

namespace {

QString appsDir()
{
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(dir);
    return dir;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed assertion leaves just this helper. The test is marked as failed, but its caller
    // goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

void entry(const QString &id, const QByteArray &extra)
{
    // The extra lines land in the same group as the rest, so keys such as MimeType need no header
    // of their own.
    writeFile(
        appsDir() + "/" + id, "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=true %f\n" + extra);
}

QStringList ids(const QList<OpenWithApp> &apps)
{
    QStringList out;
    // Installed applications may handle the same types; dropping them keeps the expected lists the
    // same on any machine.
    for (const OpenWithApp &a : apps)
        if (a.id.contains("vsr"))
            out << a.id;
    return out;
}

OpenWithApp app(const QString &exec, const QString &icon = {})
{
    OpenWithApp a;
    a.exec = exec;
    a.app = DesktopApp { "/apps/ed.desktop", "Ed", icon };
    return a;
}

} // namespace

TEST(OpenWith, ExecLinesExpandIntoSeparateArguments)
{
    // Blanks, the semicolon and the $( ) must arrive as plain characters of a single argument.
    const QUrl spaced = localURL(QByteArray("/tmp/a b$(touch x);.txt"));
    const QUrl odd = localURL(QByteArray("/tmp/bad\xff"));
    using Args = QList<QByteArray>;
    struct Case
    {
        QString exec;
        QList<QUrl> files;
        QString icon;
        // No value means that the line cannot be run, as with an unclosed quote or an empty line.
        std::optional<Args> expected;
    };
    // Escapes are undone twice, first those of the desktop file and then those inside quotes:
    // \\$HOME becomes \$HOME and then $HOME, which is not expanded. As \s turns into a blank in
    // the first pass, ed\s-n splits into two arguments. A code without a value leaves no argument,
    // whereas a quoted empty string leaves an empty one. A line without a file code gets the file
    // appended.
    const Case cases[] = {
        { "ed %f", { spaced }, {}, Args { "ed", "/tmp/a b$(touch x);.txt" } },
        { "ed %F", { spaced, odd }, {}, Args { "ed", "/tmp/a b$(touch x);.txt", "/tmp/bad\xff" } },
        { "ed %U", { spaced }, {}, Args { "ed", spaced.toEncoded() } },
        { "ed --file=%f -x", { odd }, {}, Args { "ed", "--file=/tmp/bad\xff", "-x" } },
        { "\"/opt/My App/ed\" %u", { odd }, {}, Args { "/opt/My App/ed", "file:///tmp/bad%FF" } },
        { "ed \"say \\\\\"hi\\\\\" \\\\$HOME\"", {}, {}, Args { "ed", "say \"hi\" $HOME" } },
        { "ed\\s-n %f", { odd }, {}, Args { "ed", "-n", "/tmp/bad\xff" } },
        { "ed %i %c %k 100%%", {}, "ed-icon", Args { "ed", "--icon", "ed-icon", "Ed", "/apps/ed.desktop", "100%" } },
        { "ed %i %d %D %n %N %v %m", {}, {}, Args { "ed" } },
        { "ed \"\"", {}, {}, Args { "ed", "" } },
        { "ed", { odd }, {}, Args { "ed", "/tmp/bad\xff" } },
        { "ed %F", {}, {}, Args { "ed" } },
        { "ed \"open", { odd }, {}, std::nullopt },
        { "", { odd }, {}, std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(execArguments(app(c.exec, c.icon), c.files), c.expected) << c.exec.toStdString();
}

TEST(OpenWith, ApplicationsComeInTheDesktopsOrder)
{
    entry("vsr-listed.desktop", "MimeType=text/plain;\n");
    entry("vsr-default.desktop", "MimeType=text/plain;\n");
    // With no MimeType of its own, this entry can come in through the added associations alone.
    entry("vsr-added.desktop", "");
    entry("vsr-removed.desktop", "MimeType=text/plain;\n");
    entry("vsr-nodisplay.desktop", "MimeType=text/plain;\nNoDisplay=true\n");
    entry("vsr-tryexec.desktop", "MimeType=text/plain;\nTryExec=vsr-no-such-program\n");
    entry("vsr-elsewhere.desktop", "MimeType=text/plain;\nOnlyShowIn=NoSuchDesktop;\n");
    entry("vsr-csrc.desktop", "MimeType=text/x-csrc;\n");
    entry("vsr-alias.desktop", "MimeType=application/x-pdf;\n");
    // The id of an entry in a subfolder joins the path with dashes: sub/vsr-nested.desktop becomes
    // sub-vsr-nested.desktop.
    writeFile(appsDir() + "/sub/vsr-nested.desktop",
        "[Desktop Entry]\nType=Application\nName=N\nExec=true\nMimeType=text/plain;\n");
    // The default named first has no desktop file, so the next one leads the list. The added ones
    // follow in the order given here, and vsr-listed, which also names the type itself, appears
    // once.
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list",
        "[Default Applications]\ntext/plain=vsr-gone.desktop;vsr-default.desktop;\n"
        "[Added Associations]\ntext/plain=vsr-added.desktop;vsr-listed.desktop;\n"
        "[Removed Associations]\ntext/plain=vsr-removed.desktop;\n");

    EXPECT_EQ(ids(applicationsForMimeType("text/plain")),
        QStringList({ "vsr-default.desktop", "vsr-added.desktop", "vsr-listed.desktop", "sub-vsr-nested.desktop" }));
    // A kind of plain text: its own applications first, then those of plain text.
    EXPECT_EQ(ids(applicationsForMimeType("text/x-csrc")).mid(0, 2),
        QStringList({ "vsr-csrc.desktop", "vsr-default.desktop" }));
    // An entry may name a type by one of its aliases.
    EXPECT_EQ(ids(applicationsForMimeType("application/pdf")), QStringList({ "vsr-alias.desktop" }));
}

TEST(OpenWith, FileTypesComeFromNameAndContent)
{
    TempDir dir;
    dir.write("notes.txt", "hello\n");
    // Without an extension, the first bytes are what tells the type.
    dir.write("noext", "%PDF-1.4\n");
    EXPECT_EQ(fileMimeType(dir.url("notes.txt")), "text/plain");
    EXPECT_EQ(fileMimeType(dir.url("noext")), "application/pdf");
}

TEST(OpenWith, LaunchRunsTheProgramWithoutAShell)
{
    TempDir dir;
    // The script fills a .part file and renames it, so once args.txt exists it is complete.
    const QByteArray out = dir.file("args.txt");
    // Writes each argument on its own line.
    const QByteArray script = dir.write("rec.sh",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".part' && mv '" + out + ".part' '"
            + out + "'\n");
    ASSERT_EQ(vostrel::test::sh(QStringLiteral("chmod +x '%1'").arg(QString::fromUtf8(script))), 0);
    const QByteArray name = "it's $(touch pwned); a\"b.txt";
    const QByteArray file = dir.write(name, "x");

    OpenWithApp rec = app(QString::fromUtf8(script) + " --open %f");
    // A shell would run the $(touch pwned) in this folder, which is where the test looks for the
    // file afterwards.
    rec.workingDir = dir.qpath();
    QString error;
    ASSERT_TRUE(launchApplication(rec, { localURL(file) }, &error)) << error.toStdString();
    // The launch does not wait for the program to end, so its output may appear later.
    ASSERT_TRUE(vostrel::test::waitUntil([&] { return vostrel::test::exists(out); }));
    EXPECT_EQ(vostrel::test::readFile(out), "--open\n" + file + "\n");
    EXPECT_FALSE(vostrel::test::exists(dir.file("pwned")));

    EXPECT_FALSE(launchApplication(app("vsr-no-such-program %f"), { localURL(file) }, &error));
    EXPECT_EQ(error, "vsr-no-such-program: program not found");
}
