/*
 * Turns one typed address into a connection and opens the folder it names in a pane. The text is
 * first parsed into user, host, port and path and then checked. Only an address that passes is
 * stored as the next prefill and handed to a coroutine, which changes into the folder over ssh.
 * The coroutine reports back through two callbacks, so the dialog may be cancelled, replaced or
 * destroyed while the server is still answering. Cancelling does not stop the ssh command; its
 * result is dropped when it arrives.
 */
#include "ui/remote/QuickConnectDialog.h"

#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/VFS.h"
#include "ui/dialogs/DialogKit.h"
#include "platform/SettingsStore.h"
#include "ui/remote/ConnectionDialogLook.h"
#include "engine/remote/SSHClient.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QVBoxLayout>

namespace vostrel {

namespace {

// Reads a whole text of digits with an optional sign, so "+22" gives 22 and "-5" gives -5.
// Negative and huge numbers are let through so that problem() can refuse them as ports; nothing
// means the text is no number at all, and parse() then leaves it in the host.
std::optional<qint64> signedNumber(const QString &text)
{
    // The pattern is needed besides toLongLong(), which ignores blanks around the number.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Too long for 64 bits: still a number, and far out of any port range.
    return ok ? value : (text.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max());
}

// The parameters are taken by value because they must live in the coroutine across the wait, long
// after connect() has returned. cmd is a bare pointer and has to outlive the run. Both callbacks
// use the dialog without checking it, so they may be called only after self is found alive.
QCoro::Task<void> testAndOpen(QPointer<QuickConnectDialog> self, Kestrom *cmd, PaneSide side, SSHTarget target,
    QString path, std::function<void(const QString &)> failed, std::function<bool()> closed)
{
    QString folder;
    std::optional<QString> failure;
    // Failures become text here: connect() keeps no task, so nobody would receive an exception
    // that left the coroutine.
    try {
        // "pwd" makes the server name the folder it really entered, and that answer, not the typed
        // path, is what the pane opens.
        const QString out = co_await SSHClient::shared(target)->exec(QStringLiteral("cd ") + SSHClient::remotePath(path)
                                                                     + QStringLiteral(" && pwd"));
        folder = out.trimmed();
        if (folder.isEmpty())
            folder = QStringLiteral("/");
    } catch (const VFSError &error) {
        failure = error.message;
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    // Cancelled or replaced meanwhile: the user has moved on, and a late answer neither
    // closes another dialog nor moves a pane.
    if (!self)
        co_return;
    if (closed()) {
        Q_EMIT self->runEnded();
        co_return;
    }
    // Called on success too, with an empty text, which ends the busy state and clears the message.
    // It has to come before setDialog() below, after which the dialog may be gone.
    failed(failure.value_or(QString()));
    if (!failure) {
        // The pane the dialog was opened over gets the folder, whatever took the focus
        // meanwhile.
        cmd->setActive(side);
        cmd->setDialog(std::nullopt);
        cmd->pane(side).navigate(target.url(folder), std::nullopt, true, std::nullopt);
    }
    // Closing the dialog may have destroyed it, hence the second check of self.
    if (self)
        Q_EMIT self->runEnded();
}

} // namespace

SSHTarget QuickConnectDialog::Address::target() const
{
    SSHTarget t;
    t.user = user;
    t.host = host;
    // Clamping to one step beyond each end keeps a bad port bad: 70000 becomes 65536 and -5
    // becomes 0. A plain narrowing to int could turn 4294967318 into 22.
    if (port)
        t.port = int(std::clamp<qint64>(*port, 0, 65536));
    return t;
}

std::optional<QuickConnectDialog::Address> QuickConnectDialog::parse(const QString &input)
{
    QString text = blanksTrimmed(input);
    // The prefixes are matched as typed: "SFTP://host" keeps its "SFTP:".
    for (const QLatin1String prefix : {QLatin1String("sftp://"), QLatin1String("ssh://"), QLatin1String("scp://")}) {
        if (text.startsWith(prefix))
            text.remove(0, prefix.size());
    }
    if (text.isEmpty())
        return std::nullopt;
    Address address;
    // "user:password@" is looked for before the path, since a password may hold "/" and
    // "@" ("bob:pa/ss@host"): a ":" outside brackets that comes before the first "/" and
    // before an "@" makes everything up to that "@" the user part, which problem() refuses.
    qsizetype colon = -1;
    bool bracketed = false;
    for (qsizetype i = 0; i < text.size() && text[i] != u'/' && colon < 0; ++i) {
        if (text[i] == u'[')
            bracketed = true;
        else if (text[i] == u']')
            bracketed = false;
        else if (text[i] == u':' && !bracketed)
            colon = i;
    }
    // For "bob:pa/ss@host" the colon is at 3 and the "@" at 9, so the user is "bob:pa/ss" and
    // "host" remains. In "me@host:22" the "@" comes first and the text is left whole for the steps
    // below.
    if (const qsizetype at = text.indexOf(u'@'); colon >= 0 && at > colon) {
        address.user = text.left(at);
        text = text.mid(at + 1);
    }
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0) {
        address.path = text.mid(slash);
        text = text.left(slash);
    }
    // The last "@" splits, so "a@b@host" gives the user "a@b". If a user part was already cut off
    // above, the rest is joined to it: "u:p@x@host" ends with the user "u:p@x".
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0) {
        address.user = address.user ? *address.user + u'@' + text.left(at) : text.left(at);
        text = text.mid(at + 1);
    }
    address.host = text;
    // "[::1]:2222" gives the host "::1" and port 2222. With anything else after the bracket, as in
    // "[::1]x", the whole text stays the host, brackets included, and is left to problem().
    if (text.startsWith(u'[') && text.indexOf(u']') > 1) {
        // "[address]" or "[address]:port": the brackets only fence the colons in.
        const qsizetype close = text.indexOf(u']');
        const QString rest = text.mid(close + 1);
        const auto port = rest.startsWith(u':') ? signedNumber(rest.mid(1)) : std::nullopt;
        if (rest.isEmpty() || port) {
            address.host = text.mid(1, close - 1);
            address.port = port;
        }
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        // "host:22" is split, while "host:abc" keeps its colon in the host because no number
        // follows it.
        if (const auto port = signedNumber(text.mid(colon + 1))) {
            address.host = text.left(colon);
            address.port = port;
        }
    }
    // Two or more colons without brackets: an IPv6 address, all host.
    if (address.host.isEmpty())
        return std::nullopt;
    return address;
}

