#pragma once

// The askpass broker: answers the questions of ssh and scp children. Our askpass helper
// (SSH_ASKPASS) connects to the broker's socket in the private control folder and sends the
// target key, the question and the token its ssh was started with; only a peer of our own
// user id is heard. An asker that descends from this process and brings a token we gave an
// ssh of that target is answered from what the user typed earlier in this run, from the
// session password of the target, or from the secret store; every question, and every other
// asker's always, is otherwise shown as the controller's askpass request (the prompt card)
// and answered when the user does. A question whose ssh ended is taken off the screen. Main
// thread only, but for issueToken().

#include "engine/remote/AskpassRequest.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace vostrel {

class AskpassBroker : public QObject
{
    Q_OBJECT
public:
    static AskpassBroker &shared();

    // Where secrets the user asks us to remember are kept (the keychain). Empty members mean
    // there is none: nothing is looked up and the card offers no "Remember".
    struct SecretStore
    {
        std::function<std::optional<QString>(const QString &account)> get;
        std::function<void(const QString &secret, const QString &account)> set;
    };
    static void setSecretStore(SecretStore store);
    static bool hasSecretStore();

    // Where a question is put to the user: one at a time, the rest wait here. The controller
    // connects its password card at start-up; unconnected, questions only wait.
    struct Presenter
    {
        // The question on show, if any.
        std::function<std::optional<AskpassRequest>()> shown;
        std::function<void(const AskpassRequest &request)> show;
        // Takes the question off the screen and gives the keyboard back to the panes.
        std::function<void()> dismiss;
    };
    static void setPresenter(Presenter presenter);

    // Listens on the socket in the control folder (a stale socket of an earlier run goes).
    // Safe to call again.
    void start();
    bool isListening() const;
    QString socketPath() const;

    // The card's OK / Return and Cancel / Esc.
    void answer(const AskpassRequest &request, const QString &secret, bool remember);
    void cancel(const AskpassRequest &request);
    // Drops the answers kept for a target (after its login was refused).
    void forget(const QString &target);

    // The secret-store account of a request: "key:" + path for an ssh-made passphrase
    // prompt, "jump:" + host for an ssh-made password prompt of a jump host, the target key
    // for the target's own ssh-made password prompt; nothing for anything else.
    static std::optional<QString> keychainAccount(const AskpassRequest &request);
    // What the store holds for a key passphrase or a jump host's password.
    static std::optional<QString> savedSecret(const AskpassRequest &request);

    // A new token for one ssh or scp of `target` (any thread): it goes into that child's
    // environment, and its askpass helper hands it back with each question.
    static QString issueToken(const QString &target);

    // Questions waiting behind the one on show.
    int queuedCount() const { return int(m_queue.size()); }
    // Some helper is waiting for an answer (a person may be typing a password): the time
    // limits of ssh children stand still meanwhile. Any thread.
    static bool questionsOpen();

Q_SIGNALS:
    // A question was answered without the user (tests watch this).
    void answeredAutomatically(const AskpassRequest &request);

private:
    AskpassBroker() = default;

    void accept();
    void readFrom(QLocalSocket *socket);
    // `trusted`: the asker may be answered without the user.
    void take(const AskpassRequest &request, bool trusted);
    void showNext();
    // Notes that this ssh process got an answer to this question.
    void noteGiven(const AskpassRequest &request);
    void reply(const QString &id, const QByteArray &message);
    void gone(const QString &id);
    bool comesFromJumpHost(const AskpassRequest &request) const;
    // The asker is the helper of an ssh we started for the request's target.
    static bool isOurs(const QString &target, const QByteArray &token, qint64 peer);

    QLocalServer *m_server = nullptr;
    QHash<QString, QPointer<QLocalSocket>> m_sockets;
    QHash<QString, QByteArray> m_partial;
    QList<AskpassRequest> m_queue;
    QHash<QString, QString> m_answers; // target + "\n" + prompt
    QSet<QString> m_given; // target + "\n" + prompt + "\n" + asker: answers each ssh got
    quint64 m_next = 0;
};

} // namespace vostrel
