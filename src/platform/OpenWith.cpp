/*
 * Picks the applications that can open a MIME type and starts one of them on a list of URLs. A
 * lookup scans the application folders afresh, keeps the desktop entries that pass readEntry, and
 * ranks them with the mimeapps lists; nothing is cached between calls. The chosen OpenWithApp
 * carries its raw Exec text, which is unescaped, split into words and filled with the files only
 * when it is launched. Started children are reaped through Qt objects owned by the application
 * instance, so reaping needs a QCoreApplication with a running event loop.
 */
#include "platform/OpenWith.h"

#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/Spawn.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vostrel::platform {

namespace {

const QString kGroup = QStringLiteral("Desktop Entry");

// The type list serves only the matching in applicationsForMimeType; callers outside are handed
// just the app part.
struct Entry
{
    OpenWithApp app;
    QStringList mimeTypes; // canonical names
};

// Blank parts are dropped after trimming too, so "a; ;b;" gives a and b.
QStringList listValue(const QString &value)
{
    QStringList out;
    for (const QString &part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

// Desktop entries and callers may use an alias of a type, so both sides go through here before
// they are compared as plain text. A name the database does not know is kept as it is and can
// still match an entry that spells it the same way.
QString canonicalType(const QMimeDatabase &db, const QString &name)
{
    const QMimeType type = db.mimeTypeForName(name);
    return type.isValid() ? type.name() : name;
}

// The program a command names: a path as written, else the first match in PATH.
QString findProgram(const QString &program)
{
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program);
}

// Empty when PATH has no such program; terminal applications are then left out of the lookup, and
// launching one fails.
QString terminalProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
}

// NotShowIn is tested first and wins: with the desktops "A:B", NotShowIn=A hides the entry even if
// OnlyShowIn names B. With no current desktop set, an entry that has OnlyShowIn is hidden and one
// without it is shown.
bool shownOnThisDesktop(const QHash<QString, QString> &group)
{
    const QStringList desktops
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QStringList only = listValue(group.value(QStringLiteral("OnlyShowIn")));
    const QStringList never = listValue(group.value(QStringLiteral("NotShowIn")));
    for (const QString &d : desktops) {
        if (never.contains(d))
            return false;
    }
    if (only.isEmpty())
        return true;
    return std::any_of(desktops.begin(), desktops.end(), [&](const QString &d) { return only.contains(d); });
}

// Nothing for an entry that must not be offered: wrong type, hidden, no command, meant for another
// desktop, or with a TryExec program that is absent. The caller still counts the id as used in
// that case.
std::optional<Entry> readEntry(const QMimeDatabase &db, const QString &path, const QString &id)
{
    const auto group = readDesktopGroup(path, kGroup);
    const auto is = [&](const char *key) { return group.value(QLatin1String(key)) == QLatin1String("true"); };
    if (group.value(QStringLiteral("Type")) != QLatin1String("Application") || is("Hidden") || is("NoDisplay"))
        return std::nullopt;
    const QString exec = group.value(QStringLiteral("Exec"));
    if (exec.isEmpty() || !shownOnThisDesktop(group))
        return std::nullopt;
    const QString tryExec = group.value(QStringLiteral("TryExec"));
    // A TryExec name not found in PATH comes back as an empty string, which is not executable
    // either, so one test covers both cases.
    if (!tryExec.isEmpty() && !QFileInfo(findProgram(tryExec)).isExecutable())
        return std::nullopt;

    Entry entry;
    entry.app.id = id;
    entry.app.exec = exec;
    entry.app.terminal = is("Terminal");
    entry.app.workingDir = group.value(QStringLiteral("Path"));
    entry.app.app.path = path;
    entry.app.app.name = group.value(QStringLiteral("Name"));
    if (entry.app.app.name.isEmpty())
        entry.app.app.name = QFileInfo(path).completeBaseName();
    entry.app.app.icon = group.value(QStringLiteral("Icon"));
    for (const QString &type : listValue(group.value(QStringLiteral("MimeType"))))
        entry.mimeTypes.append(canonicalType(db, type));
    return entry;
}

// Every installed application entry, each id once (an entry in a more important folder hides
// the ones of the same id below it, even when it is itself hidden), ordered by folder and id.
QList<Entry> installedEntries(const QMimeDatabase &db)
{
    QList<Entry> out;
    QSet<QString> seen;
    for (const QString &dir : applicationDirs()) {
        QList<std::pair<QString, QString>> found; // id, path
        QDirIterator it(dir, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        const QDir base(dir);
        while (it.hasNext()) {
            const QString path = it.next();
            // The id is the path below the folder with dashes for slashes: "kde/foo.desktop"
            // becomes "kde-foo.desktop".
            found.append({ base.relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-')), path });
        }
        // Directory-read order is arbitrary, so sorting keeps the result stable. It also settles
        // two files of one folder that yield the same id: the one whose path sorts first is kept.
        std::sort(found.begin(), found.end());
        for (const auto &[id, path] : found) {
            if (seen.contains(id))
                continue;
            // Marked before the entry is read, so that a hidden or unusable entry still blocks the
            // same id in later folders.
            seen.insert(id);
            if (auto entry = readEntry(db, path, id))
                out.append(*entry);
        }
    }
    return out;
}

// "\s", "\n", "\t", "\r" and "\\" of a desktop-entry string value.
QString unescapeValue(const QString &value)
{
    // This runs before execWords, which has its own escapes. A pair not known here keeps its
    // backslash, so \" reaches the word splitter intact, while four backslashes in the file become
    // two here and one inside quotes there. A lone backslash at the end is kept.
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (n == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            out += QStringView(value).mid(i - 1, 2);
    }
    return out;
}

// The words of an Exec line: separated by blanks, a word in double quotes may hold blanks and
// the escapes \" \` \$ \\. Nothing for an unterminated quote.
std::optional<QStringList> execWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"')) {
            // Set even when nothing stands between the quotes, so "" yields an empty word. Quoted
            // text joins what touches it: a"b c"d is the single word ab cd.
            inWord = true;
            qsizetype j = i + 1;
            for (; j < line.size() && line.at(j) != QLatin1Char('"'); ++j) {
                if (line.at(j) == QLatin1Char('\\') && j + 1 < line.size()
                    && QStringView(u"\"`$\\").contains(line.at(j + 1)))
                    ++j;
                word += line.at(j);
            }
            if (j >= line.size())
                return std::nullopt;
            i = j;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

QByteArray urlArgument(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded).toUtf8();
}

// Ends a detached child once it exits, so it does not stay behind as a zombie.
void reapWhenEnded(pid_t pid)
{
    // A pidfd becomes readable when its process exits, so the event loop can wait for the child
    // without a SIGCHLD handler.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pid, fd] {
            ::waitpid(pid, nullptr, WNOHANG);
            // The notifier must stop watching before the descriptor is closed, since the number
            // may be reused at once. It is deleted later because its own signal is still being
            // delivered.
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(fd);
        });
        return;
    }
    // Without a pidfd the child is polled once a second. Zero means it still runs; its pid or an
    // error such as ECHILD ends the polling.
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pid] {
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            timer->deleteLater();
    });
    timer->start(1000);
}

} // namespace

