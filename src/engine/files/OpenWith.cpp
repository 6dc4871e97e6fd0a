#include "engine/files/OpenWith.h"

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

struct Entry
{
    OpenWithApp app;
    QStringList mimeTypes; // canonical names
};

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

QString terminalProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
}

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
    // An Exec line we would refuse to run is not offered at all.
    if (!execArguments(entry.app, {}))
        return std::nullopt;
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
            found.append({ base.relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-')), path });
        }
        std::sort(found.begin(), found.end());
        for (const auto &[id, path] : found) {
            if (seen.contains(id))
                continue;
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

// One word of an Exec line, and whether any of it was written in double quotes.
struct ExecWord
{
    QString text;
    bool quoted = false;
    bool expanded = false; // put in for a field code: taken as it is, never read for codes
};

// The words of an Exec line: separated by blanks, a word in double quotes may hold blanks and
// the escapes \" \` \$ \\. Nothing for an unterminated quote.
std::optional<QList<ExecWord>> execWords(const QString &line)
{
    QList<ExecWord> words;
    ExecWord word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"')) {
            inWord = true;
            word.quoted = true;
            qsizetype j = i + 1;
            for (; j < line.size() && line.at(j) != QLatin1Char('"'); ++j) {
                if (line.at(j) == QLatin1Char('\\') && j + 1 < line.size()
                    && QStringView(u"\"`$\\").contains(line.at(j + 1)))
                    ++j;
                word.text += line.at(j);
            }
            if (j >= line.size())
                return std::nullopt;
            i = j;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord)
                words.append(word);
            word = {};
            inWord = false;
        } else {
            word.text += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

// The index of the program word, past an "env" with its settings and options; words.size()
// for an "env" that names none, or whose -S would split a word into a command of its own.
qsizetype programIndex(const QList<ExecWord> &words)
{
    if (words.at(0).text.section(QLatin1Char('/'), -1) != QLatin1String("env"))
        return 0;
    qsizetype i = 1;
    while (i < words.size()) {
        const QString &w = words.at(i).text;
        if (w.startsWith(QLatin1String("-S")) || w.startsWith(QLatin1String("--split-string")))
            return words.size();
        if (w == QLatin1String("-u") || w == QLatin1String("-C") || w == QLatin1String("--unset")
            || w == QLatin1String("--chdir"))
            i += 2;
        else if (w.startsWith(QLatin1Char('-')) || w.contains(QLatin1Char('=')))
            ++i;
        else
            break;
    }
    return std::min(i, words.size());
}

// Where, if anywhere, the program reads an argument as code to run: the command string of a
// shell started with -c (its first operand), the argument after an interpreter's -c or -e.
// A file name put there would be run, not opened. words.size() stands for the first argument
// after the line, where files without a field code go; -1 for none.
qsizetype codeArgument(const QList<ExecWord> &words, qsizetype program)
{
    static const QStringList shells = { "sh", "bash", "dash", "zsh", "ksh", "mksh", "yash", "fish", "busybox" };
    QString name = words.at(program).text.section(QLatin1Char('/'), -1);
    // "python3.11" is python, "perl5.36" is perl.
    while (!name.isEmpty() && (name.back().isDigit() || name.back() == QLatin1Char('.')))
        name.chop(1);
    const auto cluster = [](const QString &w) {
        return w.size() >= 2 && w.at(0) == QLatin1Char('-') && w.at(1) != QLatin1Char('-');
    };
    if (shells.contains(name)) {
        // The first option cluster with a c, wherever it stands, makes the first operand
        // after it the command string; skipping a "--", long options and "-o name" pairs on
        // the way, so no arrangement of the line slips a file name into that place.
        for (qsizetype i = program + 1; i < words.size(); ++i) {
            const QString &w = words.at(i).text;
            if (!cluster(w) || !w.contains(QLatin1Char('c')))
                continue;
            qsizetype j = i + 1;
            for (; j < words.size(); ++j) {
                const QString &o = words.at(j).text;
                if (o == QLatin1String("-o") || o == QLatin1String("+o")) {
                    ++j;
                    continue;
                }
                if (!o.startsWith(QLatin1Char('-')) && !o.startsWith(QLatin1Char('+')))
                    break;
            }
            return std::min(j, words.size());
        }
        return -1;
    }
    QString codeOptions;
    if (name == QLatin1String("python"))
        codeOptions = QStringLiteral("c");
    else if (name == QLatin1String("perl") || name == QLatin1String("ruby") || name == QLatin1String("node"))
        codeOptions = QStringLiteral("eE");
    if (codeOptions.isEmpty())
        return -1;
    // Any option cluster that holds a code option counts ("-le", "-Bc"): refusing an odd
    // line costs less than running a file name.
    for (qsizetype i = program + 1; i < words.size(); ++i) {
        const QString &w = words.at(i).text;
        if (cluster(w) && std::any_of(w.cbegin() + 1, w.cend(), [&](QChar c) { return codeOptions.contains(c); }))
            return i + 1;
    }
    return -1;
}

// Every place in the line where some program reads code. A wrapper (nice, nohup, setsid,
// timeout, stdbuf, a terminal's -e …) may stand before the shell or interpreter, so each word
// is looked at as a program; and the operand of a -c or -e of any program counts, whatever
// that program is. words.size() stands for the first argument after the line.
QSet<qsizetype> codeArguments(const QList<ExecWord> &words, qsizetype program)
{
    QSet<qsizetype> at;
    for (qsizetype k = program; k < words.size(); ++k) {
        if (const qsizetype code = codeArgument(words, k); code >= 0)
            at.insert(code);
        const QString &w = words.at(k).text;
        if (k > program && !words.at(k).quoted && (w == QLatin1String("-c") || w == QLatin1String("-e")))
            at.insert(k + 1);
    }
    return at;
}

QByteArray urlArgument(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded).toUtf8();
}

// Ends a detached child once it exits, so it does not stay behind as a zombie.
void reapWhenEnded(pid_t pid)
{
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pid, fd] {
            ::waitpid(pid, nullptr, WNOHANG);
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(fd);
        });
        return;
    }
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
    const QByteArray head = readRegularFile(path, 4096).value_or(QByteArray());
    return QMimeDatabase().mimeTypeForFileNameAndData(name, head).name();
}

