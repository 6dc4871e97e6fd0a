#include "engine/remote/AskpassBroker.h"

#include "platform/PeerCredentials.h"
#include "engine/files/Process.h"
#include "engine/remote/SSHClient.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>

namespace vostrel {

namespace {

AskpassBroker::SecretStore &store()
{
    static AskpassBroker::SecretStore instance;
    return instance;
}

AskpassBroker::Presenter &presenter()
{
    static AskpassBroker::Presenter instance;
    return instance;
}

// The question on show when it is this one.
bool isShown(const QString &id)
{
    if (!presenter().shown)
        return false;
    const std::optional<AskpassRequest> shown = presenter().shown();
    return shown && shown->id == id;
}

void dismissIfShown(const QString &id)
{
    if (isShown(id) && presenter().dismiss)
        presenter().dismiss();
}

const QRegularExpression &passwordPrompt()
{
    // ssh's own words: "user@host's password: " (the user may hold "@").
    static const QRegularExpression re(QStringLiteral("^[^()\\s][^\\s]*@([^@\\s]+)'s password: ?$"));
    return re;
}

const QRegularExpression &passphrasePrompt()
{
    static const QRegularExpression re(QStringLiteral("^Enter passphrase for key '(.+)': ?$"));
    return re;
}

constexpr qsizetype kMaxRequest = 16384;
constexpr qsizetype kMaxTarget = 1024;

// How many processes may stand between the asker and the ssh or scp we run: the helper's ssh,
// the jump host's ssh that started it, the scp that started that.
constexpr int kAskerDepth = 4;

// The target of the ssh or scp child of ours above the asker's parent, when every process on
// the way up to it is an ssh or scp: the jump host's ssh below our ssh, the ssh below our scp.
// Any other process on the way (a shell, a program run in the terminal) makes the asker a
// stranger, whatever it claims. Our children are known by pid while we wait on them, and their
// pids cannot be taken by another process until we have reaped them.
std::optional<QString> ourChildTarget(qint64 parent)
{
    for (int step = 0; step < kAskerDepth && parent > 1; ++step) {
        const std::string name = platform::executableName(pid_t(parent));
        if (name != "ssh" && name != "scp")
            return std::nullopt;
        if (const auto env = runningChildEnvironment(pid_t(parent))) {
            if (!env->contains(QStringLiteral("SSH_ASKPASS")) || !env->contains(QStringLiteral("VSR_TARGET")))
                return std::nullopt;
            return env->value(QStringLiteral("VSR_TARGET"));
        }
        parent = platform::parentPid(pid_t(parent)).value_or(0);
    }
    return std::nullopt;
}

// Who asks, for the card of a stranger: the program that started our helper, or whatever
// program spoke to the socket itself.
QString describeAsker(qint64 peer, qint64 parent)
{
    const QString helper = QFileInfo(SSHClient::askpassProgram()).fileName();
    const bool viaHelper = peer > 0 && QString::fromStdString(platform::executableName(pid_t(peer))) == helper;
    const qint64 who = viaHelper ? parent : peer;
    if (who <= 0)
        return QStringLiteral("an unknown program");
    const QString program = QString::fromStdString(platform::processProgram(pid_t(who)));
    return QStringLiteral("%1 (process %2)").arg(program.isEmpty() ? QStringLiteral("a program that has ended") : program)
        .arg(who);
}

// The host of a target key "[user@]host[:port]".
QString hostOfKey(const QString &key)
{
    QString host = key.mid(key.lastIndexOf(u'@') + 1);
    if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0 && !host.endsWith(u']'))
        host = host.left(colon);
    return host;
}

} // namespace

// --- Request --------------------------------------------------------------------------------