QString fileMimeType(const QUrl &file)
{
    const QByteArray path = nativePath(file);
    const QString name = displayPath(lastComponent(file));
    // When no content can be read, the empty array leaves the type to be judged from the name.
    const QByteArray head = readRegularFile(path, 4096).value_or(QByteArray());
    return QMimeDatabase().mimeTypeForFileNameAndData(name, head).name();
}

// The order of the result is the ranking: the type itself before its ancestors, and within each
// type the defaults, then the added associations, then the entries that declare it. An application
// keeps the first place it earns.
QList<OpenWithApp> applicationsForMimeType(const QString &mimeType)
{
    const QMimeDatabase db;
    const QList<Entry> entries = installedEntries(db);
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < entries.size(); ++i)
        byId.insert(entries[i].app.id, i);
    const bool haveTerminal = !terminalProgram().isEmpty();

    // The three lists run parallel to the mimeapps files, so ids from an earlier file are taken
    // before those from a later one.
    QList<QHash<QString, QString>> defaults, added, removed;
    for (const QString &file : mimeAppsListFiles()) {
        defaults.append(readDesktopGroup(file, QStringLiteral("Default Applications")));
        added.append(readDesktopGroup(file, QStringLiteral("Added Associations")));
        removed.append(readDesktopGroup(file, QStringLiteral("Removed Associations")));
    }

    QList<OpenWithApp> out;
    QSet<QString> taken;
    const auto take = [&](const Entry &entry) {
        if (taken.contains(entry.app.id) || (entry.app.terminal && !haveTerminal))
            return;
        taken.insert(entry.app.id);
        out.append(entry.app);
    };
    const QString canonical = canonicalType(db, mimeType);
    QStringList types { canonical };
    const QMimeType type = db.mimeTypeForName(canonical);
    if (type.isValid())
        types += type.allAncestors();

    for (const QString &t : types) {
        // Collected from every file before anything is taken, and anew for each type: a removal
        // under one type does not carry over to its ancestors. It filters added and declared
        // associations, not defaults.
        QSet<QString> refused;
        for (const auto &group : removed)
            for (const QString &id : listValue(group.value(t)))
                refused.insert(id);
        for (const auto &group : defaults)
            for (const QString &id : listValue(group.value(t)))
                if (byId.contains(id))
                    take(entries[byId[id]]);
        for (const auto &group : added)
            for (const QString &id : listValue(group.value(t)))
                if (byId.contains(id) && !refused.contains(id))
                    take(entries[byId[id]]);
        for (const Entry &entry : entries)
            if (entry.mimeTypes.contains(t) && !refused.contains(entry.app.id))
                take(entry);
    }
    return out;
}

