#pragma once

// The embedded terminal: the one host of the terminal view and its login shell, the container
// that places the view in a window, and the overlay shown over the main window.
//
// The host does not know the controller. It speaks to it through signals the controller
// connects once, at start-up:
//   toastRequested(text)       -> Kestrom::showToast(text)
//   visibilityRequested(false) -> Kestrom::setTerminalVisible(false) (removes the overlay)
//   focusReturnRequested()     -> Kestrom::focusActiveTable()
// and the overlay's toggleRequested() -> Kestrom::toggleTerminal(). The controller in turn
// calls prepare() when it shows the terminal and run() for command-line entries, and feeds
// the overlay the active pane's path through setPath().

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QTimer;

namespace vostrel {

class TerminalView;

// `text` in single quotes for a POSIX shell, each "'" written as '\'' (close, escaped quote,
// reopen): /tmp/it's becomes '/tmp/it'\''s'.
QByteArray shellQuoted(const QByteArray &text);

// True when typing the text into a terminal could act as a key rather than as text: C0
// controls, DEL and C1 controls (for a path, also bytes 0x80-0x9F outside valid UTF-8). The
// terminal's line discipline and line editor see these before the shell's quoting does.
bool hasControlCharacter(const QString &text);
bool hasControlCharacter(const QByteArray &path);

// The text that types `command` into an idle shell: Control-U (drops a half-typed line), then,
// when `folder` is given, a line changing to it, then the command line.
QByteArray terminalInput(const QByteArray &command, const QByteArray &folder = {});

class TerminalHost : public QObject
{
    Q_OBJECT
public:
    // The one host of the process, made on first use and kept to the end of the process.
    static TerminalHost &shared();

    // `shell` is the program to run; empty means the user's login shell, looked up at each
    // start. (Tests make hosts of their own.)
    explicit TerminalHost(const QByteArray &shell = {}, QObject *parent = nullptr);
    ~TerminalHost() override;

    // The one terminal view, never replaced: its screen and scroll-back outlive hiding.
    TerminalView *view() const;
    // A shell has been started and has not been reported ended.
    bool started() const { return m_started; }
    // The folder the shell was started in or last sent to.
    QByteArray lastCwd() const { return m_lastCwd; }
    // No foreground job holds the terminal (also true when no shell runs).
    bool isIdle() const;

    // Starts the shell if needed, moves an idle shell to `cwd` (a local folder; other URLs send
    // nothing) and gives the terminal the keyboard. Never fails towards the caller.
    void prepare(const QUrl &cwd);
    // Starts the shell if needed and types `command` into it, in `cwd` when that is a local
    // folder; refuses with a toast while a job runs in the foreground.
    void run(const QString &command, const QUrl &cwd);

Q_SIGNALS:
    // A short notice for the user.
    void toastRequested(const QString &text);
    // The terminal should be shown or hidden (hidden when its shell ended or could not start).
    void visibilityRequested(bool visible);
    // The keyboard should go back to the active pane's table.
    void focusReturnRequested();

private:
    enum class Start { Running, StartedNow, Failed };
    Start ensureStarted(const QUrl &url);
    void processTerminated(int exitCode);
    void focusStep();
    // Input for a shell that has not printed its prompt yet waits for it, so that the
    // terminal's own echo of early input does not come out before the prompt.
    void type(const QByteArray &bytes);
    void awaitPrompt();
    void flushTyped();

    QPointer<TerminalView> m_view;
    QList<QByteArray> m_typed;
    bool m_awaitingPrompt = false;
    QTimer *m_promptQuiet = nullptr;
    QTimer *m_promptLimit = nullptr;
    bool m_started = false;
    QByteArray m_lastCwd;
    QByteArray m_shell;
};

// Places the host's terminal view inside a window; the view moves into the newest container
// and leaves it again, alive, when the container goes.
class TerminalContainer : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalContainer(TerminalHost &host = TerminalHost::shared(), QWidget *parent = nullptr);
    ~TerminalContainer() override;

    // Moves the view (back) into this container and gives it the keyboard on the next turn
    // of the event loop, when it is in its window.
    void adopt();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<TerminalView> m_view;
};

// Drawn over the main window while the terminal is shown: a header naming the active pane's
// folder with a button back to the panels, and the terminal below.
class TerminalOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalOverlay(TerminalHost &host = TerminalHost::shared(), QWidget *parent = nullptr);

    // The active pane's display path; the header follows it (not the shell's own folder).
    void setPath(const QString &displayPath);
    QString headerText() const;
    // A short notice for the user shown in the header (the window's own notices lie under the
    // overlay); empty hides it.
    void setNotice(const QString &text);
    QString notice() const;
    TerminalContainer *container() const { return m_container; }

Q_SIGNALS:
    // The "Back to panels" button was pressed.
    void toggleRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_notice = nullptr;
    TerminalContainer *m_container = nullptr;
};

} // namespace vostrel
