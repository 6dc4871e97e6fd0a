// The quick connect and connections dialogs against a real sshd: a test that reports where it
// got to, connect opening the pane, failures shown in the dialog, results that arrive after
// Cancel changing nothing, and a key passphrase stored in a real keyring answering ssh.

#include "controller/Kestrom.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "engine/remote/ConnectionStore.h"
#include "engine/remote/Keychain.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "ui/dialogs/DialogRouter.h"
#include "ui/main/AppServices.h"
#include "ui/main/MainWindow.h"
#include "ui/remote/ConnectionsDialog.h"
#include "ui/remote/QuickConnectDialog.h"

#include "SecretService.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// Each test drives a dialog against the shared controller and judges the result by three things:
// the dialog's own error or success text, the controller's current dialog, and the panes' URLs.
// SetUp puts the left pane in a fresh local folder and makes it active, so a later move to an sftp
// URL can only come from the connection under test. Connecting and testing run asynchronously, so
// after a click a test waits for busy() to drop, for runEnded or for a pane's URL before it checks
// the outcome. The first four tests build the dialog directly and set the controller's dialog
// state by hand, while the last one opens it through a real window.
class ConnectDialogs : public SshTest
{
protected:
    void SetUp() override
    {
        SshTest::SetUp();
        // The space in the name travels through the typed address, the start field and the
        // expected URL, so a path cut or escaped wrongly shows up as a mismatch.
        folder = dir.mkdir("start here");
        cmd.setActive(PaneSide::left);
        cmd.left().navigate(dir.url());
        // Navigation finishes later, so both conditions are needed before a test may treat the
        // left pane's URL as its starting point. A failure here keeps the test body from running.
        ASSERT_TRUE(waitUntil([&] { return !cmd.left().loading() && cmd.left().currentURL() == dir.url(); }));
    }

    QString address(const QByteArray &path) const
    {
        // The path follows the port directly: user u, host h, port 2222 and path "/tmp/a" give
        // "u@h:2222/tmp/a". User and port are dereferenced unchecked, so the target must have
        // both.
        const SSHTarget t = SshServer::shared().target();
        return *t.user + u'@' + t.host + u':' + QString::number(*t.port) + QString::fromUtf8(path);
    }

    // Only these four fields are set. A key or a passphrase the target needs must be entered by
    // the test itself.
    void fillForm(ConnectionsDialog &dialog, const SSHTarget &target, const QByteArray &start)
    {
        dialog.hostField()->setText(target.host);
        dialog.userField()->setText(*target.user);
        dialog.portField()->setText(QString::number(*target.port));
        dialog.startField()->setText(QString::fromUtf8(start));
    }

    // This is one object for the whole process, so building a new fixture does not by itself reset
    // what an earlier test left in it.
    Kestrom &cmd = Kestrom::shared();
    TempDir dir;
    QByteArray folder;
};

} // namespace

TEST_F(ConnectDialogs, QuickConnectOpensTheFolderAndShowsFailures)
{
    // Nothing but this call marks a dialog as open, as the widget is built without the router. The
    // later checks that it stays open or closes depend on it.
    cmd.setDialog(Dialog(dialogs::QuickConnect {}));
    QuickConnectDialog dialog(cmd);
    dialog.field()->setText(address(folder + "/missing"));
    dialog.connectButton()->click();
    // No events are processed between the click and these checks, so the dialog must turn busy and
    // disable the button within the click itself.
    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(dialog.connectButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }, 60000));
    EXPECT_TRUE(dialog.errorLabel()->text().contains(QLatin1String("missing"))) << dialog.errorLabel()->text().toStdString();
    EXPECT_TRUE(cmd.dialog().has_value()) << "stays open for a correction";
    EXPECT_EQ(platform::SettingsStore::shared().stringValue(QLatin1String(QuickConnectDialog::kKey)),
              address(folder + "/missing"))
        << "remembered even though it failed";

    dialog.field()->setText(address(folder));
    // The same dialog is used again after its failure, this time through the Return key instead of
    // the button.
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    const QUrl expected = SshServer::shared().target().url(QString::fromUtf8(folder));
    ASSERT_TRUE(waitUntil([&] { return cmd.left().currentURL() == expected; }, 60000));
    EXPECT_FALSE(cmd.dialog().has_value());
    EXPECT_TRUE(dialog.errorLabel()->text().isEmpty());
}

