#include "engine/remote/AskpassBroker.h"

#include "platform/PeerCredentials.h"
#include "engine/remote/SSHClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>

#include <atomic>
#include <mutex>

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

// The tokens given to our ssh and scp children, each with its target. Every child gets a new
// one; the oldest are dropped past this many (their ssh has long ended).
constexpr qsizetype kMaxTokens = 4096;

struct Tokens
{
    std::mutex lock;
    QHash<QByteArray, QString> target;
    QList<QByteArray> order;
};

Tokens &tokens()
{
    static Tokens instance;
    return instance;
}

// How many processes may stand between the asker and us: the helper's ssh, the scp or the
// jump host's ssh that started it, and the shell a transfer runs them in.
constexpr int kAskerDepth = 4;

// The asker's parent is this process or one of its descendants, at most kAskerDepth up.
bool descendsFromUs(qint64 parent)
{
    const qint64 self = QCoreApplication::applicationPid();
    for (int step = 0; step < kAskerDepth && parent > 1; ++step) {
        if (parent == self)
            return true;
        parent = platform::parentPid(pid_t(parent)).value_or(0);
    }
    return parent == self;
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

QString AskpassBroker::issueToken(const QString &target)
{
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray token = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    Tokens &t = tokens();
    std::lock_guard guard(t.lock);
    t.target.insert(token, target);
    t.order.append(token);
    if (t.order.size() > kMaxTokens)
        t.target.remove(t.order.takeFirst());
    return QString::fromLatin1(token);
}

bool AskpassBroker::isOurs(const QString &target, const QByteArray &token, qint64 parent)
{
    {
        Tokens &t = tokens();
        std::lock_guard guard(t.lock);
        const auto it = t.target.constFind(token);
        if (token.isEmpty() || it == t.target.constEnd() || *it != target)
            return false;
    }
    return parent > 0 && descendsFromUs(parent);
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
// Helpers connected and not yet gone.
std::atomic<int> openQuestions {0};
}

bool AskpassBroker::questionsOpen()
{
    return openQuestions.load() > 0;
}

void AskpassBroker::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        const std::optional<uid_t> uid = platform::peerUid(int(socket->socketDescriptor()));
        if (!uid || *uid != platform::currentUid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QString id = QString::number(++m_next);
        socket->setProperty("askpassId", id);
        socket->setProperty("askpassAsker", qint64(platform::peerParentPid(int(socket->socketDescriptor())).value_or(0)));
        m_sockets.insert(id, socket);
        ++openQuestions;
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, id, socket] {
            gone(id);
            socket->deleteLater();
        });
        readFrom(socket);
    }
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
    if (data.size() > kMaxRequest) {
        m_partial.remove(id);
        socket->abort();
        return;
    }
    // Target key, question and token, each ended by a NUL.
    const qsizetype first = data.indexOf('\0');
    const qsizetype second = first < 0 ? -1 : data.indexOf('\0', first + 1);
    const qsizetype third = second < 0 ? -1 : data.indexOf('\0', second + 1);
    if (third < 0)
        return;
    AskpassRequest request;
    request.id = id;
    request.target = QString::fromUtf8(data.left(first));
    request.prompt = QString::fromUtf8(data.mid(first + 1, second - first - 1)).trimmed();
    request.asker = socket->property("askpassAsker").toLongLong();
    const QByteArray token = data.mid(second + 1, third - second - 1);
    m_partial.remove(id);
    socket->setProperty("askpassTaken", true);
    take(request, isOurs(request.target, token, request.asker));
}

bool AskpassBroker::comesFromJumpHost(const AskpassRequest &request) const
{
    const std::optional<QString> host = request.promptHost();
    return host && SSHClient::jumpHosts(request.target).contains(*host);
}

std::optional<QString> AskpassBroker::keychainAccount(const AskpassRequest &request)
{
    if (request.isHostKeyQuestion() || request.isServerQuestion())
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
    if (!store().get || request.isHostKeyQuestion() || request.isServerQuestion())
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
    const bool askedAgain = request.asker != 0 && m_given.contains(key + u'\n' + QString::number(request.asker));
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
    if (m_sockets.remove(id) > 0)
        --openQuestions;
    m_partial.remove(id);
    m_queue.removeIf([&](const AskpassRequest &r) { return r.id == id; });
    dismissIfShown(id);
    showNext();
}

void AskpassBroker::answer(const AskpassRequest &request, const QString &secret, bool remember)
{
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
