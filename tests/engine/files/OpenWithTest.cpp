/*
 * Checks which applications are offered for a type of file, how an Exec line becomes a list of
 * arguments, and how the program is started from it. Tests of the offer write desktop entries and
 * a mimeapps.list below XDG_DATA_HOME and XDG_CONFIG_HOME and then ask by type; nothing removes
 * these entries, so they stay visible to tests that run later. Tests of the arguments build an
 * OpenWithApp in memory with app and hand it to execArguments, where an empty optional means that
 * the line is refused. Launch tests pass such an application to launchApplication and judge it by
 * its error text and by the files the program leaves behind.
 */
#include "engine/files/OpenWith.h"

#include "platform/Paths.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vostrel::platform;
using vostrel::test::TempDir;

namespace {

// XDG_DATA_HOME has to be set beforehand: an unset variable reads as empty and would make this
// /applications at the root.
QString appsDir()
{
    const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(dir);
    return dir;
}

// Creates missing parent folders and replaces an older file of the same name, so writing an entry
// twice leaves the latest text.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Writes the smallest useful entry and appends extra as it stands, so extra has to bring whole
// lines with their newlines. The id serves as the displayed name too.
void entry(const QString &id, const QByteArray &extra)
{
    writeFile(
        appsDir() + "/" + id, "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=true %f\n" + extra);
}

// Keeps the order but drops applications whose id lacks vsr, so what is installed on the machine
// cannot disturb an expected list.
QStringList ids(const QList<OpenWithApp> &apps)
{
    QStringList out;
    for (const OpenWithApp &a : apps)
        if (a.id.contains("vsr"))
            out << a.id;
    return out;
}

// The fixed name and path are what %c and %k expand to in the table below.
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
    // The space, the $(...) and the semicolon would each mean something to a shell; the path must
    // come out as one unchanged argument.
    const QUrl spaced = localURL(QByteArray("/tmp/a b$(touch x);.txt"));
    const QUrl odd = localURL(QByteArray("/tmp/bad\xff"));
    using Args = QList<QByteArray>;
    struct Case
    {
        // Written as it stands in a desktop file, with the escapes of that format still in place
        // on top of the C++ ones.
        QString exec;
        QList<QUrl> files;
        QString icon;
        // nullopt means the line is refused, which differs from a list that holds an empty
        // argument, as in the case of ed with a pair of quotes.
        std::optional<Args> expected;
    };
    // Escapes are undone in two rounds: the file's \\$HOME inside quotes first becomes \$HOME and
    // then plain $HOME, which nobody expands. With no field code the file goes at the end, so ed
    // becomes ed and the path; that is why sh -c alone is refused, as the path would be read as
    // code. With a script already after -c the path is mere data for it and is accepted. %D and an
    // %i without an icon vanish first, so sh %D -c is judged as sh -c. Joined flags such as -lc
    // and -Bc count as well.
    const Case cases[] = {
        { "ed %f", { spaced }, {}, Args { "ed", "/tmp/a b$(touch x);.txt" } },
        { "ed %F", { spaced, odd }, {}, Args { "ed", "/tmp/a b$(touch x);.txt", "/tmp/bad\xff" } },
        { "ed %U", { spaced }, {}, Args { "ed", spaced.toEncoded() } },
        { "ed --file=%f -x", { odd }, {}, std::nullopt },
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
        // A field code stands alone as a whole, unquoted word, and never makes the program.
        { "sh -c \"cat %f >/dev/null\"", { spaced }, {}, std::nullopt },
        { "ed \"%f\"", { spaced }, {}, std::nullopt },
        { "ed x%U", { spaced }, {}, std::nullopt },
        { "ed %f%f", { spaced }, {}, std::nullopt },
        { "ed %e", { spaced }, {}, std::nullopt },
        { "%e", { spaced }, {}, std::nullopt },
        { "%d %f", { spaced }, {}, std::nullopt },
        { "%m", { spaced }, {}, std::nullopt },
        { "%i", { spaced }, {}, std::nullopt },
        { "%i %f", { spaced }, "ed-icon", std::nullopt },
        { "\"\" %f", { spaced }, {}, std::nullopt },
        { "env %f", { spaced }, {}, std::nullopt },
        { "env A=1 -u B", { spaced }, {}, std::nullopt },
        // Nor does a file land where a shell or an interpreter reads code.
        { "sh -c", { spaced }, {}, std::nullopt },
        { "/bin/bash -ec %f", { spaced }, {}, std::nullopt },
        { "env X=1 python3 -c %U", { spaced }, {}, std::nullopt },
        { "perl -e", { spaced }, {}, std::nullopt },
        { "sh -c \"cat \\\"\\$0\\\"\"", { spaced }, {}, Args { "sh", "-c", "cat \"$0\"", "/tmp/a b$(touch x);.txt" } },
        { "ed -n %f", { spaced }, {}, Args { "ed", "-n", "/tmp/a b$(touch x);.txt" } },
        // Whatever program comes first: a wrapper before the shell, or the -c / -e of any
        // program, whose operand may well be run.
        { "nice sh -c %f", { spaced }, {}, std::nullopt },
        { "nohup sh -c %f", { spaced }, {}, std::nullopt },
        { "setsid -f sh -c %f", { spaced }, {}, std::nullopt },
        { "xterm -e %f", { spaced }, {}, std::nullopt },
        { "xterm -hold -e", { spaced }, {}, std::nullopt },
        { "xterm -e sh -c %F", { spaced }, {}, std::nullopt },
        { "ionice -c 3 sh -c %f", { spaced }, {}, std::nullopt },
        { "ionice -c %f", { spaced }, {}, std::nullopt },
        { "stdbuf -o0 bash -lc %f", { spaced }, {}, std::nullopt },
        { "timeout 5 sh -c %u", { spaced }, {}, std::nullopt },
        { "env A=1 nice -n 5 python3 -c %f", { spaced }, {}, std::nullopt },
        { "nice perl -le %f", { spaced }, {}, std::nullopt },
        { "ed -c %f", { spaced }, {}, std::nullopt },
        { "nice -n 5 ed %f", { spaced }, {}, Args { "nice", "-n", "5", "ed", "/tmp/a b$(touch x);.txt" } },
        { "timeout 5 sh -c \"cat \\\"\\$0\\\"\" %f", { spaced }, {},
            Args { "timeout", "5", "sh", "-c", "cat \"$0\"", "/tmp/a b$(touch x);.txt" } },
        // Codes that stand for nothing are gone before the file's place is decided.
        { "sh %D -c", { spaced }, {}, std::nullopt },
        { "sh %d -c %f", { spaced }, {}, std::nullopt },
        { "sh -c %N %m %f", { spaced }, {}, std::nullopt },
        { "sh %i -c", { spaced }, {}, std::nullopt },
        { "sh -e %i -c %f", { spaced }, "ed-icon", std::nullopt },
        { "bash --norc -o errexit -c %F", { spaced }, {}, std::nullopt },
        { "perl %v -le %f", { spaced }, {}, std::nullopt },
        { "python3 -Bc %f", { spaced }, {}, std::nullopt },
        { "sh %D -c \"cat \\\"\\$0\\\"\" %f", { spaced }, {}, Args { "sh", "-c", "cat \"$0\"", "/tmp/a b$(touch x);.txt" } },
        { "ed %i %f", { spaced }, {}, Args { "ed", "/tmp/a b$(touch x);.txt" } },
        { "date +%%s", {}, {}, Args { "date", "+%s" } },
    };
    // Comparing optionals covers both outcomes: a refusal must meet nullopt, and an accepted line
    // must match argument by argument.
    for (const Case &c : cases)
        EXPECT_EQ(execArguments(app(c.exec, c.icon), c.files), c.expected) << c.exec.toStdString();
}

