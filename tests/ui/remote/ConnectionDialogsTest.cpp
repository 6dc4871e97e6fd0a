// The quick connect and connections dialogs without a server: reading addresses, what is
// refused and what is never written, the list and the form, and a keyring that cannot take a
// passphrase.

#include "controller/Kestrom.h"
#include "platform/SettingsStore.h"
#include "engine/remote/ConnectionStore.h"
#include "ui/remote/ConnectionsDialog.h"
#include "ui/remote/QuickConnectDialog.h"

#include "Fuzz.h"
#include "SecretService.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QByteArray settingsBytes()
{
    platform::SettingsStore::shared().sync();
    return readFile(QFile::encodeName(platform::SettingsStore::shared().fileName()));
}

QStringList rowTexts(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

} // namespace

TEST(QuickConnect, ReadsAddresses)
{
    struct Row
    {
        const char *text;
        std::optional<QString> user;
        const char *host; // nullptr: not an address
        std::optional<qint64> port;
        const char *path;
    };
    const Row rows[] = {
        {"host", std::nullopt, "host", std::nullopt, "/~"},
        {"  \thost  ", std::nullopt, "host", std::nullopt, "/~"},
        {"sftp://user@host:2222/var/log", QStringLiteral("user"), "host", 2222, "/var/log"},
        {"ssh://host", std::nullopt, "host", std::nullopt, "/~"},
        {"scp://host/x", std::nullopt, "host", std::nullopt, "/x"},
        {"SFTP://host", std::nullopt, "SFTP:", std::nullopt, "//host"},
        {"Ssh://h", std::nullopt, "Ssh:", std::nullopt, "//h"},
        {"a@b@host", QStringLiteral("a@b"), "host", std::nullopt, "/~"},
        {"@host", QString(), "host", std::nullopt, "/~"},
        {"host:abc", std::nullopt, "host:abc", std::nullopt, "/~"},
        {"host:", std::nullopt, "host:", std::nullopt, "/~"},
        {"host:+22", std::nullopt, "host", 22, "/~"},
        {"[::1]:22", std::nullopt, "::1", 22, "/~"},
        {"[::1]", std::nullopt, "::1", std::nullopt, "/~"},
        {"fe80::1", std::nullopt, "fe80::1", std::nullopt, "/~"},
        {"me@[fe80::1%eth0]:2200/srv", QStringLiteral("me"), "fe80::1%eth0", 2200, "/srv"},
        {"host/a@b:c", std::nullopt, "host", std::nullopt, "/a@b:c"},
        {"host/~/x y", std::nullopt, "host", std::nullopt, "/~/x y"},
        {"host:70000", std::nullopt, "host", 70000, "/~"},
        {"   ", std::nullopt, nullptr, std::nullopt, nullptr},
        {"sftp://", std::nullopt, nullptr, std::nullopt, nullptr},
        {"user@", std::nullopt, nullptr, std::nullopt, nullptr},
        {"/just/a/path", std::nullopt, nullptr, std::nullopt, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const auto a = QuickConnectDialog::parse(QString::fromUtf8(row.text));
        ASSERT_EQ(a.has_value(), row.host != nullptr);
        if (!a)
            continue;
        EXPECT_EQ(a->user, row.user);
        EXPECT_EQ(a->host, QString::fromUtf8(row.host));
        EXPECT_EQ(a->port, row.port);
        EXPECT_EQ(a->path, QString::fromUtf8(row.path));
    }
}

TEST(QuickConnect, RefusesPasswordsOddPortsAndOptionLikeNames)
{
    struct Row
    {
        const char *text;
        const char *problem; // the start of the message; nullptr: accepted
    };
    const Row rows[] = {
        { "me@host:2222/tmp", nullptr },
        { "[::1]:22", nullptr },
        { "me:hunter2@host", "Type the address without a password" },
        { "bob:pa/ss@host", "Type the address without a password" },
        { "sftp://bob:s3cr/t@example.org/var", "Type the address without a password" },
        { "bob:p@ss/x@host:22/y", "Type the address without a password" },
        { "host/a@b:c", nullptr },
        { "me@[fe80::1]:22/a@b:c", nullptr },
        { "[", "Cannot understand the host name" },
        { "a%41", "Cannot understand the host name" },
        { "me@[", "Cannot understand the host name" },
        { "host:0", "The port must be" },
        { "host:65536", "The port must be" },
        { "host:-1", "The port must be" },
        { "host:99999999999999999999999", "The port must be" },
        { "-oProxyCommand=touch /tmp/x", "Refused host name" },
        { "-l@host", "Refused user name" },
        { "@host", "Refused user name" },
        // Digits a URL would turn into another IPv4 address.
        { "42", "Refused host name \u201c42\u201d: it would be read as the address 0.0.0.42" },
        { "me@10.1:22/tmp", "Refused host name \u201c10.1\u201d: it would be read as the address 10.0.0.1" },
        { "0x7f.1", "Refused host name \u201c0x7f.1\u201d: it would be read as the address 127.0.0.1" },
        { "127.0.0.1", nullptr },
        { "box42", nullptr },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const auto a = QuickConnectDialog::parse(QString::fromUtf8(row.text));
        ASSERT_TRUE(a);
        const auto why = QuickConnectDialog::problem(*a);
        if (!row.problem)
            EXPECT_FALSE(why) << why->toStdString();
        else
            EXPECT_TRUE(why && why->startsWith(QString::fromUtf8(row.problem))) << why.value_or(QString()).toStdString();
    }
}

// Typed and pasted addresses: no crash, and whatever is let through is a target ssh cannot take
// for an option, with a port in range and no password.
TEST(QuickConnect, AddressReaderSurvivesDamagedInput)
{
    const QList<QByteArray> fixtures {"sftp://me@[fe80::1%eth0]:2222/var/log/x y", "a@b@host:22/~/p:q@r",
                                      "  ssh://-oProxyCommand=x@h:0/"};
    int accepted = 0;
    fuzzInputs(fixtures, 4000, 4242, [&](const QByteArray &input) {
        const auto address = QuickConnectDialog::parse(QString::fromUtf8(input));
        if (!address || QuickConnectDialog::problem(*address))
            return;
        ++accepted;
        const SSHTarget t = address->target();
        ASSERT_FALSE(t.host.isEmpty() || t.host.startsWith(u'-')) << input.toStdString();
        ASSERT_FALSE(t.user && (t.user->startsWith(u'-') || t.user->contains(u':'))) << input.toStdString();
        ASSERT_TRUE(!t.port || (*t.port >= 1 && *t.port <= 65535)) << input.toStdString();
        ASSERT_TRUE(address->path.startsWith(u'/'));
    });
    EXPECT_GT(accepted, 100);
}

TEST(QuickConnect, ARefusedAddressIsNeitherRunNorRemembered)
{
    Kestrom &cmd = Kestrom::shared();
    cmd.setDialog(Dialog(dialogs::QuickConnect {}));
    QuickConnectDialog dialog(cmd);
    dialog.show();
    EXPECT_FALSE(dialog.connectButton()->isEnabled()) << "blank";
    dialog.field()->setText(QStringLiteral("   "));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    EXPECT_EQ(dialog.errorLabel()->text(), "Cannot understand this address");

    for (const char *typed : {"me:hunter2@example.invalid", "sftp://me:s3cr3t-pw@example.invalid/tmp",
                              "bob:pa/ss-word@example.invalid", "sftp://bob:s3cr/t-pw@example.invalid/var",
                              "example.invalid:0", "-oProxyCommand=x", "["}) {
        SCOPED_TRACE(typed);
        dialog.field()->setText(QString::fromUtf8(typed));
        EXPECT_TRUE(dialog.connectButton()->isEnabled());
        dialog.connectButton()->click();
        EXPECT_FALSE(dialog.busy());
        EXPECT_FALSE(dialog.errorLabel()->text().isEmpty());
        EXPECT_FALSE(platform::SettingsStore::shared().contains(QLatin1String(QuickConnectDialog::kKey)));
    }
    cmd.saveSession();
    for (const QByteArray secret : {"hunter2", "s3cr3t-pw", "pa/ss-word", "s3cr/t-pw"})
        EXPECT_FALSE(settingsBytes().contains(secret)) << secret.constData();
}

TEST(ConnectionsDialog, ListFormAndStoredList)
{
    const QByteArray ssh = QFile::encodeName(QDir::homePath()) + "/.ssh";
    QDir().mkpath(QFile::decodeName(ssh));
    QFile config(QFile::decodeName(ssh + "/config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Host box\n  User alice\n  Port 2200\nHost *\n  ServerAliveInterval 9\n");
    config.close();

    Kestrom &cmd = Kestrom::shared();
    ConnectionStore &store = ConnectionStore::shared();
    cmd.setDialog(Dialog(dialogs::Connections {}));
    ConnectionsDialog dialog(cmd, store);
    dialog.show();
    const QStringList rows {"Saved", "none yet \u2014 fill in the form and press Save", "~/.ssh/config (read only)",
                            "box"};
    // The aliases are read off the main thread and come in a moment later.
    EXPECT_TRUE(waitUntil([&] { return rowTexts(dialog.list()) == rows; }, 30000));
    EXPECT_EQ(rowTexts(dialog.list()), rows);
    EXPECT_EQ(dialog.nameField()->text(), "New connection");
    EXPECT_FALSE(dialog.deleteButton()->isEnabled());
    for (QPushButton *b : {dialog.testButton(), dialog.saveButton(), dialog.connectButton()})
        EXPECT_FALSE(b->isEnabled()) << "no host";
    dialog.hostField()->setText(QStringLiteral(" "));
    EXPECT_TRUE(dialog.saveButton()->isEnabled()) << "one blank is a host to the buttons";

    // Refusals: nothing is saved, the message says why.
    struct Refusal
    {
        const char *host;
        const char *port;
        const char *options;
        const char *message;
    };
    const Refusal refusals[] = {
        {"srv", "0", "", "The port must be"},
        {"srv", " 22", "", "The port must be"},
        {"srv", "22a", "", "The port must be"},
        {"-oProxyCommand=x", "", "", "Refused host name"},
        {"srv", "", "ServerAliveInterval 5\n-oProxyCommand=touch x", "Refused ssh option line"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.host);
        dialog.hostField()->setText(QString::fromUtf8(r.host));
        dialog.portField()->setText(QString::fromUtf8(r.port));
        dialog.optionsEditor()->setPlainText(QString::fromUtf8(r.options));
        dialog.saveButton()->click();
        EXPECT_TRUE(dialog.error().startsWith(QString::fromUtf8(r.message))) << dialog.error().toStdString();
        EXPECT_TRUE(store.profiles().isEmpty());
    }

    // Options that run commands or trust any host key are flagged before Save, and kept.
    dialog.hostField()->setText(QStringLiteral("srv"));
    dialog.portField()->setText(QStringLiteral("2222"));
    dialog.optionsEditor()->setPlainText(QStringLiteral("ProxyCommand nc %h %p\nServerAliveInterval 5\n"
                                                        "StrictHostKeyChecking=no\n# LocalCommand x"));
    EXPECT_TRUE(dialog.riskLabel()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.riskLabel()->text().contains(QLatin1String("ProxyCommand nc %h %p; StrictHostKeyChecking=no")))
        << dialog.riskLabel()->text().toStdString();
    dialog.saveButton()->click();
    EXPECT_TRUE(dialog.error().isEmpty()) << "the refusal is answered";
    ASSERT_EQ(store.profiles().size(), 1);
    const ConnectionProfile saved = store.profiles()[0];
    EXPECT_EQ(saved.port, 2222);
    EXPECT_EQ(dialog.selection(), saved.tag());
    EXPECT_TRUE(dialog.deleteButton()->isEnabled());
    dialog.nameField()->setText(QStringLiteral("Renamed"));
    dialog.saveButton()->click();
    ASSERT_EQ(store.profiles().size(), 1) << "saved again in place";
    EXPECT_EQ(store.profiles()[0].name, "Renamed");
    EXPECT_TRUE(settingsBytes().contains("Renamed"));

    // An alias shows at once, then what ssh makes of it; saving it adds a profile.
    dialog.select(QStringLiteral("h:box"));
    EXPECT_EQ(dialog.nameField()->text(), "box");
    EXPECT_EQ(dialog.hostField()->text(), "box");
    EXPECT_TRUE(dialog.portField()->text().isEmpty());
    EXPECT_FALSE(dialog.deleteButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return dialog.userField()->text() == "alice"; }, 30000));
    EXPECT_EQ(dialog.portField()->text(), "2200");
    EXPECT_TRUE(dialog.optionsEditor()->toPlainText().isEmpty());
    dialog.saveButton()->click();
    ASSERT_EQ(store.profiles().size(), 2);
    EXPECT_EQ(store.profiles()[1].host, "box");

    // Choosing the first profile fills the form; New starts afresh; Delete removes.
    dialog.select(saved.tag());
    EXPECT_EQ(dialog.portField()->text(), "2222");
    EXPECT_EQ(dialog.nameField()->text(), "Renamed");
    dialog.deleteButton()->click();
    EXPECT_EQ(store.profiles().size(), 1);
    EXPECT_EQ(dialog.selection(), std::nullopt);
    EXPECT_EQ(dialog.nameField()->text(), "New connection");
    EXPECT_FALSE(settingsBytes().contains("Renamed"));
    EXPECT_EQ(ConnectionStore::decode(platform::SettingsStore::shared().stringValue(QStringLiteral("connections"))->toUtf8())
                  .profiles,
              store.profiles());

    // Return in the option editor is a line break, not Connect; Escape anywhere is Cancel.
    dialog.optionsEditor()->setPlainText(QString());
    dialog.hostField()->setText(QStringLiteral("srv"));
    QTest::keyClick(dialog.optionsEditor(), Qt::Key_Return);
    EXPECT_EQ(dialog.optionsEditor()->toPlainText(), "\n");
    EXPECT_FALSE(dialog.busy());
    QTest::keyClick(dialog.hostField(), Qt::Key_Escape);
    EXPECT_FALSE(cmd.dialog().has_value());
}

