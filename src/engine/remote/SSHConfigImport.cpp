// Reading the user's ssh configuration for the connections dialog: the aliases of its Host
// lines (following Include lines), and one alias turned into a profile by ssh's own
// evaluation of the configuration.

#include "engine/remote/ConnectionStore.h"

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "engine/remote/SSHClient.h"
#include "platform/Glob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrel {

namespace {

constexpr int kMaxIncludeDepth = 7;
// Far beyond any real configuration: a larger "file" is something else (a log, a disk image).
constexpr qint64 kMaxConfigBytes = 4 << 20;

QString mainConfigPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/config");
}

const QRegularExpression &lineEnds()
{
    static const QRegularExpression re(QStringLiteral("[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    return re;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringList words(const QString &value)
{
    static const QRegularExpression runs(QStringLiteral("[ \\t]+"));
    return value.split(runs, Qt::SkipEmptyParts);
}

// The whole of a regular file of at most kMaxConfigBytes, read once per run of the reader:
// an include of a FIFO or a device (/dev/zero) is skipped, not waited on or read forever,
// and files that include each other are read once each instead of once per path to them.
std::optional<QByteArray> readConfigFile(const QByteArray &path, QSet<std::pair<quint64, quint64>> &done)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<QByteArray> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxConfigBytes
        && !done.contains({quint64(st.st_dev), quint64(st.st_ino)})) {
        done.insert({quint64(st.st_dev), quint64(st.st_ino)});
        QByteArray bytes;
        char buffer[65536];
        ssize_t n;
        while (bytes.size() <= kMaxConfigBytes && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
            if (n > 0)
                bytes.append(buffer, n);
        }
        if (bytes.size() <= kMaxConfigBytes)
            out = bytes;
    }
    ::close(fd);
    return out;
}

struct HostReader
{
    QStringList result;
    QSet<QString> seen;
    QSet<std::pair<quint64, quint64>> filesRead;
    // The smallest include depth at which each pattern was expanded: thousands of files that
    // each include "conf.d/*" expand it once, not once per file (the files are read once
    // anyway). A pattern met again nearer the top is expanded again, as files that were too
    // deep before may be read now.
    QHash<QByteArray, int> globbed;

    void readFile(const QByteArray &path, int depth)
    {
        if (depth > kMaxIncludeDepth)
            return;
        const std::optional<QByteArray> read = readConfigFile(path, filesRead);
        if (!read)
            return;
        const QByteArray &bytes = *read;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        if (utf8.hasError())
            return;
        for (const QString &raw : text.split(lineEnds()))
            readLine(raw, depth);
    }

    void readLine(const QString &raw, int depth)
    {
        qsizetype from = 0;
        qsizetype to = raw.size();
        while (from < to && isBlank(raw[from]))
            ++from;
        while (to > from && isBlank(raw[to - 1]))
            --to;
        const QString line = raw.mid(from, to - from);
        if (line.isEmpty() || line.startsWith(u'#'))
            return;
        qsizetype split = -1;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == u' ' || line[i] == u'\t' || line[i] == u'=') {
                split = i;
                break;
            }
        }
        if (split < 0)
            return;
        const QString keyword = line.left(split).toLower();
        QString value = line.mid(split);
        auto separator = [](QChar c) { return c == u' ' || c == u'\t' || c == u'='; };
        while (!value.isEmpty() && separator(value.front()))
            value.remove(0, 1);
        while (!value.isEmpty() && separator(value.back()))
            value.chop(1);
        if (keyword == QLatin1String("host")) {
            for (const QString &word : words(value)) {
                if (word.contains(u'*') || word.contains(u'?') || word.startsWith(u'!') || seen.contains(word))
                    continue;
                seen.insert(word);
                result.append(word);
            }
        } else if (keyword == QLatin1String("include")) {
            for (QString word : words(value)) {
                while (word.startsWith(u'"'))
                    word.remove(0, 1);
                while (word.endsWith(u'"'))
                    word.chop(1);
                if (word.isEmpty())
                    continue;
                QByteArray pattern = word.toUtf8();
                if (pattern.startsWith('~'))
                    pattern = platform::expandTilde(pattern);
                else if (!pattern.startsWith('/'))
                    pattern = QFile::encodeName(QDir::homePath()) + "/.ssh/" + pattern;
                const auto known = globbed.constFind(pattern);
                if (known != globbed.cend() && *known <= depth)
                    continue;
                globbed.insert(pattern, depth);
                for (const QByteArray &match : platform::globPaths(pattern))
                    readFile(match, depth + 1);
            }
        }
    }
};

QString firstLine(const QString &text)
{
    const qsizetype end = text.indexOf(u'\n');
    return (end < 0 ? text : text.left(end)).trimmed();
}