TEST(OpenWith, ApplicationsComeInTheDesktopsOrder)
{
    entry("vsr-listed.desktop", "MimeType=text/plain;\n");
    entry("vsr-default.desktop", "MimeType=text/plain;\n");
    entry("vsr-added.desktop", "");
    entry("vsr-removed.desktop", "MimeType=text/plain;\n");
    // This entry and the next two claim the type but must stay out: one asks not to be displayed,
    // one names a program to try that does not exist, and one belongs to another desktop.
    entry("vsr-nodisplay.desktop", "MimeType=text/plain;\nNoDisplay=true\n");
    entry("vsr-tryexec.desktop", "MimeType=text/plain;\nTryExec=vsr-no-such-program\n");
    entry("vsr-elsewhere.desktop", "MimeType=text/plain;\nOnlyShowIn=NoSuchDesktop;\n");
    entry("vsr-csrc.desktop", "MimeType=text/x-csrc;\n");
    entry("vsr-alias.desktop", "MimeType=application/x-pdf;\n");
    // An entry in a subfolder gets its id from the relative path with the slash turned into a
    // dash: sub-vsr-nested.desktop.
    writeFile(appsDir() + "/sub/vsr-nested.desktop",
        "[Desktop Entry]\nType=Application\nName=N\nExec=true\nMimeType=text/plain;\n");
    // Default entries come first, and vsr-gone is passed over because it has no file. vsr-added
    // claims no type and is offered only through its association; vsr-listed is named here and in
    // its own entry yet appears once; vsr-removed is dropped despite its claim.
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list",
        "[Default Applications]\ntext/plain=vsr-gone.desktop;vsr-default.desktop;\n"
        "[Added Associations]\ntext/plain=vsr-added.desktop;vsr-listed.desktop;\n"
        "[Removed Associations]\ntext/plain=vsr-removed.desktop;\n");

    // The list is compared in full, so any further entry with vsr in its id that claims plain text
    // and already lies in the folder would appear in it.
    EXPECT_EQ(ids(applicationsForMimeType("text/plain")),
        QStringList({ "vsr-default.desktop", "vsr-added.desktop", "vsr-listed.desktop", "sub-vsr-nested.desktop" }));
    // A kind of plain text: its own applications first, then those of plain text.
    EXPECT_EQ(ids(applicationsForMimeType("text/x-csrc")).mid(0, 2),
        QStringList({ "vsr-csrc.desktop", "vsr-default.desktop" }));
    // An entry may name a type by one of its aliases.
    EXPECT_EQ(ids(applicationsForMimeType("application/pdf")), QStringList({ "vsr-alias.desktop" }));
}

