#pragma once

// Where saved connections are managed and started: on the left the saved profiles and, read
// only, the host aliases of ~/.ssh/config; on the right a form that edits one working copy,
// the draft; under both Test, Cancel, Save and Connect.
//
// The dialog has no password field. A key passphrase typed here goes to the keyring under
// "key:" and the key file's path, and stays in its field, marked, when the keyring cannot take
// it. Extra ssh options that run local commands or weaken host-key checks are flagged as they
// are typed or imported; an option line beginning with "-", a port out of 1–65535 and a host
// or user that ssh would take for an option are refused with a message.

#include "engine/panes/PaneModel.h"
#include "engine/remote/ConnectionProfile.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vostrel {

class ConnectionStore;
class Kestrom;

class ConnectionsDialog : public QWidget
{
    Q_OBJECT
public:
    ConnectionsDialog(Kestrom &cmd, ConnectionStore &store, QWidget *parent = nullptr);

    // The keychain account of a key file: "key:" and the path trimmed of blanks with "~"
    // expanded; nothing for a blank path.
    static std::optional<QString> keyAccount(const QString &path);
    // The option lines (as typed) that run local commands or weaken host-key checks.
    static QStringList riskyOptions(const QString &extraOptions);
    // The text of the Port field as a port: nothing for an empty field, else the number, or
    // why it is refused.
    struct PortText
    {
        std::optional<int> port;
        QString problem;
    };
    static PortText readPort(const QString &text);
    // Why the draft cannot be saved, tested or connected; nothing when it can.
    static std::optional<QString> problem(const ConnectionProfile &draft);

    void newDraft();
    void loadPassphraseState();
    void saveProfile();
    void connect(bool test);
    // The list row to select ("p:" + id or "h:" + alias), as the user's click does.
    void select(const std::optional<QString> &tag);

    // State, for the views and tests.
    const ConnectionProfile &draft() const { return m_draft; }
    std::optional<QString> selection() const { return m_selection; }
    QStringList sshHosts() const { return m_sshHosts; }
    bool busy() const { return m_busy; }
    bool hadPassphrase() const { return m_hadPassphrase; }
    QString error() const { return m_error; }
    QString testOK() const { return m_testOK; }

    QListWidget *list() const { return m_list; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *hostField() const { return m_host; }
    QLineEdit *userField() const { return m_user; }
    QLineEdit *portField() const { return m_port; }
    QLineEdit *startField() const { return m_start; }
    QLineEdit *jumpField() const { return m_jump; }
    QLineEdit *keyField() const { return m_key; }
    QLineEdit *passphraseField() const { return m_passphrase; }
    QLabel *passphraseProblem() const { return m_passphraseProblem; }
    QPushButton *forgetButton() const { return m_forget; }
    QPlainTextEdit *optionsEditor() const { return m_options; }
    QLabel *riskLabel() const { return m_risk; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QLabel *testOKLabel() const { return m_testOKText; }
    QPushButton *newButton() const { return m_new; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *connectButton() const { return m_connect; }

    static constexpr const char *kSavedPlaceholder = "saved in keyring (type to replace)";
    static constexpr const char *kEmptyPlaceholder = "optional \u2014 kept in the keyring";

Q_SIGNALS:
    // A test or connect ran to its end, whether its result was used or dropped.
    void runEnded();
    // The aliases of the user's ssh configuration are read and listed.
    void sshHostsLoaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildForm();
    void rebuildList();
    QCoro::Task<void> loadSshHosts();
    void selectionChanged(const std::optional<QString> &tag);
    void showDraft();
    void takeFormIntoDraft();
    // Port conversion and the checks; false (with the message shown) when the draft is refused.
    bool takePortAndCheck();
    bool storePassphrase();
    void refresh();
    void setMessages(const QString &error, const QString &testOK);
    void importAlias(QString alias, QString tag);

    Kestrom &m_cmd;
    // The pane that was active when the dialog opened: a connection opens there.
    PaneSide m_side;
    ConnectionStore &m_store;
    std::optional<QString> m_selection;
    ConnectionProfile m_draft;
    bool m_hadPassphrase = false;
    bool m_busy = false;
    QString m_error;
    QString m_testOK;
    QStringList m_sshHosts;
    bool m_loading = false; // the form is being filled from the draft
    bool m_closed = false; // cancelled or replaced: late results change nothing
    bool m_refused = false; // the error shown is a refusal of the form's values

    QListWidget *m_list;
    QPushButton *m_new;
    QPushButton *m_delete;
    QLineEdit *m_name;
    QLineEdit *m_host;
    QLineEdit *m_user;
    QLineEdit *m_port;
    QLineEdit *m_start;
    QLineEdit *m_jump;
    QLineEdit *m_key;
    QLineEdit *m_passphrase;
    QLabel *m_passphraseProblem;
    QPushButton *m_forget;
    QPlainTextEdit *m_options;
    QLabel *m_risk;
    QLabel *m_errorLabel;
    QWidget *m_busyRow;
    QWidget *m_testOKRow;
    QLabel *m_testOKText;
    QPushButton *m_test;
    QPushButton *m_cancel;
    QPushButton *m_save;
    QPushButton *m_connect;
};

} // namespace vostrel
