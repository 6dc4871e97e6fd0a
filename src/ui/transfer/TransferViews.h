#pragma once

// The views of the running transfer job in the main window: the gate that decides when the
// progress card shows and dims the window, the card itself with the file-exists question in
// place of its progress rows, the strip of a job sent to the background, and the drawn
// progress bar they share. They hold no state of their own and redraw from the job.

#include "engine/transfer/TransferJob.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace vostrel {

class Kestrom;

class ThickProgressBar : public QWidget
{
    Q_OBJECT
public:
    ThickProgressBar(double value, int height, bool showPercent, QWidget *parent = nullptr);

    void setValue(double value);
    double value() const { return m_value; }
    // The fraction shown: clamped to 0…1, 0 for a value that is not finite.
    static double shown(double value);
    // Width of the fill on a bar of `width`: at least 4 whenever the fraction is above 0.
    static double fillWidth(double value, double width);
    // "42%" of the shown fraction.
    static QString percentText(double value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value;
    bool m_showPercent;
};

class ConflictView : public QWidget
{
    Q_OBJECT
public:
    ConflictView(std::shared_ptr<TransferJob> job, const ConflictInfo &info, QWidget *parent = nullptr);
    // The answer button by its text ("Overwrite", "Skip All").
    QPushButton *button(const QString &text) const;

    // Each answer has a letter key (its underlined letter), Alt optional: O Overwrite, S Skip,
    // R Rename, A Overwrite All, K Skip All, D Overwrite Older, C Cancel, Z If size differs,
    // M If content differs. Return is Overwrite and Esc Cancel besides.
    static int answerKey(ConflictChoice choice);
    static std::optional<ConflictChoice> answerForKey(int key);

private:
    std::shared_ptr<TransferJob> m_job;
};

class TransferOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit TransferOverlay(std::shared_ptr<TransferJob> job, QWidget *parent = nullptr);

    ConflictView *conflictView() const { return m_conflict; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *backgroundButton() const { return m_background; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *countersLabel() const { return m_counters; }
    QLabel *speedLabel() const { return m_speed; }
    ThickProgressBar *fileBar() const { return m_fileBar; }

    // A key pressed anywhere in the window while the card is open: Return answers the question
    // with Overwrite, Esc cancels (the question, else the job), the answer letters answer it;
    // without a question U pauses or continues and B sends the job to the background (the
    // underlined letters, Alt optional). True when the key was taken.
    bool pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static constexpr int kPauseKey = Qt::Key_U;
    static constexpr int kBackgroundKey = Qt::Key_B;
    static bool isCardKey(int key);
    static QString pauseTitle(bool paused);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void refreshConflict();

    std::shared_ptr<TransferJob> m_job;
    QLabel *m_title;
    QWidget *m_progress;
    QWidget *m_scanning;
    QLabel *m_file;
    ThickProgressBar *m_fileBar = nullptr;
    QLabel *m_countLabel;
    QLabel *m_counters;
    ThickProgressBar *m_totalBar;
    QLabel *m_speed = nullptr;
    QLabel *m_elapsed;
    QLabel *m_remaining;
    QPushButton *m_pause;
    QPushButton *m_background;
    QPushButton *m_cancel;
    QVBoxLayout *m_column;
    QPointer<ConflictView> m_conflict;
};

// Covers the whole window: nothing until the job has run 0.35 s or asks a question, then a
// dim and the card over it.
class TransferGate : public QWidget
{
    Q_OBJECT
public:
    explicit TransferGate(std::shared_ptr<TransferJob> job, QWidget *parent = nullptr);

    // The card is shown (the gate decided).
    bool isOpen() const { return m_open; }
    TransferOverlay *overlay() const { return m_overlay; }
    static constexpr double kDelaySeconds = 0.35;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    std::shared_ptr<TransferJob> m_job;
    TransferOverlay *m_overlay;
    bool m_open = false;
};

class BackgroundJobBar : public QWidget
{
    Q_OBJECT
public:
    BackgroundJobBar(std::shared_ptr<TransferJob> job, Kestrom &cmd, QWidget *parent = nullptr);

    QString text() const;
    QString queuedText() const;
    QPushButton *showButton() const { return m_show; }
    QPushButton *queueButton() const { return m_queue; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    std::shared_ptr<TransferJob> m_job;
    Kestrom &m_cmd;
    ThickProgressBar *m_bar;
    QLabel *m_title;
    QLabel *m_speed;
    QLabel *m_queued;
    QPushButton *m_show;
    QPushButton *m_queue;
    QPushButton *m_cancel;
};

} // namespace vostrel
