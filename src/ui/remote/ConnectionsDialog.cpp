// The connections dialog: its view, the list with its two sections, the form and the key
// passphrase with its keyring state. Saving, testing and connecting are in
// ConnectionsDialogActions.cpp.

#include "ui/remote/ConnectionsDialog.h"

#include "ui/common/SymbolIcon.h"
#include "controller/Kestrom.h"
#include "ui/dialogs/DialogKit.h"
#include "platform/FileCreation.h"
#include "platform/Glob.h"
#include "platform/WorkPool.h"
#include "ui/remote/ConnectionDialogLook.h"
#include "engine/remote/ConnectionStore.h"
#include "engine/remote/Keychain.h"
#include "engine/remote/SSHClient.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

// Holds a row's tag: the profile's own tag, beginning with "p:", for a saved connection, or "h:"
// and the alias for a host from the ssh config. Headings and the "none yet" row carry none.
constexpr int kTagRole = Qt::UserRole + 1;

// The pair \r\n stands first so that it is taken as one break. The pattern is built on first use
// and lives as long as the program, so the returned reference stays valid.
const QRegularExpression &lineEnds()
{
    static const QRegularExpression re(QStringLiteral("\\r\\n|[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    return re;
}

ConnectionProfile newDraftProfile()
{
    ConnectionProfile p;
    p.name = QStringLiteral("New connection");
    p.user = QString::fromLocal8Bit(platform::userName(platform::realUserID()));
    return p;
}

QListWidgetItem *sectionItem(const QString &text, QListWidget *list)
{
    auto *item = new QListWidgetItem(text, list);
    // Without flags the heading can be neither selected nor clicked, so it never reaches select.
    item->setFlags(Qt::NoItemFlags);
    QFont bold = list->font();
    bold.setBold(true);
    item->setFont(bold);
    return item;
}

} // namespace

// --- Pure helpers -----------------------------------------------------------------------------

std::optional<QString> ConnectionsDialog::keyAccount(const QString &path)
{
    // Blanks are trimmed and the path expanded so that different spellings lead to one entry: with
    // the home folder /home/me, both "~/.ssh/id" and "/home/me/.ssh/id" give
    // "key:/home/me/.ssh/id". An empty path has no account, which callers must check before using
    // the keychain.
    const QString trimmed = blanksTrimmed(path);
    if (trimmed.isEmpty())
        return std::nullopt;
    return QStringLiteral("key:") + QString::fromUtf8(platform::expandTilde(trimmed.toUtf8()));
}

QStringList ConnectionsDialog::riskyOptions(const QString &extraOptions)
{
    // Returns the lines themselves, trimmed but otherwise as typed, for refresh to show as a
    // warning. The result blocks nothing; refusing options is the work of problem.
    QStringList risky;
    for (const QString &raw : extraOptions.split(lineEnds(), Qt::SkipEmptyParts)) {
        const QString line = blanksTrimmed(raw);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Splits keyword and value at blanks, tabs or equals signs. "StrictHostKeyChecking = no"
        // gives the keyword "stricthostkeychecking" and the value "no" and is listed; with "yes"
        // it is not. Both parts are lowered first, so the comparisons below must be with
        // lower-case words.
        static const QRegularExpression split(QStringLiteral("^([^ \\t=]+)[ \\t=]*(.*)$"));
        const auto m = split.match(line);
        const QString keyword = m.captured(1).toLower();
        const QString value = m.captured(2).trimmed().toLower();
        // Commands run and libraries loaded into ssh alike run code of the option's choosing.
        const bool runsCommands = keyword == QLatin1String("proxycommand") || keyword == QLatin1String("localcommand")
            || keyword == QLatin1String("knownhostscommand") || keyword == QLatin1String("pkcs11provider")
            || keyword == QLatin1String("securitykeyprovider");
        const bool trustsAnyHost = keyword == QLatin1String("stricthostkeychecking")
            && (value == QLatin1String("no") || value == QLatin1String("off"));
        if (runsCommands || trustsAnyHost)
            risky.append(line);
    }
    return risky;
}

ConnectionsDialog::PortText ConnectionsDialog::readPort(const QString &text)
{
    // An empty field is valid and yields neither a port nor a message, unlike a wrong one, which
    // yields a message alone.
    if (text.isEmpty())
        return {};
    static const QRegularExpression number(QStringLiteral("^\\+?[0-9]{1,5}$"));
    // At most five digits pass the pattern, so toInt cannot overflow; anything else becomes 0 and
    // fails the range test. "+22" gives 22, while "0", "22a" and "70000" all give the message.
    const int value = number.match(text).hasMatch() ? text.toInt() : 0;
    if (value < 1 || value > 65535)
        return {std::nullopt, QStringLiteral("The port must be a number from 1 to 65535.")};
    return {value, QString()};
}

std::optional<QString> ConnectionsDialog::problem(const ConnectionProfile &draft)
{
    // Checks the target first, then the jump hosts, then the options, and returns the first
    // objection; nothing means the draft passed these tests. The user is handed over only when
    // given, so that an empty field stays distinct from an empty name.
    SSHTarget target;
    if (!draft.user.isEmpty())
        target.user = draft.user;
    target.host = draft.host;
    if (const auto why = target.refusal())
        return why;
    for (const QString &hop : draft.jumpHost.split(u',', Qt::SkipEmptyParts)) {
        // A leading "-" could make ssh take the text for a command-line option instead of a host.
        // In "gate,-oX" the second entry is refused, and blanks before the dash do not hide it.
        if (blanksTrimmed(hop).startsWith(u'-'))
            return QStringLiteral("Refused jump host \u201c%1\u201d: it may not begin with \u201c-\u201d").arg(blanksTrimmed(hop));
    }
    for (const QString &raw : draft.extraOptions.split(lineEnds(), Qt::SkipEmptyParts)) {
        const QString line = blanksTrimmed(raw);
        if (line.startsWith(u'-'))
            return QStringLiteral("Refused ssh option line \u201c%1\u201d: write options as \u201cKeyword value\u201d, "
                                  "not as command-line arguments")
                .arg(line);
    }
    return std::nullopt;
}

// --- View -------------------------------------------------------------------------------------

ConnectionsDialog::ConnectionsDialog(Kestrom &cmd, ConnectionStore &store, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
    , m_side(cmd.activeSide())
    , m_store(store)
    , m_draft(newDraftProfile())
{
    setFixedWidth(910);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *title = dialogkit::plainLabel(QStringLiteral("Connections (SFTP / SSH)"), this);
    title->setFont(dialogkit::headlineFont());
    column->addWidget(title);

    auto *row = new QHBoxLayout();
    row->setSpacing(18);
    auto *left = new QVBoxLayout();
    left->setSpacing(6);
    m_list = new QListWidget(this);
    m_list->setFixedSize(240, 470);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    left->addWidget(m_list);
    auto *listButtons = new QHBoxLayout();
    m_new = new QPushButton(QStringLiteral("New"), this);
    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    listButtons->addWidget(m_new);
    listButtons->addWidget(m_delete);
    listButtons->addStretch(1);
    left->addLayout(listButtons);
    left->addStretch(1);
    row->addLayout(left);
    row->addWidget(buildForm(), 0, Qt::AlignTop);
    column->addLayout(row);

    m_errorLabel = connlook::errorLabel(this);
    column->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout();
    m_busyRow = connlook::busyIndicator(QString(), this);
    buttons->addWidget(m_busyRow);
    m_testOKRow = new QWidget(this);
    auto *okRow = new QHBoxLayout(m_testOKRow);
    okRow->setContentsMargins(0, 0, 0, 0);
    const QColor green(0x1f, 0x9d, 0x3a);
    auto *check = new QLabel(m_testOKRow);
    check->setPixmap(symbolPixmap(QStringLiteral("checkmark.circle.fill"), 14, green, devicePixelRatioF()));
    okRow->addWidget(check);
    m_testOKText = dialogkit::plainLabel(QString(), m_testOKRow);
    m_testOKText->setFont(connlook::captionFont(this));
    connlook::setColor(m_testOKText, green);
    okRow->addWidget(m_testOKText);
    buttons->addWidget(m_testOKRow);
    buttons->addStretch(1);
    m_test = new QPushButton(QStringLiteral("Test"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_connect = new QPushButton(QStringLiteral("Connect"), this);
    m_connect->setDefault(true);
    for (QPushButton *b : {m_test, m_cancel, m_save, m_connect})
        buttons->addWidget(b);
    column->addLayout(buttons);

    // The class has a connect of its own, taking a bool, which hides the one from QObject; that is
    // why the signal connections are written out as QObject::connect.
    QObject::connect(m_new, &QPushButton::clicked, this, [this] { newDraft(); });
    QObject::connect(m_delete, &QPushButton::clicked, this, [this] {
        // Only saved profiles can be deleted; rows from the ssh config are read only.
        if (!m_selection || !m_selection->startsWith(QLatin1String("p:")))
            return;
        QList<ConnectionProfile> kept = m_store.profiles();
        kept.removeIf([&](const ConnectionProfile &p) { return p.tag() == *m_selection; });
        m_store.setProfiles(kept);
        m_store.save();
        // Comes last because the filter above still compares with m_selection, which newDraft
        // clears.
        newDraft();
    });
    // The same routine serves both buttons: true for Test, false for Connect.
    QObject::connect(m_test, &QPushButton::clicked, this, [this] { connect(true); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { m_cmd.setDialog(std::nullopt); });
    QObject::connect(m_save, &QPushButton::clicked, this, [this] { saveProfile(); });
    QObject::connect(m_connect, &QPushButton::clicked, this, [this] { connect(false); });
    QObject::connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        // An empty selection is ignored, so the form keeps its content when no row is marked.
        const QList<QListWidgetItem *> chosen = m_list->selectedItems();
        if (!chosen.isEmpty())
            select(chosen.first()->data(kTagRole).toString());
    });
    QObject::connect(&m_store, &ConnectionStore::profilesChanged, this, [this] { rebuildList(); });
    QObject::connect(&cmd, &Kestrom::dialogChanged, this, [this] {
        // Once another dialog, or none, has taken this one's place the flag is set, and nothing in
        // this handler takes it back.
        const auto &dialog = m_cmd.dialog();
        if (!dialog || !std::holds_alternative<dialogs::Connections>(*dialog))
            m_closed = true;
    });

    // Must follow the creation of all widgets, since rebuildList and showDraft both end in
    // refresh, which touches the form, the buttons and the message rows. The hosts from the ssh
    // config come later and cause a second rebuild.
    rebuildList();
    showDraft();
    loadSshHosts();
}

QWidget *ConnectionsDialog::buildForm()
{
    auto *form = new QWidget(this);
    form->setFixedWidth(560);
    auto *grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(9);
    int rowIndex = 0;
    // Rows appear in the order of the calls, as each call takes the next grid row. Both helpers
    // capture by reference and may only be used inside this function.
    auto addRow = [&](const QString &label, QWidget *control, Qt::Alignment labelAlign = Qt::AlignVCenter) {
        auto *text = dialogkit::plainLabel(label, form);
        connlook::setColor(text, palette().color(QPalette::PlaceholderText));
        grid->addWidget(text, rowIndex, 0, Qt::AlignRight | labelAlign);
        grid->addWidget(control, rowIndex, 1);
        ++rowIndex;
    };
    auto field = [&](const QString &placeholder) {
        auto *edit = new QLineEdit(form);
        edit->setPlaceholderText(placeholder);
        return edit;
    };
    m_name = field(QString());
    m_host = field(QStringLiteral("hostname or ssh-config alias"));
    m_user = field(QStringLiteral("(from ssh config)"));
    m_port = field(QStringLiteral("22"));
    m_port->setFixedWidth(80);
    m_start = field(QStringLiteral("/~"));
    m_jump = field(QStringLiteral("[user@]bastion.example.com[:port]   (several: comma separated)"));
    m_key = field(QStringLiteral("~/.ssh/id_ed25519 (optional)"));
    m_passphrase = field(QString::fromUtf8(kEmptyPlaceholder));
    m_passphrase->setEchoMode(QLineEdit::Password);
    addRow(QStringLiteral("Name"), m_name);
    addRow(QStringLiteral("Host"), m_host);
    addRow(QStringLiteral("User"), m_user);
    auto *portBox = new QWidget(form);
    auto *portRow = new QHBoxLayout(portBox);
    portRow->setContentsMargins(0, 0, 0, 0);
    portRow->addWidget(m_port);
    portRow->addStretch(1);
    addRow(QStringLiteral("Port"), portBox);
    addRow(QStringLiteral("Start folder"), m_start);
    addRow(QStringLiteral("Jump host"), m_jump);
    addRow(QStringLiteral("Key file"), m_key);

    auto *secretBox = new QWidget(form);
    auto *secretColumn = new QVBoxLayout(secretBox);
    secretColumn->setContentsMargins(0, 0, 0, 0);
    secretColumn->setSpacing(3);
    auto *secretRow = new QHBoxLayout();
    secretRow->addWidget(m_passphrase, 1);
    m_forget = new QPushButton(QStringLiteral("Forget"), secretBox);
    secretRow->addWidget(m_forget);
    secretColumn->addLayout(secretRow);
    m_passphraseProblem = connlook::errorLabel(secretBox);
    secretColumn->addWidget(m_passphraseProblem);
    addRow(QStringLiteral("Key passphrase"), secretBox);

    auto *optionsBox = new QWidget(form);
    auto *optionsColumn = new QVBoxLayout(optionsBox);
    optionsColumn->setContentsMargins(0, 0, 0, 0);
    optionsColumn->setSpacing(3);
    m_options = new QPlainTextEdit(optionsBox);
    m_options->setFont(connlook::monospaced(12));
    m_options->setFixedHeight(110);
    // Tab moves on to the next control here, so the keyboard does not get stuck in the box.
    m_options->setTabChangesFocus(true);
    // The style's own frame, in the theme's colours: a style sheet would hold the box to the
    // palette it was made with.
    optionsColumn->addWidget(m_options);
    m_risk = connlook::errorLabel(optionsBox);
    // Lifts the four-line limit of errorLabel, because every risky line has to be readable.
    m_risk->setMaximumHeight(QWIDGETSIZE_MAX);
    optionsColumn->addWidget(m_risk);
    optionsColumn->addWidget(connlook::caption(
        QStringLiteral("One ssh_config option per line, e.g.  ServerAliveInterval 30  or  HostKeyAlgorithms +ssh-rsa.\n"
                       "Passed to ssh with -o; your ~/.ssh/config is never modified."),
        optionsBox));
    addRow(QStringLiteral("Extra ssh options"), optionsBox, Qt::AlignTop);

    // Ties a field to one member of the draft. Setting text from code emits textChanged too, so
    // m_loading marks such changes: filling the form then neither writes back into the draft nor
    // refreshes once per field.
    auto edits = [this](QLineEdit *edit, QString ConnectionProfile::*member) {
        QObject::connect(edit, &QLineEdit::textChanged, this, [this, member](const QString &text) {
            if (m_loading)
                return;
            m_draft.*member = text;
            refresh();
        });
    };
    edits(m_name, &ConnectionProfile::name);
    edits(m_host, &ConnectionProfile::host);
    edits(m_user, &ConnectionProfile::user);
    edits(m_start, &ConnectionProfile::startPath);
    edits(m_jump, &ConnectionProfile::jumpHost);
    edits(m_key, &ConnectionProfile::identityFile);
    // Connected after the handler that stores the path, and Qt calls slots in the order of
    // connection, so loadPassphraseState already sees the new path.
    QObject::connect(m_key, &QLineEdit::textChanged, this, [this] {
        if (!m_loading)
            loadPassphraseState();
    });
    // The passphrase is not copied into m_draft; it stays in its field.
    QObject::connect(m_passphrase, &QLineEdit::textChanged, this, [this] { refresh(); });
    QObject::connect(m_options, &QPlainTextEdit::textChanged, this, [this] {
        if (m_loading)
            return;
        m_draft.extraOptions = m_options->toPlainText();
        refresh();
    });
    QObject::connect(m_forget, &QPushButton::clicked, this, [this] {
        if (const auto account = keyAccount(m_draft.identityFile))
            Keychain::remove(*account);
        // Asks the keychain again instead of assuming success, so "Forget" stays visible if the
        // entry is still there.
        loadPassphraseState();
    });
    return form;
}

void ConnectionsDialog::keyPressEvent(QKeyEvent *event)
{
    // Both keys act through the buttons, so they do just what a click does. Return is passed on
    // while Connect is disabled, and in the options box it starts a new line, because the text
    // edit consumes the key before it gets here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_cancel->click();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_connect->isEnabled()) {
        m_connect->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<void> ConnectionsDialog::loadSshHosts()
{
    // Off the main thread: included files may be many, large or slow to read.
    QPointer<ConnectionsDialog> self(this);
    QFuture<QStringList> work
        = QtConcurrent::run(&platform::workPool(), [] { return ConnectionStore::sshConfigHosts(); });
    const QStringList hosts = co_await work;
    // The dialog may have been closed and destroyed during the wait; no member may be touched
    // before this test.
    if (!self)
        co_return;
    m_sshHosts = hosts;
    rebuildList();
    Q_EMIT sshHostsLoaded();
}

void ConnectionsDialog::rebuildList()
{
    // Keeps clearing and refilling the list from being taken for a choice by the user. The draft
    // is not touched, so unsaved edits survive a rebuild caused by the store or by the ssh hosts
    // arriving.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    sectionItem(QStringLiteral("Saved"), m_list);
    if (m_store.profiles().isEmpty()) {
        auto *none = new QListWidgetItem(QStringLiteral("none yet \u2014 fill in the form and press Save"), m_list);
        none->setFlags(Qt::NoItemFlags);
        none->setFont(connlook::captionFont(m_list));
    }
    for (const ConnectionProfile &p : m_store.profiles()) {
        auto *item = new QListWidgetItem(symbolIcon(QStringLiteral("server.rack")), p.name, m_list);
        item->setData(kTagRole, p.tag());
    }
    if (!m_sshHosts.isEmpty()) {
        sectionItem(QStringLiteral("~/.ssh/config (read only)"), m_list);
        for (const QString &alias : std::as_const(m_sshHosts)) {
            auto *item = new QListWidgetItem(symbolIcon(QStringLiteral("terminal")), alias, m_list);
            item->setData(kTagRole, QStringLiteral("h:") + alias);
        }
    }
    // Marks the chosen row again by its tag, as the old items are gone and positions may have
    // shifted. If its row no longer exists, nothing is marked and m_selection stays as it was.
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const bool chosen = m_selection && item->data(kTagRole).toString() == *m_selection;
        item->setSelected(chosen);
        if (chosen)
            m_list->setCurrentItem(item);
    }
    refresh();
}

void ConnectionsDialog::select(const std::optional<QString> &tag)
{
    // Choosing the current row again does nothing; otherwise it would reload the profile over
    // edits not yet saved.
    if (tag == m_selection)
        return;
    m_selection = tag;
    {
        // Setting the marks would otherwise emit itemSelectionChanged and call select again from
        // within. Without a tag the loop ends at once and only the old mark is removed.
        const QSignalBlocker quiet(m_list);
        m_list->clearSelection();
        for (int i = 0; tag && i < m_list->count(); ++i) {
            if (m_list->item(i)->data(kTagRole).toString() == *tag) {
                m_list->item(i)->setSelected(true);
                m_list->setCurrentItem(m_list->item(i));
            }
        }
    }
    selectionChanged(tag);
}

void ConnectionsDialog::selectionChanged(const std::optional<QString> &tag)
{
    if (!tag)
        return;
    if (tag->startsWith(QLatin1String("p:"))) {
        for (const ConnectionProfile &p : m_store.profiles()) {
            if (p.tag() == *tag) {
                // The draft is a copy, so edits do not reach the store from here.
                m_draft = p;
                m_loading = true;
                // showDraft does not fill the port field, so wherever the draft is replaced the
                // port has to be written separately.
                m_port->setText(p.port ? QString::number(*p.port) : QString());
                m_loading = false;
                showDraft();
                loadPassphraseState();
                break;
            }
        }
    } else if (tag->startsWith(QLatin1String("h:"))) {
        const QString alias = tag->mid(2);
        ConnectionProfile placeholder;
        placeholder.name = alias;
        placeholder.host = alias;
        m_draft = placeholder;
        m_loading = true;
        m_port->clear();
        m_loading = false;
        showDraft();
        importAlias(alias, *tag);
        loadPassphraseState();
    }
    refresh();
}

void ConnectionsDialog::importAlias(QString alias, QString tag)
{
    QPointer<ConnectionsDialog> self(this);
    // The lambda is itself the coroutine and captures nothing. The closure is a temporary that is
    // gone by the time the coroutine resumes, so captures would dangle; parameters are copied into
    // the coroutine's own frame. For the same reason self is passed in rather than this.
    [](QPointer<ConnectionsDialog> self, QString alias, QString tag) -> QCoro::Task<void> {
        // Shared, so that the text outlives the wait for both the callee that fills it and the
        // coroutine that reads it.
        auto problem = std::make_shared<QString>();
        const ConnectionProfile imported = co_await ConnectionStore::profileFromSSHConfig(alias, problem);
        // A later choice wins: a result for a row no longer chosen is dropped.
        if (!self || self->m_selection != tag)
            co_return;
        // A message does not stop the import: the returned profile is loaded into the form either
        // way.
        if (!problem->isEmpty())
            self->setMessages(*problem, QString());
        self->m_draft = imported;
        self->m_loading = true;
        self->m_port->setText(imported.port ? QString::number(*imported.port) : QString());
        self->m_loading = false;
        self->showDraft();
        self->loadPassphraseState();
    }(self, std::move(alias), std::move(tag));
}

void ConnectionsDialog::showDraft()
{
    // Held for all fields together, then released before the single refresh at the end. While it
    // is set, the key field's handler does not look up or clear the passphrase either; callers do
    // that themselves where needed.
    m_loading = true;
    m_name->setText(m_draft.name);
    m_host->setText(m_draft.host);
    m_user->setText(m_draft.user);
    m_start->setText(m_draft.startPath);
    m_jump->setText(m_draft.jumpHost);
    m_key->setText(m_draft.identityFile);
    // Setting the same text again would reset the cursor and the undo history of the box.
    if (m_options->toPlainText() != m_draft.extraOptions)
        m_options->setPlainText(m_draft.extraOptions);
    m_loading = false;
    refresh();
}

void ConnectionsDialog::newDraft()
{
    // Goes first: with m_selection empty, an import still under way no longer matches its tag and
    // cannot overwrite the new draft.
    select(std::nullopt);
    m_draft = newDraftProfile();
    m_loading = true;
    m_port->clear();
    m_passphrase->clear();
    m_loading = false;
    m_passphraseProblem->clear();
    m_hadPassphrase = false;
    setMessages(QString(), QString());
    showDraft();
    m_name->setFocus();
    // After the field's own selection on focus is over, so typing replaces "New connection".
    QTimer::singleShot(0, m_name, [name = QPointer<QLineEdit>(m_name)] {
        if (name)
            name->selectAll();
    });
}

void ConnectionsDialog::loadPassphraseState()
{
    // A passphrase typed for one key must not be kept for another, so the field is emptied
    // whenever the key changes. The stored secret is not put into the field; only whether one
    // exists is remembered, for the placeholder and the "Forget" button.
    m_passphrase->clear();
    m_passphraseProblem->clear();
    const auto account = keyAccount(m_draft.identityFile);
    m_hadPassphrase = account && Keychain::get(*account).has_value();
    refresh();
}

void ConnectionsDialog::setMessages(const QString &error, const QString &testOK)
{
    // Both texts are set together, so an error removes an earlier success and the other way round;
    // two empty strings clear both.
    m_error = error;
    m_testOK = testOK;
    refresh();
}

void ConnectionsDialog::refresh()
{
    // Derives the state of buttons, warnings and messages from the draft, the selection and the
    // flags, so any change to those must be followed by a call. It may not set the text of a field
    // whose handler calls refresh, or it would call itself without end; a placeholder emits no
    // textChanged.
    const bool hasHost = !m_draft.host.isEmpty();
    m_test->setEnabled(hasHost && !m_busy);
    m_connect->setEnabled(hasHost && !m_busy);
    // Unlike Test and Connect, Save stays available while a connection attempt is running.
    m_save->setEnabled(hasHost);
    m_delete->setEnabled(m_selection && m_selection->startsWith(QLatin1String("p:")));
    m_passphrase->setPlaceholderText(QString::fromUtf8(m_hadPassphrase ? kSavedPlaceholder : kEmptyPlaceholder));
    m_forget->setVisible(m_hadPassphrase);
    m_passphraseProblem->setVisible(!m_passphraseProblem->text().isEmpty());
    const QStringList risky = riskyOptions(m_draft.extraOptions);
    m_risk->setText(risky.isEmpty() ? QString()
                                    : QStringLiteral("\u26A0 Runs local commands or weakens host-key checks: ")
                                          + risky.join(QStringLiteral("; ")));
    m_risk->setVisible(!risky.isEmpty());
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_error.isEmpty());
    m_testOKText->setText(m_testOK);
    m_testOKRow->setVisible(!m_testOK.isEmpty());
    m_busyRow->setVisible(m_busy);
}

} // namespace vostrel
