#pragma once

// The building blocks of the modal dialogs drawn on the main window's dialog card: the closing
// operation, the two button rows (one for dialogs with a text field, one for dialogs answered
// with the keyboard while the pane table keeps the focus), the message box, the one-line name
// prompt and the quit question. Main thread only; they act on Kestrom::shared().
//
// Every text that can hold a file name, a path, error output or server text is shown as plain
// text: a file named "<b>x</b>" shows those characters.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QTextEdit;

namespace vostrel {

// Cancel and OK, right-aligned. Esc presses Cancel and Return presses OK (when enabled) while
// the keyboard is anywhere inside `dialog`.
class DialogButtons : public QWidget
{
    Q_OBJECT
public:
    DialogButtons(const QString &okTitle, std::function<void()> onOK, QWidget *dialog);

    // Closes the open dialog; the controller then gives the active pane's table the focus and
    // forgets the dialog's key handler.
    static void dismiss();

    void setOkEnabled(bool enabled);
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    std::function<void()> m_onOK;
    QPushButton *m_cancel;
    QPushButton *m_ok;
    QList<QShortcut *> m_okKeys;
};

// A confirming button and an optional Cancel button, answered from the keyboard: the bar
// becomes the controller's dialog key handler, which gets every key of the pane table while
// the dialog is open. Return, keypad Enter and Space press the selected button (the
// confirming one at first), Esc closes the dialog, Tab and the left and right arrows move the
// selection when there are two buttons.
class ConfirmBar : public QWidget
{
    Q_OBJECT
public:
    ConfirmBar(const QString &okTitle, bool destructive, bool showCancel, const QString &cancelTitle,
               std::function<void()> onOK, QWidget *parent = nullptr);

    bool okSelected() const { return m_okSelected; }
    bool showCancel() const { return m_cancel != nullptr; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The key handler; answers true for every key.
    bool handleKey(QKeyEvent *event);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void registerKeyHandler();
    void setOkSelected(bool on);

    std::function<void()> m_onOK;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_ok;
    bool m_okSelected = true;
};

// A title with a warning sign, a scrolling selectable message and OK.
class MessageDialog : public QWidget
{
    Q_OBJECT
public:
    MessageDialog(const QString &title, const QString &message, QWidget *parent = nullptr);

    // A new message in the same box (the dialog state stays).
    void setContent(const QString &title, const QString &message);
    QString title() const;
    QString message() const;
    QTextEdit *messageView() const { return m_message; }

    // The message area never grows past this height; longer messages scroll.
    static constexpr int kMaxMessageHeight = 220;

private:
    void fitMessageHeight();

    QLabel *m_title;
    QTextEdit *m_message;
};

// A one-line text prompt: rename, new folder, new file, go to path. The initial text is shown
// in its one-line form (line breaks as "↵"); the confirmed text gets its line breaks back, so
// a name with line breaks survives an unchanged confirmation.
class NameDialog : public QWidget
{
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>(QString)>;

    NameDialog(const QString &title, const QString &prompt, const QString &initial, const QString &button,
               bool selectBase, Action action, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    DialogButtons *buttons() const { return m_buttons; }
    QString initial() const { return m_initial; }
    // A later value of the same dialog case: the prompt and the action follow it, the text
    // being edited stays.
    void setPayload(const QString &prompt, const QString &initial, Action action);

    // Closes the dialog, then starts the action with the result text.
    void go();

    // What go() hands on: the edited text with its "↵" marks turned back into the line
    // breaks of the initial text.
    static QString result(const QString &edited, const QString &initial);
    // The confirming button is enabled: the text is not empty once white space other than
    // line breaks is trimmed from both ends.
    static bool okEnabled(const QString &text);
    // Length in UTF-16 units of the base name that opens selected.
    static int baseNameLength(const QString &text);

    // Delay before the base name is selected, so the field's own selection on focus is over.
    static constexpr int kSelectBaseDelayMs = 50;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void selectBaseName();

    QLabel *m_prompt;
    QLineEdit *m_field;
    DialogButtons *m_buttons;
    QString m_initial;
    bool m_selectBase;
    Action m_action;
    bool m_shownOnce = false;
};

// "Quit Vostrel?" with Yes and No. With edited remote files whose changes are not on the
// server yet (their names given), it says so and where the copies will be kept.
class QuitDialog : public QWidget
{
    Q_OBJECT
public:
    explicit QuitDialog(std::function<void()> onYes, QWidget *parent = nullptr);
    QuitDialog(std::function<void()> onYes, const QStringList &unsentEdits, QWidget *parent = nullptr);
    ConfirmBar *bar() const { return m_bar; }

    // The warning for those files; empty when there are none.
    static QString unsentText(const QStringList &unsentEdits);

private:
    ConfirmBar *m_bar;
};

namespace dialogkit {
// The font of dialog titles.
QFont headlineFont();
// A label that shows its text as it is, never as markup.
QLabel *plainLabel(const QString &text, QWidget *parent);
// A row with a symbol picture before a headline text.
QWidget *symbolHeadline(const QString &symbol, const QString &text, QWidget *parent, QLabel **textLabel = nullptr);
} // namespace dialogkit

} // namespace vostrel