// The non-empty lines of what ssh evaluates for a host. The host goes after "--", so an alias
// that begins with "-" is never taken for an option; the configuration read is the one whose
// aliases were listed (ssh itself would look in the home folder of the user database, which
// need not be $HOME). ssh is given a time limit: a configuration that includes a FIFO or a
// device holds it forever. Why nothing came goes to problem.
QCoro::Task<QStringList> evaluatedLines(QString host, QString *problem)
{
    QStringList args {QStringLiteral("-G")};
    if (QFile::exists(mainConfigPath()))
        args << QStringLiteral("-F") << mainConfigPath();
    args << QStringLiteral("--") << host;
    const QString what = QStringLiteral("Cannot read the ssh configuration for \u201C%1\u201D: ").arg(host);
    auto box = std::make_shared<ProcessBox>();
    auto timedOut = std::make_shared<std::atomic_bool>(false);
    const int limit = ConnectionStore::sshEvaluateLimitMs();
    auto expire = [box, timedOut] {
        if (!box->isCancelled() && box->pid()) {
            *timedOut = true;
            box->cancel();
        }
    };
    QTimer::singleShot(limit, QCoreApplication::instance(), expire);
    ProcessResult result;
    try {
        result = co_await runProcess(ConnectionStore::sshProgram(), args, {}, std::nullopt, box);
    } catch (const VFSError &e) {
        *problem = what + e.message;
        co_return QStringList();
    } catch (...) {
        *problem = what + QStringLiteral("ssh cannot be started");
        co_return QStringList();
    }
    if (*timedOut) {
        *problem = what
            + QStringLiteral("ssh -G gave no answer within %1 s (does an Include name a FIFO or a device?)")
                  .arg(limit / 1000.0);
        co_return QStringList();
    }
    if (result.status != 0 || result.signalled) {
        const QString why = firstLine(result.errString());
        *problem = what + (why.isEmpty() ? QStringLiteral("ssh -G failed (%1)").arg(result.status) : why);
        co_return QStringList();
    }
    co_return result.outString().split(lineEnds(), Qt::SkipEmptyParts);
}

} // namespace

QString &ConnectionStore::sshProgram()
{
    static QString program = QStringLiteral("/usr/bin/ssh");
    return program;
}

int &ConnectionStore::sshEvaluateLimitMs()
{
    static int limit = 10000;
    return limit;
}

QStringList ConnectionStore::sshConfigHosts()
{
    HostReader reader;
    reader.readFile(QFile::encodeName(mainConfigPath()), 0);
    return reader.result;
}

QCoro::Task<ConnectionProfile> ConnectionStore::profileFromSSHConfig(QString alias, std::shared_ptr<QString> problem)
{
    ConnectionProfile profile;
    profile.name = alias;
    profile.host = alias;
    QString why;
    const QStringList own = co_await evaluatedLines(alias, &why);
    // The probe reads the same configuration: after a failure it would only fail again.
    QStringList probe;
    if (why.isEmpty())
        probe = co_await evaluatedLines(QString::fromLatin1(kProbeHost), &why);
    if (problem)
        *problem = why;
    if (!why.isEmpty())
        co_return profile;
    const QSet<QString> common(probe.begin(), probe.end());
    QStringList identities;
    QStringList extras;
    for (const QString &line : own) {
        if (common.contains(line))
            continue;
        qsizetype start = 0;
        while (start < line.size() && line[start] == u' ')
            ++start;
        const qsizetype space = line.indexOf(u' ', start);
        if (space < 0)
            continue;
        const QString keyword = line.mid(start, space - start);
        const QString value = line.mid(space + 1);
        if (value.isEmpty())
            continue;
        if (keyword == QLatin1String("user")) {
            profile.user = value;
        } else if (keyword == QLatin1String("port")) {
            bool ok = false;
            const int port = value.toInt(&ok);
            profile.port = ok && port != 22 ? std::optional<int>(port) : std::nullopt;
        } else if (keyword == QLatin1String("proxyjump")) {
            profile.jumpHost = value;
        } else if (keyword == QLatin1String("identityfile")) {
            identities.append(value);
        } else if (keyword == QLatin1String("hostname") || keyword == QLatin1String("host")
                   || keyword == QLatin1String("canonicalizehostname") || keyword == QLatin1String("match")) {
            continue;
        } else {
            extras.append(keyword + u' ' + value);
        }
    }
    if (!identities.isEmpty())
        profile.identityFile = identities.takeFirst();
    for (const QString &path : identities)
        extras.append(QStringLiteral("IdentityFile ") + path);
    profile.extraOptions = extras.join(u'\n');
    co_return profile;
}

} // namespace vostrel