TEST(OpenWith, EntriesThatWouldRunANameAreNotOffered)
{
    const QStringList hostile = { "quoted-field-code.desktop", "appended-to-sh-c.desktop",
        "program-from-field-code.desktop", "deprecated-code-D.desktop", "deprecated-code-d.desktop",
        "deprecated-code-N.desktop", "deprecated-code-m.desktop", "deprecated-code-i.desktop",
        "deprecated-code-e.desktop" };
    for (const QString &name : hostile) {
        QFile fixture(QStringLiteral(VOSTREL_FIXTURES "/hostile/") + name);
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << name.toStdString();
        writeFile(appsDir() + "/vsr-hostile-" + name, fixture.readAll());
    }
    // An ordinary entry beside the others shows that the search does find things, so the empty
    // list for vsr-hostile is not empty for lack of any result.
    entry("vsr-fine.desktop", "MimeType=text/plain;\n");
    EXPECT_EQ(ids(applicationsForMimeType("text/plain")).filter("vsr-hostile"), QStringList());
    EXPECT_TRUE(ids(applicationsForMimeType("text/plain")).contains("vsr-fine.desktop"));

    // Started anyway, none of them runs anything for any of these names.
    TempDir dir;
    // Read by a shell, each of these names would run touch by another route: a semicolon, a
    // command substitution, backticks or a line break.
    const QList<QByteArray> names
        = { "x;touch PWNED;.txt", "$(touch PWNED)", "a\"b'c`touch PWNED`", "l\ntouch PWNED\n" };
    for (const QString &name : hostile) {
        // Takes the Exec line straight from the file, past the selection by type, so
        // launchApplication has to refuse it on its own.
        const auto group = readDesktopGroup(appsDir() + "/vsr-hostile-" + name, "Desktop Entry");
        OpenWithApp hostileApp = app(group.value("Exec"));
        // A touch with a relative name would leave its file here, which is where the last check
        // looks.
        hostileApp.workingDir = dir.qpath();
        for (const QByteArray &file : names) {
            QString error;
            EXPECT_FALSE(launchApplication(hostileApp, { localURL(dir.write(file, "x")) }, &error))
                << name.toStdString() << " " << file.constData();
            EXPECT_EQ(error, "The application's command line cannot be read");
        }
    }
    EXPECT_FALSE(vostrel::test::exists(dir.file("PWNED")));
}

