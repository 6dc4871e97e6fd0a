#pragma once

// The askpass broker: answers the questions of ssh and scp children. Our askpass helper
// (SSH_ASKPASS) connects to the broker's socket in the private control folder and sends the
// target key and the question; only a peer of our own user id is heard, and only one that
// sends a well-formed question at once. An asker whose parents up to this program are the ssh
// and scp children we run for that target (and their own ssh children) is answered from what
// the user typed earlier in this run, from the session password of the target, or from the
// secret store; every question is otherwise shown as the controller's askpass request (the
// prompt card) and answered when the user does. Any other asker is a stranger: its card says
// so and names it, and its answer is kept nowhere. A question whose ssh ended is taken off
// the screen. Main thread only.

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

    // How long a helper may take to send its question once connected.
    static constexpr int kRequestLimitMs = 5000;
    // Why a question as received so far can never be a valid one; nothing while it may be.
    static std::optional<QString> requestFault(const QByteArray &data);

    // Questions waiting behind the one on show.
    int queuedCount() const { return int(m_queue.size()); }
    // A question of one of our ssh or scp children waits for the user (a person may be typing
    // a password): the time limits of ssh children stand still meanwhile. Any thread.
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
    // Ends an exchange that cannot become a question, saying why to the asker.
    void refuse(QLocalSocket *socket, const QString &why);
    void gone(const QString &id);
    bool comesFromJumpHost(const AskpassRequest &request) const;
    // The asker's parent is an ssh we run for the request's target, or an ssh below one of
    // our ssh or scp children.
    static bool isOurs(const QString &target, qint64 parent);

    QLocalServer *m_server = nullptr;
    QHash<QString, QPointer<QLocalSocket>> m_sockets;
    QHash<QString, QByteArray> m_partial;
    QList<AskpassRequest> m_queue;
    QHash<QString, QString> m_answers; // target + "\n" + prompt
    QSet<QString> m_given; // target + "\n" + prompt + "\n" + asker: answers each ssh got
    QSet<QString> m_holding; // questions of our children that hold the time limits
    quint64 m_next = 0;
};

} // namespace vostrel
