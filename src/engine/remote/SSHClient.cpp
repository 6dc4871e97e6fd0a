/*
 * Runs commands on remote hosts by starting the ssh program, and turns its exit status and output
 * into a result or an error. A command passes through run or runSync, which refuse bad targets,
 * put an output mark and leftover clean-up in front, start ssh with the shared options and a time
 * limit, note refused logins and cut off text before the mark. Clients, stored passwords, profile
 * options and the control folder are process-wide; the first two groups of tables are guarded by
 * mutexes. Connections are reused through sockets in the control folder, so control requests must
 * name the same socket path as the commands did.
 */
#include "engine/remote/SSHClient.h"

#include "engine/files/VFS.h"
#include "engine/remote/AskpassBroker.h"
#include "engine/remote/ConnectionProfile.h"
#include "engine/remote/RemoteLeftovers.h"
#include "platform/FileSystem.h"
#include "platform/RuntimeFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VOSTREL_ASKPASS_BUILD_PATH
#define VOSTREL_ASKPASS_BUILD_PATH ""
#endif

namespace vostrel {

namespace {

// One lock guards both the client table and the backend. It is not recursive, so code holding it
// must not call shared, setBackend or currentBackend.
struct Clients
{
    std::mutex lock;
    QHash<SSHTarget, std::shared_ptr<SSHClient>> table;
    SSHClient::Backend backend;
};

Clients &clients()
{
    static Clients *instance = new Clients(); // outlives every thread that may still check
    return *instance;
}

// A key is never in sessionPasswords and rejected at once: rememberPassword and markRefused each
// move it from one to the other under stateLock.
struct Tables
{
    std::mutex stateLock;
    QHash<QString, QString> sessionPasswords;
    QHash<QString, QStringList> extraArgs;
    QHash<QString, QStringList> jumpHosts;
    QSet<QString> rejected;
};

Tables &tables()
{
    static Tables *instance = new Tables();
    return *instance;
}

// Hands out a copy, so the lock is free again before a coroutine suspends in the backend, and a
// later setBackend does not disturb a call under way.
SSHClient::Backend currentBackend()
{
    std::lock_guard guard(clients().lock);
    return clients().backend;
}

// The results of one round of checks, shared with checks that outlive the round.
struct Round
{
    std::mutex lock;
    std::condition_variable done;
    int pending = 0;
    QList<SSHTarget> live;
};

// A folder we may keep sockets in: a real folder (no link), ours, and closed to everyone else.
bool privateFolder(const QByteArray &path)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test instead of
    // being followed.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Any bit for group or others is taken away: 0755 & 077 is 055, so the mode is set to 0700;
    // 0700 & 077 is 0 and needs no change.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// A folder of our own in /tmp (where socket paths stay short) carries a lock that its run
// holds for its whole life, so that a later start can tell the folders of ended runs, which
// it removes, from those still in use.
constexpr const char *kTempControlPrefix = "vsr-cm-";
constexpr const char *kControlLock = "/owner.lock";
// A folder without the lock is left alone for this long: its run may be about to take it.
constexpr qint64 kUnlockedGraceSec = 60;

struct ControlFolder
{
    QString path;
    bool temporary = false; // made for this run alone, removed at its end
    // Keeps the flock for as long as it is open; -1 when the folder is not temporary or the lock
    // file could not be made.
    int lockFd = -1;
};

ControlFolder makeControlFolder()
{
    // ssh appends "/" + 40 hex digits of %C and, while it sets the master up, 17 more
    // characters; a Unix socket path holds 107 bytes. The session's runtime folder counts
    // only when it is ours and closed to others: a folder another user may write to would let
    // that user swap ours inside it.
    const QString session = platform::sessionRuntimeFolder();
    // The app's own runtime folder is a candidate only when the session has none, so at most one
    // of the two entries in the loop below is not empty.
    const QString own = session.isEmpty() ? platform::privateRuntimeFolder() : QString();
    for (const QByteArray &folder : {session.isEmpty() ? QByteArray() : QFile::encodeName(session) + "/vostrel-cm",
             own.isEmpty() ? QByteArray() : QFile::encodeName(own) + "/cm"}) {
        // 58 is the slash, the 40 digits and the 17 extra characters, so a folder of 49 bytes just
        // fits (49 + 58 = 107) and one of 50 is passed over. A space would end the value of the
        // ControlPath option.
        if (folder.isEmpty() || folder.size() + 58 > 107 || folder.contains(' '))
            continue;
        ::mkdir(folder.constData(), 0700);
        // The result of mkdir is not looked at, because the folder may well exist from an earlier
        // run; this check decides whether it can be used.
        if (privateFolder(folder))
            return {QString::fromLocal8Bit(folder)};
    }
    // A home too deep for socket paths: a folder of a random name in /tmp, for this run alone.
    QByteArray pattern = QByteArray("/tmp/") + kTempControlPrefix + "XXXXXX";
    // mkdtemp writes the random letters over the X's in pattern itself, so from here on pattern is
    // the real path.
    if (!::mkdtemp(pattern.data()) || !privateFolder(pattern))
        return {};
    // Without the lock file the folder is still used, with lockFd at -1; other runs then judge it
    // by its age and its sockets.
    const int fd = ::open((pattern + kControlLock).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::flock(fd, LOCK_EX);
    return {QString::fromLocal8Bit(pattern), true, fd};
}

// The folder is chosen once, at the first call from any thread. The reference lets
// removeControlFolder empty the state, after which no new folder is made in this process.
ControlFolder &controlFolderState()
{
    static ControlFolder folder = makeControlFolder();
    return folder;
}

// Some socket in the folder still has a listener.
bool hasLiveSocket(const QByteArray &path)
{
    // A folder that cannot be opened counts as having no live socket.
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return false;
    bool live = false;
    while (const dirent *entry = live ? nullptr : ::readdir(dir)) {
        const QByteArray socketPath = path + '/' + entry->d_name;
        struct stat st {};
        sockaddr_un address {};
        // The path must leave room for its closing NUL in sun_path, which the memcpy below copies
        // along with it; a longer one could not be connected to and is skipped.
        if (::lstat(socketPath.constData(), &st) != 0 || !S_ISSOCK(st.st_mode)
            || size_t(socketPath.size()) >= sizeof(address.sun_path))
            continue;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()) + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        // Only a refused connection or a vanished file proves that nobody listens. Other errors,
        // such as EAGAIN from a full queue on this non-blocking socket, count as live, so a busy
        // master keeps its folder. errno is read here because close may change it.
        live = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
            || (errno != ECONNREFUSED && errno != ENOENT);
        ::close(fd);
    }
    ::closedir(dir);
    return live;
}

// A folder of an earlier run: its lock is free; or it has none (a program that took none),
// is not new and no socket in it answers.
bool isStaleControlFolder(const QByteArray &path, const struct stat &st)
{
    // Only a missing lock file (ENOENT) leads to the test by age and sockets; a lock that cannot
    // be opened for another reason leaves the folder in place. With no lock, a folder changed 30 s
    // ago stays, and one changed 61 s ago is stale if no socket answers.
    const int fd = ::open((path + kControlLock).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && ::time(nullptr) - st.st_mtime > kUnlockedGraceSec && !hasLiveSocket(path);
    // LOCK_NB makes this a question rather than a wait: the lock is refused while the owning run
    // lives. If it is granted, closing fd gives it up again at once.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The standard output of a command that ended well, else its error as a VFSError.
QString outputOf(const ProcessResult &result)
{
    // Error text from the command is preferred; the bare status is reported only when it wrote
    // none.
    if (result.status != 0) {
        const QString err = result.errString();
        throw VFSError(err.isEmpty() ? QStringLiteral("ssh: command failed (%1)").arg(result.status) : err);
    }
    return result.outString();
}

// Words are split at spaces with no quoting, so a single argument cannot contain one.
QStringList extraWords()
{
    return QString::fromLocal8Bit(qgetenv("VSR_SSH_EXTRA")).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

// One client per target for the life of the process, since entries are never taken out of the
// table. The slot is a reference into the hash and is valid only while the lock keeps other
// insertions away.
std::shared_ptr<SSHClient> SSHClient::shared(const SSHTarget &target)
{
    std::lock_guard guard(clients().lock);
    auto &slot = clients().table[target];
    if (!slot)
        slot.reset(new SSHClient(target));
    return slot;
}

void SSHClient::setBackend(Backend backend)
{
    std::lock_guard guard(clients().lock);
    clients().backend = std::move(backend);
}

// --- Tables -------------------------------------------------------------------------------

void SSHClient::registerProfile(const QString &key, const QStringList &extra, const QStringList &jumps)
{
    std::lock_guard guard(tables().stateLock);
    tables().extraArgs.insert(key, extra);
    tables().jumpHosts.insert(key, jumps);
}

QStringList SSHClient::extraArgs(const QString &key)
{
    std::lock_guard guard(tables().stateLock);
    return tables().extraArgs.value(key);
}

QStringList SSHClient::jumpHosts(const QString &key)
{
    std::lock_guard guard(tables().stateLock);
    return tables().jumpHosts.value(key);
}

// Returns nothing both for a key without a password and for a refused one; isRejected tells the
// two apart.
std::optional<QString> SSHClient::sessionPassword(const QString &key)
{
    std::lock_guard guard(tables().stateLock);
    if (tables().rejected.contains(key))
        return std::nullopt;
    const auto it = tables().sessionPasswords.constFind(key);
    if (it == tables().sessionPasswords.constEnd())
        return std::nullopt;
    return *it;
}

// Also lifts an earlier refusal, without which sessionPassword would go on withholding the new
// password.
void SSHClient::rememberPassword(const QString &key, const QString &password)
{
    std::lock_guard guard(tables().stateLock);
    tables().sessionPasswords.insert(key, password);
    tables().rejected.remove(key);
}

void SSHClient::markRefused(const QString &key)
{
    std::lock_guard guard(tables().stateLock);
    tables().sessionPasswords.remove(key);
    tables().rejected.insert(key);
}

bool SSHClient::isRejected(const QString &key)
{
    std::lock_guard guard(tables().stateLock);
    return tables().rejected.contains(key);
}

// --- Folders and programs -----------------------------------------------------------------

QString SSHClient::controlFolder()
{
    return controlFolderState().path;
}

// Makes the choice afresh without touching the folder in use. A temporary folder made for the
// answer is removed again, so the returned path may name a folder that no longer exists.
QString SSHClient::chooseControlFolder()
{
    const ControlFolder folder = makeControlFolder();
    if (folder.temporary) {
        platform::removeTree(QFile::encodeName(folder.path));
        if (folder.lockFd >= 0)
            ::close(folder.lockFd);
    }
    return folder.path;
}

void SSHClient::removeControlFolder()
{
    ControlFolder &folder = controlFolderState();
    if (!folder.temporary || folder.path.isEmpty())
        return;
    // The tree goes before the lock is released, so that another start does not find the lock free
    // and begin removing the same folder.
    platform::removeTree(QFile::encodeName(folder.path));
    if (folder.lockFd >= 0)
        ::close(folder.lockFd);
    // With the path empty, controlPath answers "none" from here on, and a second call returns
    // early instead of closing the descriptor twice.
    folder = {};
}

void SSHClient::removeStaleControlFolders(const QByteArray &base)
{
    // Asking for the state first makes sure this run's folder is chosen and known. The comparison
    // below is by text, so base has to be spelled as in that path, "/tmp" without a closing slash.
    const QByteArray own = QFile::encodeName(controlFolderState().path);
    DIR *dir = ::opendir(base.constData());
    if (!dir)
        return;
    const uid_t uid = ::getuid();
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kTempControlPrefix, std::strlen(kTempControlPrefix)) != 0)
            continue;
        const QByteArray path = base + '/' + entry->d_name;
        struct stat st {};
        // Folders of other users and links are passed over; only real folders of this user are
        // tested for staleness.
        if (path == own || ::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
            continue;
        if (isStaleControlFolder(path, st))
            platform::removeTree(path);
    }
    ::closedir(dir);
}

QString SSHClient::controlPath()
{
    const QString folder = controlFolder();
    // Without a private folder connections are not shared rather than shared in the open.
    return folder.isEmpty() ? QStringLiteral("none") : folder + QStringLiteral("/%C");
}

QString SSHClient::askpassProgram()
{
    const QString name = QStringLiteral("vostrel-askpass");
    // applicationDirPath needs an application object; without one, or without an executable helper
    // beside the program, the path set at build time is used.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + name;
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStringLiteral(VOSTREL_ASKPASS_BUILD_PATH);
}

// --- Arguments ----------------------------------------------------------------------------

QStringList SSHClient::commonOptions() const
{
    // ssh keeps the first value it is given for a single-valued option, so these win over the
    // profile's and extra words appended below: a profile's ConnectTimeout=60 leaves the limit at
    // 15 s.
    QStringList args {QStringLiteral("-o"), QStringLiteral("ControlMaster=auto"),
                      QStringLiteral("-o"), QStringLiteral("ControlPath=") + controlPath(),
                      QStringLiteral("-o"), QStringLiteral("ControlPersist=300"),
                      QStringLiteral("-o"), QStringLiteral("ConnectTimeout=15"),
                      // Every new host key is shown to the user; nothing is taken on trust.
                      QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask"),
                      QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                      QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=2")};
    args += extraArgs(m_target.key());
    args += extraWords();
    return args;
}

// Ends before the files, which the caller adds. The port is -P here because scp uses -p for
// keeping times and modes.
QStringList SSHClient::scpArgs() const
{
    QStringList args = commonOptions();
    if (m_target.port)
        args << QStringLiteral("-P") << QString::number(*m_target.port);
    return args;
}

QStringList SSHClient::sshArgs(const QString &command) const
{
    QStringList args = commonOptions();
    if (m_target.port)
        args << QStringLiteral("-p") << QString::number(*m_target.port);
    // The "--" stops a destination that begins with a dash from being read as an option. The
    // command stays one argument, which the remote shell then parses.
    args << QStringLiteral("--") << m_target.destination() << command;
    return args;
}

// The "force" setting makes ssh ask through the helper even when a terminal is present. VSR_JUMPS
// is set only when the profile has jump hosts, joined by spaces.
QMap<QString, QString> SSHClient::environment() const
{
    QMap<QString, QString> env;
    env.insert(QStringLiteral("SSH_ASKPASS"), askpassProgram());
    env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    env.insert(QStringLiteral("VSR_ASKPASS_DIR"), controlFolder());
    env.insert(QStringLiteral("VSR_TARGET"), m_target.key());
    const QStringList jumps = jumpHosts(m_target.key());
    if (!jumps.isEmpty())
        env.insert(QStringLiteral("VSR_JUMPS"), jumps.join(u' '));
    return env;
}

// Arguments for talking to a running master instead of the host. ssh works %C out from the user,
// host and port among others, so the port must be given here as in sshArgs or another socket would
// be looked for.
QStringList SSHClient::controlArgs(const QString &operation) const
{
    QStringList args {QStringLiteral("-O"), operation, QStringLiteral("-o"), QStringLiteral("ControlPath=") + controlPath()};
    args += extraWords();
    if (m_target.port)
        args << QStringLiteral("-p") << QString::number(*m_target.port);
    args << QStringLiteral("--") << m_target.destination();
    return args;
}

// Trims tabs and Unicode space characters, no-break space included, but keeps line breaks, which
// QString::trimmed would take too. Text of blanks alone gives an empty string, as from then meets
// to.
QString blanksTrimmed(const QString &text)
{
    qsizetype from = 0, to = text.size();
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// --- Running ------------------------------------------------------------------------------

namespace {
// Printed first by every command: a word no start-up text of a shell is likely to hold.
const QByteArray kOutputMark = "vsr-output-begins-4c1d9e\n";
}

// Returned by reference so that another path can be set; there is no lock, so that must happen
// before threads start commands.
QString &SSHClient::program()
{
    static QString path = QStringLiteral("/usr/bin/ssh");
    return path;
}

QString &SSHClient::scpProgram()
{
    static QString path = QStringLiteral("/usr/bin/scp");
    return path;
}

QString SSHClient::outputMarkCommand()
{
    // echo adds the line break itself, so the mark's own is trimmed here; what arrives is
    // kOutputMark in full, as ownOutput searches for it.
    return QStringLiteral("echo ") + QString::fromLatin1(kOutputMark.trimmed()) + QStringLiteral("; ");
}

QByteArray SSHClient::ownOutput(const QByteArray &out)
{
    // Everything up to the first mark is dropped: a login greeting, the mark and "abc" give "abc".
    // Without a mark, as when the login failed before the command began, the output is returned
    // whole.
    const qsizetype at = out.indexOf(kOutputMark);
    return at < 0 ? out : out.mid(at + kOutputMark.size());
}

// Gives each run a box with a limit, making one if the caller passed none. The box also gets a way
// to ask whether AskpassBroker has questions open.
std::shared_ptr<ProcessBox> SSHClient::limited(std::shared_ptr<ProcessBox> box, int limitMs)
{
    if (!box)
        box = std::make_shared<ProcessBox>();
    box->setLimit(childLimitMs(limitMs), [] { return AskpassBroker::questionsOpen(); });
    return box;
}

void SSHClient::throwIfStopped(const ProcessResult &result, int limitMs) const
{
    // Cancelling is tested first, so a run that was cancelled and also ran out of time is reported
    // as cancelled.
    if (CancelScope::cancelledNow())
        throw CancelledError();
    // Adding 999 rounds the limit up to whole seconds for the message: 1500 ms reads as 2 s, 15000
    // ms as 15 s.
    if (result.timedOut)
        throw VFSError(QStringLiteral("%1 did not answer within %2 s")
                           .arg(m_target.host)
                           .arg((childLimitMs(limitMs) + 999) / 1000));
}

// Unlike runSync this only notes a refused login and returns the result, leaving the status for
// the caller to judge. The parameters are taken by value because the coroutine may outlive its
// caller's arguments.
QCoro::Task<ProcessResult> SSHClient::run(QString command, std::shared_ptr<ProcessBox> box, int limitMs)
{
    if (const auto refusal = m_target.refusal())
        throw VFSError(*refusal);
    const RemoteLeftovers::Sweep sweep = RemoteLeftovers::beginSweep(m_target.key());
    box = limited(std::move(box), limitMs);
    ProcessResult result = co_await runProcess(
        program(), sshArgs(outputMarkCommand() + sweep.prefix + command), environment(), std::nullopt, box);
    // Comes before the checks that may throw, so the sweep is closed for a timed-out run too.
    // Status 255 is what ssh returns when it fails itself, so then the prefix may not have run and
    // the sweep does not count as done.
    RemoteLeftovers::endSweep(m_target.key(), sweep, result.status != 255 && !result.timedOut);
    noteRefusedLogin(result);
    // A box cancelled by its holder raises no timeout error; its result goes back as it is.
    if (result.timedOut && !box->isCancelled())
        throwIfStopped(result, limitMs);
    result.out = ownOutput(result.out);
    co_return result;
}

// The blocking form of run. It throws for a cancelled or timed-out run and for a refused login;
// any other failed status is returned in the result.
ProcessResult SSHClient::runSync(const QString &command, const std::shared_ptr<ProcessBox> &box, int limitMs)
{
    if (const auto refusal = m_target.refusal())
        throw VFSError(*refusal);
    const RemoteLeftovers::Sweep sweep = RemoteLeftovers::beginSweep(m_target.key());
    ProcessResult result = runProcessSync(program(), sshArgs(outputMarkCommand() + sweep.prefix + command), environment(),
        std::nullopt, limited(box, limitMs));
    RemoteLeftovers::endSweep(m_target.key(), sweep, result.status != 255 && !result.timedOut);
    throwIfStopped(result, limitMs);
    throwIfRefused(result);
    result.out = ownOutput(result.out);
    return result;
}

void SSHClient::throwIfRefused(const ProcessResult &result) const
{
    if (noteRefusedLogin(result)) {
        const QString err = result.errString();
        // The search cannot fail, since noteRefusedLogin has just found the same words. The last
        // match up to its line end is quoted: "bob@host: Permission denied (publickey)." becomes
        // "Cannot log in to bob@host: Permission denied (publickey)."
        const qsizetype why = err.lastIndexOf(QLatin1String("Permission denied"));
        throw LoginRefused(QStringLiteral("Cannot log in to %1%2: %3")
                               .arg(m_target.user ? *m_target.user + u'@' : QString(), m_target.host,
                                   err.mid(why).section(u'\n', 0, 0).trimmed()));
    }
}

std::optional<ProcessResult> SSHClient::sftpSync(
    const QByteArray &requests, const std::function<FeedState(const QByteArray &)> &judge)
{
    if (const auto refusal = m_target.refusal())
        throw VFSError(*refusal);
    const RemoteLeftovers::Sweep sweep = RemoteLeftovers::beginSweep(m_target.key());
    // The subsystem runs no shell command, so there is nothing to carry the clean-up prefix. With
    // leftovers waiting, the sweep is handed back as not done and the empty result sends the
    // caller to a shell command, which can take it along.
    if (!sweep.paths.isEmpty()) {
        RemoteLeftovers::endSweep(m_target.key(), sweep, false);
        return std::nullopt;
    }
    QStringList args = commonOptions();
    if (m_target.port)
        args << QStringLiteral("-p") << QString::number(*m_target.port);
    args << QStringLiteral("-s") << QStringLiteral("--") << m_target.destination() << QStringLiteral("sftp");
    ProcessResult result
        = runProcessFedSync(program(), args, environment(), requests, judge, limited(nullptr, kSFTPLimitMs));
    throwIfStopped(result, kSFTPLimitMs);
    throwIfRefused(result);
    // The reply is returned byte for byte: no mark was printed, so ownOutput has no part here.
    return result;
}

// Any status but 0 becomes a VFSError. The backend that exec may use is not consulted here.
QString SSHClient::execSync(const QString &command, int limitMs)
{
    return outputOf(runSync(command, nullptr, limitMs));
}

bool SSHClient::noteRefusedLogin(const ProcessResult &result) const
{
    // Both signs are needed: a remote cat of a protected file also says "Permission denied", but
    // ends with status 1, and must not cost the user the stored password.
    if (result.status != 255 || !result.errString().contains(QLatin1String("Permission denied")))
        return false;
    const QString key = m_target.key();
    markRefused(key);
    // The refusal is recorded at once, while the broker is told later on the application's thread,
    // since this may run on a worker. The lambda holds its own copy of the key, as the client may
    // be busy elsewhere by then.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [key] { AskpassBroker::shared().forget(key); }, Qt::QueuedConnection);
    return true;
}

QCoro::Task<QString> SSHClient::exec(QString command, int limitMs)
{
    const Backend backend = currentBackend();
    if (backend.exec)
        co_return co_await backend.exec(m_target, command);
    co_return outputOf(co_await run(command, nullptr, limitMs));
}

// Empty means the master was told to exit; failures come back as text, including standard
// exceptions thrown while ssh runs.
QCoro::Task<std::optional<QString>> SSHClient::disconnect()
{
    const Backend backend = currentBackend();
    if (backend.disconnect)
        co_return co_await backend.disconnect(m_target);
    if (const auto refusal = m_target.refusal())
        co_return refusal;
    try {
        auto box = std::make_shared<ProcessBox>();
        box->setLimit(childLimitMs(kControlLimitMs));
        const ProcessResult result = co_await runProcess(program(), controlArgs(QStringLiteral("exit")), {}, std::nullopt, box);
        if (result.timedOut)
            co_return QStringLiteral("ssh -O exit did not finish within %1 s").arg((childLimitMs(kControlLimitMs) + 999) / 1000);
        if (result.status == 0)
            co_return std::nullopt;
        const QString err = result.errString();
        co_return err.isEmpty() ? QStringLiteral("ssh: command failed (%1)").arg(result.status) : err;
    } catch (const std::exception &error) {
        co_return errorText(error);
    }
}

// A negative limit starts no watchdog and waits as long as ssh takes. Refused targets, exceptions
// and any status but 0 all give false.
bool SSHClient::controlSync(const QString &operation, int limitMs) const
{
    if (m_target.refusal())
        return false;
    auto box = std::make_shared<ProcessBox>();
    std::atomic<bool> ended {false};
    std::mutex lock;
    std::condition_variable changed;
    std::thread watchdog;
    if (limitMs >= 0) {
        watchdog = std::thread([&] {
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return ended.load(); }))
                box->cancel();
        });
    }
    bool ok = false;
    try {
        // Nothing may leave this block by exception: the watchdog refers to the locals above and
        // must be joined before they go, and destroying a joinable thread ends the program.
        ok = runProcessSync(program(), controlArgs(operation), {}, std::nullopt, box).status == 0;
    } catch (...) {
        ok = false;
    }
    {
        // Set under the lock so that the change cannot fall between the watchdog's test and its
        // wait, which would let it sleep through the notice until the full limit.
        std::lock_guard guard(lock);
        ended = true;
    }
    changed.notify_all();
    if (watchdog.joinable())
        watchdog.join();
    return ok;
}

QList<SSHTarget> SSHClient::liveTargets(int limitMs)
{
    QList<SSHTarget> targets;
    std::function<bool(const SSHTarget &, int)> check;
    {
        // Only copies are taken under the lock. The default check calls shared, which takes the
        // same lock, so checking inside this block would deadlock.
        std::lock_guard guard(clients().lock);
        targets = clients().table.keys();
        check = clients().backend.check;
    }
    if (!check)
        check = [](const SSHTarget &target, int limit) {
            return shared(target)->controlSync(QStringLiteral("check"), limit);
        };
    if (targets.isEmpty())
        return {};

    // Each check runs on a thread of its own, so one that hangs past its limit keeps no other
    // check and not the caller waiting; it ends on its own and its late answer is dropped.
    auto round = std::make_shared<Round>();
    // The full count is set before the first thread starts; counting up in the loop could reach 0
    // early and end the wait with checks still to come.
    round->pending = int(targets.size());
    for (const SSHTarget &target : targets) {
        // Captures copies, and a share of the round, because a late check may still be running
        // after liveTargets has returned.
        std::thread([round, check, target, limitMs] {
            const bool answers = check(target, limitMs);
            std::lock_guard guard(round->lock);
            if (answers)
                round->live.append(target);
            --round->pending;
            round->done.notify_all();
        }).detach();
    }
    // The wait ends as soon as pending is 0, or after the limit and a quarter: 2000 ms gives at
    // most 2500 ms.
    std::unique_lock guard(round->lock);
    // A little beyond the limit, for checks that keep theirs but answer at its very end.
    round->done.wait_for(guard, std::chrono::milliseconds(limitMs + limitMs / 4), [&] { return round->pending == 0; });
    // Copied while the lock is held, since a late check may still append to round->live.
    QList<SSHTarget> live = round->live;
    guard.unlock();
    // Sorted by key through an index list: each key is built once, and no target is swapped.
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(live.size());
    for (qsizetype i = 0; i < live.size(); ++i)
        order.append({live[i].key(), i});
    // Pairs compare by key first and by index for equal keys, so the order is fully determined.
    std::sort(order.begin(), order.end());
    QList<SSHTarget> sorted;
    sorted.reserve(live.size());
    for (const auto &entry : order)
        sorted.append(live[entry.second]);
    return sorted;
}

void SSHClient::disconnectAllSync()
{
    // Targets are closed one after another, each with 5 s before its watchdog steps in, so three
    // hanging masters can take about 15 s on top of the check.
    for (const SSHTarget &target : liveTargets())
        shared(target)->controlSync(QStringLiteral("exit"), 5000);
}

// --- Text helpers -------------------------------------------------------------------------

QString SSHClient::quote(const QString &text)
{
    // Makes one word for a POSIX shell. A quote inside closes the string, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'. Empty text gives '', which is still an argument.
    QString out = text;
    out.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + out + u'\'';
}

// "$HOME" stands outside the single quotes so that the remote shell fills it in, and in double
// quotes so that spaces in it do not split the word. "/~/a b" becomes "$HOME"'/a b', while "/~bob"
// is quoted as an ordinary path.
QString SSHClient::remotePath(const QString &path)
{
    const QString home = QStringLiteral("\"$HOME\"");
    if (path == QLatin1String("/~"))
        return home;
    if (path.startsWith(QLatin1String("/~/")))
        return home + quote(path.mid(2)); // "$HOME"'/rest'
    return quote(path);
}

QStringList SSHClient::profileArgs(const ConnectionProfile &profile)
{
    QStringList args;
    if (!profile.identityFile.isEmpty()) {
        QString path = profile.identityFile;
        // Only the user's own home is filled in: "~/.ssh/key" loses its "~" and gets the home path
        // in front, while "~bob/key" is passed on as written.
        if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
            path = QDir::homePath() + path.mid(1);
        // IdentitiesOnly keeps ssh from also offering the agent's other keys, which could use up
        // the server's allowed attempts before this one.
        args << QStringLiteral("-i") << path << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes");
    }
    const QString jump = blanksTrimmed(profile.jumpHost);
    if (!jump.isEmpty())
        args << QStringLiteral("-J") << jump;
    // Any kind of line break separates options, with CR LF taken as one. The split has to come
    // first, because blanksTrimmed leaves line breaks in place.
    static const QRegularExpression lineEnds(QStringLiteral("\\r\\n|[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    for (const QString &raw : profile.extraOptions.split(lineEnds, Qt::SkipEmptyParts)) {
        const QString line = blanksTrimmed(raw);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // A whole line is one -o value, so its inner spaces survive; blank lines and those
        // starting with # were skipped above.
        args << QStringLiteral("-o") << line;
    }
    return args;
}

QStringList SSHClient::jumpHostNames(const QString &spec)
{
    QStringList names;
    for (QString piece : spec.split(u',', Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        if (const qsizetype at = piece.indexOf(QLatin1String("://")); at >= 0)
            piece = piece.mid(at + 3);
        // The last @ is the one before the host, so a user name that contains an @ is removed
        // whole.
        if (const qsizetype at = piece.lastIndexOf(u'@'); at >= 0)
            piece = piece.mid(at + 1);
        if (const qsizetype at = piece.indexOf(u'/'); at >= 0)
            piece = piece.left(at);
        QString name;
        // Brackets are looked at before colons, as an IPv6 address is full of them: "[::1]:22"
        // gives "::1", where cutting at the first colon would leave "[".
        if (piece.startsWith(u'[') && piece.contains(u']'))
            name = piece.mid(1, piece.indexOf(u']') - 1);
        else
            name = piece.section(u':', 0, 0);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace vostrel