TEST_F(ConnectDialogs, ResultsThatArriveAfterCancelChangeNothing)
{
    {
        cmd.setDialog(Dialog(dialogs::QuickConnect {}));
        QuickConnectDialog dialog(cmd);
        // An unchanged pane proves nothing while the run is still going, so the test waits for
        // this signal. The spy must exist before the click, or an early end could be missed.
        QSignalSpy ended(&dialog, &QuickConnectDialog::runEnded);
        // The folder exists, so this run would open it if the late result were still obeyed.
        dialog.field()->setText(address(folder));
        dialog.connectButton()->click();
        cmd.setDialog(std::nullopt); // Cancel
        // A late result that closed "the current dialog" would now close this one, which the check
        // below would notice.
        cmd.setDialog(Dialog(dialogs::Hotlist {})); // another dialog meanwhile
        ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 60000));
        EXPECT_TRUE(cmd.dialog() && std::holds_alternative<dialogs::Hotlist>(*cmd.dialog()));
        EXPECT_EQ(cmd.left().currentURL(), dir.url());
    }
    {
        cmd.setDialog(Dialog(dialogs::Connections {}));
        ConnectionsDialog dialog(cmd, ConnectionStore::shared());
        QSignalSpy ended(&dialog, &ConnectionsDialog::runEnded);
        fillForm(dialog, SshServer::shared().target(), folder);
        dialog.connectButton()->click();
        // Here the dialog's own Cancel button is used, where the block above clears the
        // controller's state directly.
        dialog.cancelButton()->click();
        cmd.setDialog(Dialog(dialogs::Hotlist {}));
        ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 60000));
        EXPECT_TRUE(cmd.dialog() && std::holds_alternative<dialogs::Hotlist>(*cmd.dialog()));
        EXPECT_EQ(cmd.left().currentURL(), dir.url());
    }
}

TEST_F(ConnectDialogs, TestSaysWhereItGotAndConnectOpensThePane)
{
    cmd.setDialog(Dialog(dialogs::Connections {}));
    ConnectionsDialog dialog(cmd, ConnectionStore::shared());
    fillForm(dialog, SshServer::shared().target(), folder + "/nowhere");
    dialog.testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }, 60000));
    EXPECT_TRUE(dialog.error().contains(QLatin1String("nowhere"))) << dialog.error().toStdString();

    dialog.startField()->setText(QString::fromUtf8(folder));
    dialog.testButton()->click();
    // Checked before the new result can arrive: starting a run must already remove the previous
    // run's error.
    EXPECT_TRUE(dialog.error().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }, 60000));
    // The time has a decimal comma and one decimal, as in "Connected in 0,4 s — start folder
    // /tmp/a/start here", from which the capture takes "/tmp/a/start here".
    const QRegularExpression shown(QStringLiteral("^Connected in \\d+,\\d s \u2014 start folder (.+)$"));
    const auto m = shown.match(dialog.testOK());
    ASSERT_TRUE(m.hasMatch()) << dialog.testOK().toStdString() << dialog.error().toStdString();
    EXPECT_EQ(m.captured(1), QString::fromUtf8(folder));
    EXPECT_TRUE(dialog.testOKLabel()->isVisibleTo(&dialog) || !dialog.isVisible());
    // The store is shared, so this also relies on no profile being there beforehand.
    EXPECT_TRUE(ConnectionStore::shared().profiles().isEmpty()) << "a test saves nothing";
    EXPECT_TRUE(cmd.dialog().has_value());

    dialog.connectButton()->click();
    const QUrl expected = SshServer::shared().target().url(QString::fromUtf8(folder));
    ASSERT_TRUE(waitUntil([&] { return cmd.left().currentURL() == expected; }, 60000));
    EXPECT_FALSE(cmd.dialog().has_value());
    EXPECT_TRUE(ConnectionStore::shared().profiles().isEmpty()) << "nor does connect";
}

