#pragma once

// The card over the main window for the question on show (Kestrom::askpass): what is asked and
// why, the question exactly as ssh put it, a hidden field for the secret (or Yes and No for a
// host key), "Remember" when a secret store exists and the question has an account, Cancel
// (Esc) and OK (Return). Every new question starts with an empty field and the toggle off.

#include "ui/main/MainWindow.h"
#include "engine/remote/AskpassRequest.h"

#include <QTextEdit>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vostrel {

class PromptView : public QTextEdit
{
    Q_OBJECT
public:
    explicit PromptView(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
};

class AskpassCard : public DialogCard
{
    Q_OBJECT
public:
    explicit AskpassCard(QWidget *parent = nullptr);

    // Shows a question (nothing: clears the card).
    void setRequest(const std::optional<AskpassRequest> &request);
    const std::optional<AskpassRequest> &request() const { return m_request; }

    QLineEdit *secretField() const { return m_secret; }
    QCheckBox *rememberBox() const { return m_remember; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *fieldLabel() const { return m_fieldTitle; }
    QTextEdit *promptView() const { return m_prompt; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void submit();
    void dismiss();

    std::optional<AskpassRequest> m_request;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_explanation;
    PromptView *m_prompt;
    QLabel *m_fieldTitle;
    QLineEdit *m_secret;
    QCheckBox *m_remember;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};

} // namespace vostrel