std::optional<QString> QuickConnectDialog::problem(const Address &address)
{
    if (address.user && address.user->contains(u':'))
        return QStringLiteral("Type the address without a password: you will be asked for it when the server needs it.");
    // Tested on the number as typed, before target() clamps it.
    if (address.port && (*address.port < 1 || *address.port > 65535))
        return QStringLiteral("The port must be a number from 1 to 65535.");
    if (auto refusal = address.target().refusal())
        return refusal;
    // A host the URL of the pane cannot carry ("[", "a%41") would leave the pane on no host.
    const QUrl url = address.target().url(QStringLiteral("/"));
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("Cannot understand the host name \u201c%1\u201d").arg(address.host.simplified());
    return std::nullopt;
}

QuickConnectDialog::QuickConnectDialog(Kestrom &cmd, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_side(cmd.activeSide())
{
    setFixedWidth(520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto *title = dialogkit::plainLabel(QStringLiteral("Quick connect"), this);
    title->setFont(dialogkit::headlineFont());
    column->addWidget(title);
    column->addWidget(connlook::caption(
        QStringLiteral("user@host[:port][/path]   \u00B7   host from ~/.ssh/config   \u00B7   sftp://user@host/path"), this));

    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("user@host"));
    m_field->setFont(connlook::monospaced(13));
    m_field->setText(platform::SettingsStore::shared().stringValue(QLatin1String(kKey)).value_or(QString()));
    column->addWidget(m_field);

    column->addWidget(connlook::caption(QStringLiteral("Your SSH keys / agent are tried first. If the server needs a "
                                                       "password or a key passphrase, you will be asked after the "
                                                       "connection starts."),
                                        this));
    m_error = connlook::errorLabel(this);
    column->addWidget(m_error);

    auto *row = new QHBoxLayout();
    m_busyRow = connlook::busyIndicator(QStringLiteral("Connecting\u2026"), this);
    row->addWidget(m_busyRow);
    m_saved = new QPushButton(QStringLiteral("Saved connections\u2026"), this);
    m_saved->setFlat(true);
    m_saved->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_saved);
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_connect = new QPushButton(QStringLiteral("Connect"), this);
    m_connect->setDefault(true);
    row->addWidget(m_cancel);
    row->addWidget(m_connect);
    column->addLayout(row);

    // Written as QObject::connect because the class's own connect() hides the inherited one.
    QObject::connect(m_saved, &QPushButton::clicked, this, [this] { m_cmd.setDialog(Dialog(dialogs::Connections {})); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { m_cmd.setDialog(std::nullopt); });
    QObject::connect(m_connect, &QPushButton::clicked, this, [this] { connect(); });
    // Return in the field connects even when the button is disabled (a blank address then
    // says why nothing happens).
    QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { connect(); });
    // Connected only after the prefill and the buttons exist, since refresh() uses m_connect.
    QObject::connect(m_field, &QLineEdit::textChanged, this, [this] { refresh(); });
    auto *cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    QObject::connect(cancelKey, &QShortcut::activated, m_cancel, &QPushButton::click);
    // Once set, m_closed stays set, even if a quick connect dialog is shown again: a run begun
    // here belongs to the dialog that was left.
    QObject::connect(&cmd, &Kestrom::dialogChanged, this, [this] {
        const auto &dialog = m_cmd.dialog();
        if (!dialog || !std::holds_alternative<dialogs::QuickConnect>(*dialog))
            m_closed = true;
    });
    setError(QString());
    // Also sets the Connect button for the prefilled text, which no textChanged has announced.
    setBusy(false);
}

void QuickConnectDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_field->setFocus();
}

void QuickConnectDialog::refresh()
{
    m_connect->setEnabled(!m_busy && !blanksTrimmed(m_field->text()).isEmpty());
}

void QuickConnectDialog::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void QuickConnectDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_busyRow->setVisible(busy);
    refresh();
}

void QuickConnectDialog::connect()
{
    // Return reaches this method even while the button is disabled, so a second run is stopped
    // here.
    if (m_busy)
        return;
    const QString typed = m_field->text();
    const auto address = parse(typed);
    if (!address) {
        setError(QStringLiteral("Cannot understand this address"));
        return;
    }
    if (const auto why = problem(*address)) {
        setError(*why);
        return;
    }
    setBusy(true);
    setError(QString());
    auto &settings = platform::SettingsStore::shared();
    // Stored before the attempt, so an address that fails to connect is offered again next time.
    // One refused above, such as "bob:pw@host", is not written.
    settings.setString(QLatin1String(kKey), typed);
    settings.sync();
    QPointer<QuickConnectDialog> self(this);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    testAndOpen(
        self, &m_cmd, m_side, address->target(), address->path,
        [self](const QString &failure) {
            self->setBusy(false);
            self->setError(failure);
        },
        [self] { return self->m_closed; });
}

} // namespace vostrel