TEST(OpenWith, ExecLinesOfAnyTextEndCleanly)
{
    // These lines are the starting points for the fuzzing and cover quoting, escapes, env, an
    // embedded field code and a code in the program's place.
    const QList<QByteArray> lines = { "sh -c \"cat %f >/dev/null\"", "\"/opt/My App/ed\" --x=\"a\\\\b\" %U",
        "env A=1 ed %i %c %k 100%% %F", "ed\\s-n %f \"\"", "%e" };
    const QUrl file = localURL(QByteArray("/tmp/a b;\xff.txt"));
    // Counts accepted lines so that the test cannot pass merely because every input was refused
    // and nothing was checked.
    int accepted = 0;
    vostrel::test::fuzzInputs(lines, 4000, 15, [&](const QByteArray &line) {
        const auto args = execArguments(app(QString::fromUtf8(line), "icon"), { file, file });
        if (!args)
            return;
        ++accepted;
        // Whatever is accepted starts a program that was written out, never a file.
        ASSERT_FALSE(args->isEmpty());
        // Were the file's path to come first, opening a document would execute it.
        EXPECT_NE(args->first(), nativePath(file)) << line.constData();
        EXPECT_FALSE(args->first().isEmpty()) << line.constData();
    });
    EXPECT_GT(accepted, 0);
}

TEST(OpenWith, FileTypesComeFromNameAndContent)
{
    TempDir dir;
    dir.write("notes.txt", "hello\n");
    // With no suffix to go by, the type must come from the first bytes, which are the usual start
    // of a PDF.
    dir.write("noext", "%PDF-1.4\n");
    EXPECT_EQ(fileMimeType(dir.url("notes.txt")), "text/plain");
    EXPECT_EQ(fileMimeType(dir.url("noext")), "application/pdf");
}

TEST(OpenWith, LaunchRunsTheProgramWithoutAShell)
{
    TempDir dir;
    const QByteArray out = dir.file("args.txt");
    // Writes each argument on its own line.
    const QByteArray script = dir.write("rec.sh",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".part' && mv '" + out + ".part' '"
            + out + "'\n");
    // The script is started directly as a program, which needs the execute bit.
    ASSERT_EQ(vostrel::test::sh(QStringLiteral("chmod +x '%1'").arg(QString::fromUtf8(script))), 0);
    const QByteArray name = "it's $(touch pwned); a\"b.txt";
    const QByteArray file = dir.write(name, "x");

    OpenWithApp rec = app(QString::fromUtf8(script) + " --open %f");
    rec.workingDir = dir.qpath();
    QString error;
    ASSERT_TRUE(launchApplication(rec, { localURL(file) }, &error)) << error.toStdString();
    // The script may still be at work when launchApplication returns, so its result is polled for.
    ASSERT_TRUE(vostrel::test::waitUntil([&] { return vostrel::test::exists(out); }));
    // Exactly two lines show that the path, with its quotes, spaces and $(...), arrived as one
    // argument after --open.
    EXPECT_EQ(vostrel::test::readFile(out), "--open\n" + file + "\n");
    EXPECT_FALSE(vostrel::test::exists(dir.file("pwned")));

    // A program that cannot be found is reported by the return value and a text with its name, not
    // by an exception.
    EXPECT_FALSE(launchApplication(app("vsr-no-such-program %f"), { localURL(file) }, &error));
    EXPECT_EQ(error, "vsr-no-such-program: program not found");
}