TEST(ConnectionsDialog, KeyAccounts)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(ConnectionsDialog::keyAccount(QStringLiteral("~/.ssh/k")), QStringLiteral("key:") + home + "/.ssh/k");
    EXPECT_EQ(ConnectionsDialog::keyAccount(QStringLiteral(" \t~/.ssh/k\u00a0")), QStringLiteral("key:") + home + "/.ssh/k");
    EXPECT_EQ(ConnectionsDialog::keyAccount(QStringLiteral("/k")), "key:/k");
    EXPECT_EQ(ConnectionsDialog::keyAccount(QStringLiteral("~root/k")), "key:/root/k");
    EXPECT_FALSE(ConnectionsDialog::keyAccount(QStringLiteral(" \t ")));
    EXPECT_FALSE(ConnectionsDialog::keyAccount(QString()));
}

TEST(ConnectionsDialog, APassphraseTheKeyringCannotTakeStaysInItsField)
{
    SecretService::withoutSessionBus();
    Kestrom &cmd = Kestrom::shared();
    cmd.setDialog(Dialog(dialogs::Connections {}));
    ConnectionsDialog dialog(cmd, ConnectionStore::shared());
    dialog.show();
    dialog.hostField()->setText(QStringLiteral("srv"));

    // Without a key file nothing is stored and the passphrase stays, unmarked.
    dialog.passphraseField()->setText(QStringLiteral("pp-no-key"));
    dialog.saveButton()->click();
    EXPECT_EQ(dialog.passphraseField()->text(), "pp-no-key");
    EXPECT_FALSE(dialog.passphraseProblem()->isVisibleTo(&dialog));

    dialog.keyField()->setText(QStringLiteral("~/.ssh/id_test"));
    EXPECT_TRUE(dialog.passphraseField()->text().isEmpty()) << "a new key file empties the field";
    dialog.passphraseField()->setText(QStringLiteral("pp-no-keyring"));
    dialog.saveButton()->click();
    EXPECT_EQ(dialog.passphraseField()->text(), "pp-no-keyring");
    EXPECT_TRUE(dialog.passphraseProblem()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.passphraseProblem()->text().startsWith(QLatin1String("Not saved in the keyring")));
    EXPECT_EQ(dialog.passphraseField()->placeholderText(), QString::fromUtf8(ConnectionsDialog::kEmptyPlaceholder));
    EXPECT_FALSE(dialog.forgetButton()->isVisibleTo(&dialog));
    EXPECT_EQ(ConnectionStore::shared().profiles().size(), 1) << "the profile itself is saved";
    for (const QByteArray secret : {"pp-no-key", "pp-no-keyring"})
        EXPECT_FALSE(settingsBytes().contains(secret)) << secret.constData();
}

// Options that run a command or load a library into ssh are flagged; harmless ones are not.
TEST(ConnectionsDialog, RiskyOptionsIncludeLibrariesSshLoads)
{
    const QString options = QStringLiteral("ServerAliveInterval 5\nPKCS11Provider /tmp/evil.so\n"
                                           "securitykeyprovider=/tmp/sk.so\nCompression yes\n"
                                           "LocalCommand id\nStrictHostKeyChecking accept-new");
    EXPECT_EQ(ConnectionsDialog::riskyOptions(options),
              QStringList({"PKCS11Provider /tmp/evil.so", "securitykeyprovider=/tmp/sk.so", "LocalCommand id"}));
}
