#pragma once

// The command line under the panes: the active pane's folder as a prompt, the line with its
// caret or its whole-line selection, a hint while the line is empty, and to the right the
// controller's busy text or its latest notice. A display only: it takes no focus and no
// clicks; typing reaches the line through the pane table's key handling.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>

class QLabel;
class QProgressBar;

namespace vostrel {

class Kestrom;
class PaneModel;

// The prompt: one line cut at its head, right-aligned, never wider than its maximum.
class HeadElidedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit HeadElidedLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// The edited line with its caret.
class CommandField : public QWidget
{
    Q_OBJECT
public:
    explicit CommandField(QWidget *parent = nullptr);
    void setState(const QString &text, int cursor, bool selected);

    QString text() const { return m_text; }
    bool hintVisible() const { return m_text.isEmpty(); }
    bool caretVisible() const { return !m_selected; }
    // The line split at the caret, the caret counted in user-perceived characters and drawn
    // at the end when it lies beyond it.
    static std::pair<QString, QString> splitAtCaret(const QString &text, int cursor);

    static QString hint();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_cursor = 0;
    bool m_selected = false;
};

class CommandLineBar : public QWidget
{
    Q_OBJECT
public:
    explicit CommandLineBar(Kestrom &cmd, QWidget *parent = nullptr);

    QString prompt() const;
    CommandField *field() const { return m_field; }
    // The text at the right: the busy text, else the notice, else nothing.
    QString statusText() const;
    bool busyIndicatorVisible() const;

    static constexpr int kMaxPromptWidth = 380;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void followActivePane();
    void refreshPrompt();
    void refreshLine();
    void refreshStatus();

    Kestrom &m_cmd;
    QPointer<PaneModel> m_pane;
    HeadElidedLabel *m_prompt;
    CommandField *m_field;
    QProgressBar *m_busy;
    QLabel *m_status = nullptr;
};

} // namespace vostrel