QList<OpenWithApp> applicationsForMimeType(const QString &mimeType)
{
    const QMimeDatabase db;
    const QList<Entry> entries = installedEntries(db);
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < entries.size(); ++i)
        byId.insert(entries[i].app.id, i);
    const bool haveTerminal = !terminalProgram().isEmpty();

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
    // Field codes follow the desktop entry rules: each stands alone as a whole, unquoted word.
    // One inside a quoted or a larger word would splice a file name into text that something
    // else parses (the classic sh -c "cat %f"), so such a line is refused, not guessed at.
    auto words = execWords(unescapeValue(app.exec));
    if (!words || words->isEmpty())
        return std::nullopt;
    const ExecWord &first = words->first();
    if (first.text.isEmpty() || first.text.contains(QLatin1Char('%')))
        return std::nullopt;
    // The program itself (past an "env") must be written out: one that came from a field
    // code would make a file the program.
    const qsizetype program = programIndex(*words);
    if (program >= words->size() || words->at(program).text.isEmpty()
        || words->at(program).text.contains(QLatin1Char('%')))
        return std::nullopt;
    // Codes that stand for nothing (the deprecated ones, %i without an icon) go, and %i with
    // an icon becomes its two words, before anything decides where a file name lands: "sh %D
    // -c" is "sh -c", whose command string would be the file.
    QList<ExecWord> effective;
    for (const ExecWord &word : std::as_const(*words)) {
        const QString &text = word.text;
        if (!word.quoted && text.size() == 2 && text.at(0) == QLatin1Char('%')) {
            if (QStringView(u"dDnNvm").contains(text.at(1)))
                continue;
            if (text.at(1) == QLatin1Char('i')) {
                if (!app.app.icon.isEmpty()) {
                    effective.append({ QStringLiteral("--icon"), true, true });
                    effective.append({ app.app.icon, true, true });
                }
                continue;
            }
        }
        effective.append(word);
    }
    if (effective.isEmpty())
        return std::nullopt;
    words = effective;
    if (programIndex(*words) != program)
        return std::nullopt;
    const QSet<qsizetype> codeAt = codeArguments(*words, program);

    QList<QByteArray> paths, urls;
    for (const QUrl &url : files) {
        if (url.scheme() == QLatin1String("file"))
            paths.append(nativePath(url));
        urls.append(urlArgument(url));
    }

    QList<QByteArray> args;
    bool fileCode = false;
    for (qsizetype w = 0; w < words->size(); ++w) {
        const ExecWord &word = words->at(w);
        const QString &text = word.text;
        if (word.expanded) {
            args.append(text.toUtf8());
            continue;
        }
        if (!word.quoted && text.size() == 2 && text.at(0) == QLatin1Char('%') && text.at(1) != QLatin1Char('%')) {
            const char code = text.at(1).toLatin1();
            switch (code) {
            case 'f':
            case 'F':
            case 'u':
            case 'U': {
                if (codeAt.contains(w))
                    return std::nullopt;
                const QList<QByteArray> &given = code == 'f' || code == 'F' ? paths : urls;
                if (code == 'F' || code == 'U')
                    args += given;
                else if (!given.isEmpty())
                    args += given.first();
                fileCode = true;
                break;
            }
            case 'c':
                args += app.app.name.toUtf8();
                break;
            case 'k':
                args += app.app.path.toUtf8();
                break;
            default:
                return std::nullopt;
            }
            continue;
        }
        // Anything else is literal text, where only "%%" may stand for a "%".
        QString arg;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('%') && i + 1 < text.size()) {
                if (text.at(++i) != QLatin1Char('%'))
                    return std::nullopt;
            }
            arg += text.at(i);
        }
        args.append(arg.toUtf8());
    }
    if (!fileCode) {
        // A line without a file code gets the files after its last word, which must not be
        // where the program reads code.
        if (codeAt.contains(words->size()))
            return std::nullopt;
        args += paths.isEmpty() ? urls : paths;
    }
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
    return true;
}

} // namespace vostrel::platform