std::optional<QList<QByteArray>> execArguments(const OpenWithApp &app, const QList<QUrl> &files)
{
    const auto words = execWords(unescapeValue(app.exec));
    if (!words || words->isEmpty())
        return std::nullopt;

    // Every file has a URL, but only those with the file scheme have a path; %f and %F draw on
    // paths, %u and %U on urls.
    QList<QByteArray> paths, urls;
    for (const QUrl &url : files) {
        if (url.scheme() == QLatin1String("file"))
            paths.append(nativePath(url));
        urls.append(urlArgument(url));
    }

    QList<QByteArray> args;
    bool fileCode = false;
    for (const QString &word : *words) {
        // Only a code that is a whole word can expand to several arguments, or to none for an
        // empty list. Inside a longer word it gives just the first file.
        if (word == QLatin1String("%F") || word == QLatin1String("%U")) {
            args += word == QLatin1String("%F") ? paths : urls;
            fileCode = true;
            continue;
        }
        if (word == QLatin1String("%i")) {
            if (!app.app.icon.isEmpty())
                args += { QByteArrayLiteral("--icon"), app.app.icon.toUtf8() };
            continue;
        }
        QByteArray arg;
        bool hadCode = false;
        // Start of the text not copied yet. For "a%fb" the code at 1 copies "a" and moves this to
        // 3, and the tail after the loop adds "b". File names are inserted after the splitting, so
        // blanks in them never make new arguments.
        qsizetype from = 0;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word.at(i) != QLatin1Char('%') || i + 1 >= word.size())
                continue;
            arg += QStringView(word).mid(from, i - from).toUtf8();
            const char code = word.at(i + 1).toLatin1();
            ++i;
            from = i + 1;
            hadCode = true;
            switch (code) {
            case 'f':
            case 'F':
                fileCode = true;
                if (!paths.isEmpty())
                    arg += paths.first();
                break;
            case 'u':
            case 'U':
                fileCode = true;
                if (!urls.isEmpty())
                    arg += urls.first();
                break;
            case 'c':
                arg += app.app.name.toUtf8();
                break;
            case 'k':
                arg += app.app.path.toUtf8();
                break;
            case 'i':
                arg += app.app.icon.toUtf8();
                break;
            case '%':
                arg += '%';
                break;
            default: // deprecated and unknown codes stand for nothing
                break;
            }
        }
        arg += QStringView(word).mid(from).toUtf8();
        // A word made only of codes that gave nothing is no argument at all.
        if (hadCode && arg.isEmpty())
            continue;
        // An empty word written as "" had no code and is passed on as an empty argument.
        args.append(arg);
    }
    // A command that names no place for files gets them at the end, as paths if there are any,
    // else as URLs.
    if (!fileCode)
        args += paths.isEmpty() ? urls : paths;
    // Happens when Exec is only "%F" and no files are given. Callers rely on a first element in a
    // returned list.
    if (args.isEmpty())
        return std::nullopt;
    return args;
}

bool launchApplication(const OpenWithApp &app, const QList<QUrl> &files, QString *error)
{
    const auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    auto args = execArguments(app, files);
    if (!args)
        return fail(QStringLiteral("The application's command line cannot be read"));
    // The program is resolved before a terminal is put in front, so a missing one is reported here
    // instead of failing inside the terminal window.
    if (!args->first().contains('/')) {
        const QString program = findProgram(QString::fromUtf8(args->first()));
        if (program.isEmpty())
            return fail(QString::fromUtf8(args->first()) + QStringLiteral(": program not found"));
        args->first() = QFile::encodeName(program);
    }
    if (app.terminal) {
        const QString terminal = terminalProgram();
        if (terminal.isEmpty())
            return fail(QStringLiteral("No terminal program found"));
        // Prepended in reverse, giving for example: terminal, -e, /usr/bin/vim, file.
        args->prepend(QByteArrayLiteral("-e"));
        args->prepend(QFile::encodeName(terminal));
    }
    int code = 0;
    const QByteArray program = args->takeFirst();
    const std::optional<QByteArray> cwd = app.workingDir.isEmpty() ? std::nullopt : std::optional(app.workingDir.toUtf8());
    const pid_t pid = spawnDetached(program, *args, cwd, code);
    if (pid < 0)
        return fail(systemErrorText(code));
    reapWhenEnded(pid);
    // True means the process was started; how it ends is not looked at.
    return true;
}

} // namespace vostrel::platform