std::optional<QString> AskpassRequest::promptHost() const
{
    const auto m = passwordPrompt().match(prompt);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

std::optional<QString> AskpassRequest::keyPath() const
{
    const auto m = passphrasePrompt().match(prompt);
    if (!m.hasMatch() || m.captured(1).isEmpty())
        return std::nullopt;
    return m.captured(1);
}

bool AskpassRequest::isPassphrasePrompt() const
{
    return prompt.contains(QLatin1String("passphrase"), Qt::CaseInsensitive);
}

bool AskpassRequest::isPasswordPrompt() const
{
    return prompt.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

bool AskpassRequest::isHostKeyQuestion() const
{
    return prompt.contains(QLatin1String("(yes/no"));
}

bool AskpassRequest::isServerQuestion() const
{
    return prompt.startsWith(u'(');
}

QString AskpassRequest::title() const
{
    if (stranger)
        return QStringLiteral("A question from another program");
    if (isHostKeyQuestion())
        return QStringLiteral("Unknown host key");
    if (isPassphrasePrompt())
        return QStringLiteral("SSH key passphrase");
    if (isPasswordPrompt())
        return QStringLiteral("Account password");
    return QStringLiteral("Authentication");
}

QString AskpassRequest::explanation() const
{
    if (stranger)
        return QStringLiteral("This question does not come from one of Vostrel's connections: %1 asks it, naming %2. "
                              "Answer only if you started that program yourself; the answer is not remembered.")
            .arg(*stranger, target.isEmpty() ? QStringLiteral("no server") : target);
    if (isHostKeyQuestion())
        return QStringLiteral("The server %1 is not known yet. Compare the fingerprint with the one its owner gave you "
                              "before you answer Yes.")
            .arg(target);
    if (isPassphrasePrompt())
        return QStringLiteral(
            "The private key file is protected. This is the passphrase of the KEY, not the password of the account on the server.");
    if (isPasswordPrompt())
        return QStringLiteral("The server %1 did not accept your SSH keys and asks for the PASSWORD of the account.").arg(target);
    return QStringLiteral("The server %1 asks for:").arg(target);
}

// --- Broker ---------------------------------------------------------------------------------

bool AskpassBroker::isOurs(const QString &target, qint64 parent)
{
    const std::optional<QString> ours = ourChildTarget(parent);
    return ours && *ours == target;
}

AskpassBroker &AskpassBroker::shared()
{
    static AskpassBroker *instance = new AskpassBroker();
    return *instance;
}

void AskpassBroker::setSecretStore(SecretStore s)
{
    store() = std::move(s);
}

void AskpassBroker::setPresenter(Presenter p)
{
    presenter() = std::move(p);
    shared().showNext();
}

bool AskpassBroker::hasSecretStore()
{
    return bool(store().get) && bool(store().set);
}

QString AskpassBroker::socketPath() const
{
    const QString folder = SSHClient::controlFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/askpass.sock");
}

bool AskpassBroker::isListening() const
{
    return m_server && m_server->isListening();
}

void AskpassBroker::start()
{
    if (isListening())
        return;
    const QString path = socketPath();
    if (path.isEmpty())
        return;
    if (!m_server) {
        m_server = new QLocalServer(this);
        // The folder is ours and closed to others; the socket itself as well.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(m_server, &QLocalServer::newConnection, this, &AskpassBroker::accept);
    }
    QFile::remove(path); // a socket left by an earlier run of ours
    m_server->listen(path);
}

namespace {
// Questions of our own ssh and scp children that wait for the user.
std::atomic<int> openQuestions {0};
}

bool AskpassBroker::questionsOpen()
{
    return openQuestions.load() > 0;
}

void AskpassBroker::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        const int fd = int(socket->socketDescriptor());
        const std::optional<uid_t> uid = platform::peerUid(fd);
        if (!uid || *uid != platform::currentUid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QString id = QString::number(++m_next);
        const qint64 peer = platform::peerPid(fd).value_or(0);
        socket->setProperty("askpassId", id);
        socket->setProperty("askpassPeer", peer);
        socket->setProperty("askpassAsker", qint64(peer > 0 ? platform::parentPid(pid_t(peer)).value_or(0) : 0));
        m_sockets.insert(id, socket);
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, id, socket] {
            gone(id);
            socket->deleteLater();
        });
        // Our helper sends its question at once: a connection that has not done so within the
        // limit is ended, so that it holds nothing.
        auto *limit = new QTimer(socket);
        limit->setSingleShot(true);
        QObject::connect(limit, &QTimer::timeout, this, [this, socket] {
            if (!socket->property("askpassTaken").toBool())
                refuse(socket, QStringLiteral("no complete question within %1 s").arg(kRequestLimitMs / 1000));
        });
        limit->start(kRequestLimitMs);
        readFrom(socket);
    }
}

