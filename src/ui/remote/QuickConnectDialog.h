#pragma once

// Opens a remote folder in the active pane from one typed address (user@host:2222/var/log,
// an alias of the ssh configuration, or an sftp URL), after one remote command has changed
// into the folder and printed where it is. Only the address is remembered, under
// "quickConnect", and only when it can be used: an address with a password in it is refused
// and never written anywhere.

#include "engine/panes/PaneModel.h"
#include "engine/remote/SSHTarget.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vostrel {

class Kestrom;

class QuickConnectDialog : public QWidget
{
    Q_OBJECT
public:
    // A typed address taken apart. The port is kept as typed so that a number out of range
    // can be refused rather than wrapped.
    struct Address
    {
        std::optional<QString> user;
        QString host;
        std::optional<qint64> port;
        QString path = QStringLiteral("/~");

        SSHTarget target() const;
    };

    QuickConnectDialog(Kestrom &cmd, QWidget *parent = nullptr);

    // The parts of an address; nothing when it has no host. "[::1]:22" gives the host ::1, an
    // address with two or more colons and no brackets ("fe80::1") is a host without a port.
    static std::optional<Address> parse(const QString &text);
    // Why an address is not used: a password in it, a port out of 1–65535, a host or user that
    // ssh would take for an option or that holds blanks or control characters.
    static std::optional<QString> problem(const Address &address);

    // Return and Connect: checks the address, remembers it and starts the test.
    void connect();

    QLineEdit *field() const { return m_field; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *savedButton() const { return m_saved; }
    bool busy() const { return m_busy; }

    static constexpr const char *kKey = "quickConnect";

Q_SIGNALS:
    // A test ran to its end, whether its result was used or dropped.
    void runEnded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setError(const QString &text);
    void setBusy(bool busy);
    void refresh();

    Kestrom &m_cmd;
    // The pane that was active when the dialog opened: a connection opens there.
    PaneSide m_side;
    QLineEdit *m_field;
    QLabel *m_error;
    QWidget *m_busyRow;
    QPushButton *m_saved;
    QPushButton *m_cancel;
    QPushButton *m_connect;
    bool m_busy = false;
    // The dialog was closed or replaced: a test still running changes nothing when it ends.
    bool m_closed = false;
};

} // namespace vostrel