TEST_F(ConnectDialogs, AStoredPassphraseAnswersSshFromTheKeyring)
{
    SecretService &keyring = SecretService::shared();
    ASSERT_TRUE(keyring.running()) << keyring.error().toStdString();
    appservices::startAskpassBroker();
    cmd.setDialog(Dialog(dialogs::Connections {}));
    ConnectionsDialog dialog(cmd, ConnectionStore::shared());
    fillForm(dialog, SshServer::shared().passphraseTarget(), folder);
    const QString keyPath = QString::fromLocal8Bit(SshServer::shared().encryptedKeyPath());
    // The keyring entry is looked up below under the path without these spaces, so the dialog must
    // trim the field before it forms the entry's name.
    dialog.keyField()->setText(QStringLiteral("  ") + keyPath);
    dialog.passphraseField()->setText(SshServer::shared().passphrase());

    dialog.testButton()->click();
    // Stored before the test starts; the field then says so.
    EXPECT_EQ(Keychain::get(QStringLiteral("key:") + keyPath), SshServer::shared().passphrase());
    EXPECT_TRUE(dialog.passphraseField()->text().isEmpty());
    EXPECT_EQ(dialog.passphraseField()->placeholderText(), QString::fromUtf8(ConnectionsDialog::kSavedPlaceholder));
    EXPECT_FALSE(dialog.forgetButton()->isHidden());
    // A passphrase question would keep the run waiting for an answer. Watching for it too ends the
    // wait at once, and the next check then names the cause.
    ASSERT_TRUE(waitUntil([&] { return !dialog.busy() || cmd.askpass().has_value(); }, 60000));
    EXPECT_FALSE(cmd.askpass().has_value()) << "the keyring answered, nobody was asked";
    EXPECT_TRUE(dialog.testOK().startsWith(QLatin1String("Connected in"))) << dialog.error().toStdString();

    dialog.forgetButton()->click();
    EXPECT_FALSE(Keychain::get(QStringLiteral("key:") + keyPath));
    EXPECT_EQ(dialog.passphraseField()->placeholderText(), QString::fromUtf8(ConnectionsDialog::kEmptyPlaceholder));
    EXPECT_TRUE(dialog.forgetButton()->isHidden());
    // Settings still held in memory would escape the search of the file below, so they are written
    // out first.
    platform::SettingsStore::shared().sync();
    EXPECT_FALSE(readFile(QFile::encodeName(platform::SettingsStore::shared().fileName()))
                     .contains(SshServer::shared().passphrase().toUtf8()));
}

// The right pane active, Ctrl+F, a connection that fails and then one that works, all on the
// real window: the failure changes no pane, and the folder opens in the right pane, which
// stays active.
TEST_F(ConnectDialogs, ConnectOpensInThePaneThatWasActiveAndAFailureChangesNone)
{
    MainWindow window(cmd, AppSettings::shared());
    window.resize(1400, 900);
    window.show();
    // The panes start in different folders, so a connection opening in the wrong one is visible.
    const QUrl rightStart = platform::localURL(folder);
    cmd.right().navigate(rightStart);
    ASSERT_TRUE(waitUntil([&] { return !cmd.right().loading() && cmd.right().currentURL() == rightStart; }));
    cmd.setActive(PaneSide::right);
    // The keyboard focus starts in the right table, so moving it into the dialog later is a real
    // change that must not alter the active side.
    cmd.focusActiveTable();
    QApplication::processEvents();
    const QUrl leftStart = cmd.left().currentURL();

    QKeyEvent ctrlF(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier, QStringLiteral("f"));
    cmd.handleKey(&ctrlF, cmd.activeSide());
    // The router must have built the dialog by the time handleKey returns. The cast gives null if
    // another dialog, or none, is open.
    auto *dialog = qobject_cast<ConnectionsDialog *>(window.dialogRouter()->view());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    // Picking a row and typing moves the focus into the dialog, as the user's clicks do.
    dialog->hostField()->setFocus();
    fillForm(*dialog, SshServer::shared().target(), folder + "/nowhere");
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 60000));
    EXPECT_TRUE(dialog->error().contains(QLatin1String("nowhere"))) << dialog->error().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(cmd.left().currentURL(), leftStart);
    EXPECT_EQ(cmd.right().currentURL(), rightStart);
    EXPECT_EQ(cmd.activeSide(), PaneSide::right);

    // Only the start folder is corrected; the host, user and port must have survived the failed
    // attempt.
    dialog->startField()->setText(QString::fromUtf8(folder));
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    const QUrl expected = SshServer::shared().target().url(QString::fromUtf8(folder));
    ASSERT_TRUE(waitUntil([&] { return cmd.right().currentURL() == expected; }, 60000))
        << cmd.right().currentURL().toString().toStdString() << " / left "
        << cmd.left().currentURL().toString().toStdString();
    EXPECT_EQ(cmd.left().currentURL(), leftStart);
    EXPECT_EQ(cmd.activeSide(), PaneSide::right);
    // The layer may disappear a little after the pane has changed, so this is waited for.
    EXPECT_TRUE(waitUntil([&] { return !window.dialogLayer()->isVisible(); }));
}