void AskpassBroker::refuse(QLocalSocket *socket, const QString &why)
{
    m_partial.remove(socket->property("askpassId").toString());
    socket->setProperty("askpassTaken", true);
    socket->write('E' + QStringLiteral("Vostrel did not take the password question: %1").arg(why).toUtf8());
    socket->flush();
    socket->disconnectFromServer();
}

std::optional<QString> AskpassBroker::requestFault(const QByteArray &data)
{
    // Target key, NUL, question, NUL: a target key is one line of printable characters; a
    // question (a host key's is several lines) holds no other control than line ends and tabs.
    if (data.size() > kMaxRequest)
        return QStringLiteral("the question is longer than %1 bytes").arg(kMaxRequest);
    int field = 0;
    qsizetype fieldStart = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (field == 2)
            return QStringLiteral("more than a target and a question");
        if (c == 0) {
            ++field;
            fieldStart = i + 1;
            continue;
        }
        const bool control = c < 0x20 || c == 0x7f;
        if (field == 0 && (control || i - fieldStart >= kMaxTarget))
            return QStringLiteral("the target is not a target key");
        if (field == 1 && control && c != '\n' && c != '\r' && c != '\t')
            return QStringLiteral("the question holds control characters");
    }
    return std::nullopt;
}

void AskpassBroker::readFrom(QLocalSocket *socket)
{
    const QString id = socket->property("askpassId").toString();
    if (socket->property("askpassTaken").toBool()) {
        socket->readAll(); // one question per connection
        return;
    }
    QByteArray &data = m_partial[id];
    data += socket->readAll();
    // The first byte that cannot belong to a question ends the exchange.
    if (const std::optional<QString> fault = requestFault(data)) {
        refuse(socket, *fault);
        return;
    }
    const qsizetype first = data.indexOf('\0');
    const qsizetype second = first < 0 ? -1 : data.indexOf('\0', first + 1);
    if (second < 0)
        return;
    AskpassRequest request;
    request.id = id;
    request.target = QString::fromUtf8(data.left(first));
    request.prompt = QString::fromUtf8(data.mid(first + 1, second - first - 1)).trimmed();
    request.asker = socket->property("askpassAsker").toLongLong();
    m_partial.remove(id);
    socket->setProperty("askpassTaken", true);
    const bool trusted = isOurs(request.target, request.asker);
    if (!trusted)
        request.stranger = describeAsker(socket->property("askpassPeer").toLongLong(), request.asker);
    take(request, trusted);
}

bool AskpassBroker::comesFromJumpHost(const AskpassRequest &request) const
{
    const std::optional<QString> host = request.promptHost();
    return host && SSHClient::jumpHosts(request.target).contains(*host);
}

std::optional<QString> AskpassBroker::keychainAccount(const AskpassRequest &request)
{
    if (request.stranger || request.isHostKeyQuestion() || request.isServerQuestion())
        return std::nullopt;
    if (const auto key = request.keyPath())
        return QStringLiteral("key:") + *key;
    if (const auto host = request.promptHost()) {
        if (SSHClient::jumpHosts(request.target).contains(*host))
            return QStringLiteral("jump:") + *host;
        return request.target;
    }
    return std::nullopt;
}

std::optional<QString> AskpassBroker::savedSecret(const AskpassRequest &request)
{
    if (!store().get || request.stranger || request.isHostKeyQuestion() || request.isServerQuestion())
        return std::nullopt;
    const bool jump = request.promptHost() && SSHClient::jumpHosts(request.target).contains(*request.promptHost());
    // The target's own password is the session password's business (asked for again once
    // refused); a stored one is offered only for keys and jump hosts.
    if (!request.keyPath() && !jump)
        return std::nullopt;
    const auto account = keychainAccount(request);
    if (!account)
        return std::nullopt;
    return store().get(*account);
}

