// The connections dialog's Save, Test and Connect.

#include "ui/remote/ConnectionsDialog.h"

#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VFS.h"
#include "engine/remote/ConnectionStore.h"
#include "engine/remote/Keychain.h"
#include "engine/remote/SSHClient.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace vostrel {

namespace {

SSHTarget targetOf(const ConnectionProfile &draft)
{
    SSHTarget target;
    if (!draft.user.isEmpty())
        target.user = draft.user;
    target.host = draft.host;
    target.port = draft.port;
    return target;
}

struct RunEnd
{
    std::optional<QString> failure;
    QUrl folder;
    double seconds = 0;
};

// Registers the draft's ssh settings for its target (they replace what an earlier connection
// to the same target registered) and changes into the start folder.
QCoro::Task<RunEnd> reachStartFolder(ConnectionProfile draft)
{
    QElapsedTimer clock;
    clock.start();
    const SSHTarget target = targetOf(draft);
    SSHClient::registerProfile(target.key(), SSHClient::profileArgs(draft), SSHClient::jumpHostNames(draft.jumpHost));
    const QString start = draft.startPath.isEmpty() ? QStringLiteral("/~") : draft.startPath;
    RunEnd end;
    try {
        QString folder = (co_await SSHClient::shared(target)->exec(QStringLiteral("cd ") + SSHClient::remotePath(start)
                                                                     + QStringLiteral(" && pwd")))
                             .trimmed();
        if (folder.isEmpty())
            folder = QStringLiteral("/");
        end.folder = target.url(folder);
    } catch (const VFSError &error) {
        end.failure = error.message;
    } catch (const std::exception &error) {
        end.failure = QString::fromLocal8Bit(error.what());
    }
    end.seconds = clock.elapsed() / 1000.0;
    co_return end;
}

} // namespace

bool ConnectionsDialog::takePortAndCheck()
{
    const PortText port = readPort(m_port->text());
    std::optional<QString> why = port.problem.isEmpty() ? std::nullopt : std::optional<QString>(port.problem);
    if (!why) {
        m_draft.port = port.port;
        why = problem(m_draft);
    }
    if (why) {
        m_refused = true;
        setMessages(*why, QString());
        return false;
    }
    // A refusal shown earlier is answered now.
    if (m_refused)
        setMessages(QString(), m_testOK);
    m_refused = false;
    return true;
}

bool ConnectionsDialog::storePassphrase()
{
    const QString typed = m_passphrase->text();
    if (typed.isEmpty())
        return true;
    const auto account = keyAccount(m_draft.identityFile);
    if (!account)
        return true; // no key file: it stays in the field
    QString why;
    if (!Keychain::set(typed, *account, &why)) {
        // Kept in the field, and said so, rather than claimed as saved.
        m_passphraseProblem->setText(QStringLiteral("Not saved in the keyring: ") + why);
        refresh();
        return false;
    }
    m_passphrase->clear();
    m_passphraseProblem->clear();
    m_hadPassphrase = true;
    refresh();
    return true;
}

void ConnectionsDialog::saveProfile()
{
    if (m_draft.host.isEmpty() || !takePortAndCheck())
        return;
    storePassphrase();
    const QString unstored = m_passphrase->text();
    const QString unstoredWhy = m_passphraseProblem->text();
    QList<ConnectionProfile> profiles = m_store.profiles();
    const auto at = std::find_if(profiles.begin(), profiles.end(), [&](const ConnectionProfile &p) { return p.id == m_draft.id; });
    if (at != profiles.end())
        *at = m_draft;
    else
        profiles.append(m_draft);
    m_store.setProfiles(profiles);
    m_store.save();
    select(m_draft.tag());
    if (!unstored.isEmpty()) {
        // Choosing the saved row empties the field; a passphrase that was not stored (no key
        // file, or the keyring refused it) stays.
        m_passphrase->setText(unstored);
        m_passphraseProblem->setText(unstoredWhy);
        refresh();
    }
}

void ConnectionsDialog::connect(bool test)
{
    if (m_draft.host.isEmpty() || m_busy || !takePortAndCheck())
        return;
    storePassphrase();
    m_busy = true;
    setMessages(QString(), QString());
    QPointer<ConnectionsDialog> self(this);
    [](QPointer<ConnectionsDialog> self, Kestrom *cmd, PaneSide side, ConnectionProfile draft,
        bool test) -> QCoro::Task<void> {
        const RunEnd end = co_await reachStartFolder(std::move(draft));
        // Cancelled or replaced meanwhile: a late answer changes nothing.
        if (!self)
            co_return;
        if (self->m_closed) {
            Q_EMIT self->runEnded();
            co_return;
        }
        self->m_busy = false;
        if (end.failure) {
            self->setMessages(*end.failure, QString());
        } else if (test) {
            self->setMessages(QString(), QStringLiteral("Connected in %1 s \u2014 start folder %2")
                                             .arg(Fmt::decimal(end.seconds))
                                             .arg(end.folder.path()));
        } else {
            // The pane the dialog was opened over gets the folder, whatever took the focus
            // meanwhile.
            cmd->setActive(side);
            cmd->setDialog(std::nullopt);
            cmd->pane(side).navigate(end.folder, std::nullopt, true, std::nullopt);
        }
        if (self)
            Q_EMIT self->runEnded();
    }(self, &m_cmd, m_side, m_draft, test);
}

} // namespace vostrel