void AskpassBroker::take(const AskpassRequest &request, bool trusted)
{
    // Host-key questions and what the server asks are for the user every time, and so is
    // any question of a process we did not start for that target.
    const bool keepable = trusted && !request.isHostKeyQuestion() && !request.isServerQuestion()
        && (request.promptHost() || request.keyPath());
    // The same ssh asking the same question again had its answer refused: that answer is not
    // given a second time (a wrong password tried over and over can lock the account).
    const QString key = request.target + u'\n' + request.prompt;
    const bool askedAgain = trusted && request.asker != 0 && m_given.contains(key + u'\n' + QString::number(request.asker));
    if (askedAgain)
        m_answers.remove(key);
    std::optional<QString> automatic;
    if (keepable && !askedAgain) {
        if (const auto it = m_answers.constFind(key); it != m_answers.constEnd())
            automatic = *it;
        else if (request.promptHost() && !comesFromJumpHost(request) && *request.promptHost() == hostOfKey(request.target))
            automatic = SSHClient::sessionPassword(request.target);
        else
            automatic = savedSecret(request);
    }
    if (automatic) {
        noteGiven(request);
        reply(request.id, 'A' + automatic->toUtf8());
        Q_EMIT answeredAutomatically(request);
        return;
    }
    if (trusted) {
        m_holding.insert(request.id);
        ++openQuestions;
    }
    m_queue.append(request);
    showNext();
}

void AskpassBroker::noteGiven(const AskpassRequest &request)
{
    if (request.asker != 0)
        m_given.insert(request.target + u'\n' + request.prompt + u'\n' + QString::number(request.asker));
}

void AskpassBroker::showNext()
{
    const Presenter &p = presenter();
    if (!p.shown || !p.show || p.shown() || m_queue.isEmpty())
        return;
    p.show(m_queue.takeFirst());
}

void AskpassBroker::reply(const QString &id, const QByteArray &message)
{
    QLocalSocket *socket = m_sockets.value(id);
    if (!socket)
        return;
    socket->write(message);
    socket->flush();
    socket->disconnectFromServer();
}

void AskpassBroker::gone(const QString &id)
{
    m_sockets.remove(id);
    if (m_holding.remove(id))
        --openQuestions;
    m_partial.remove(id);
    m_queue.removeIf([&](const AskpassRequest &r) { return r.id == id; });
    dismissIfShown(id);
    showNext();
}

void AskpassBroker::answer(const AskpassRequest &request, const QString &secret, bool remember)
{
    if (request.stranger) {
        // Goes to the asker and nowhere else: a stranger's question must not plant the
        // password the next real connection uses.
        reply(request.id, 'A' + secret.toUtf8());
        dismissIfShown(request.id);
        showNext();
        return;
    }
    const bool keepable = !request.isHostKeyQuestion() && !request.isServerQuestion()
        && (request.promptHost() || request.keyPath());
    if (keepable)
        m_answers.insert(request.target + u'\n' + request.prompt, secret);
    noteGiven(request);
    if (request.promptHost() && !comesFromJumpHost(request) && *request.promptHost() == hostOfKey(request.target))
        SSHClient::rememberPassword(request.target, secret);
    if (remember && store().set && keepable) {
        if (const auto account = keychainAccount(request))
            store().set(secret, *account);
    }
    reply(request.id, 'A' + secret.toUtf8());
    dismissIfShown(request.id);
    showNext();
}

void AskpassBroker::cancel(const AskpassRequest &request)
{
    reply(request.id, QByteArray("C"));
    dismissIfShown(request.id);
    showNext();
}

void AskpassBroker::forget(const QString &target)
{
    const QString prefix = target + u'\n';
    m_answers.removeIf([&](const auto &it) { return it.key().startsWith(prefix); });
}

} // namespace vostrel
