#pragma once

// The transfer queue window's content: the running job with its controls and the waiting
// jobs in the order they will run, with buttons to reorder or remove them and a switch that
// pauses the queue. Every change goes to the controller's queue; the view redraws from it.

#include "engine/transfer/TransferJob.h"

#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vostrel {

class Kestrom;

class RunningJobRow : public QWidget
{
    Q_OBJECT
public:
    explicit RunningJobRow(std::shared_ptr<TransferJob> job, QWidget *parent = nullptr);
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *showButton() const { return m_show; }
    QPushButton *cancelButton() const { return m_cancel; }
    // What the row shows, empty when hidden: the speed, and the question the job waits on.
    QString speedText() const;
    QString questionText() const;

private:
    void refresh();

    std::shared_ptr<TransferJob> m_job;
    QLabel *m_title;
    QLabel *m_speed;
    QProgressBar *m_bar;
    QLabel *m_file;
    QWidget *m_question;
    QLabel *m_questionText;
    QPushButton *m_pause;
    QPushButton *m_show;
    QPushButton *m_cancel;
};

class TransferQueueView : public QWidget
{
    Q_OBJECT
public:
    explicit TransferQueueView(Kestrom &cmd, QWidget *parent = nullptr);

    // The folder a waiting job goes to, shown under its title; nothing for a delete.
    static std::optional<QString> destination(const TransferJob &job);

    QString runningText() const;
    QString waitingTitle() const;
    QCheckBox *pauseBox() const { return m_pauseBox; }
    RunningJobRow *runningRow() const { return m_running; }
    // The row buttons of the waiting job at `index`: "Run next", "Move up", "Move down",
    // "Remove from the queue" by their tooltips.
    QPushButton *rowButton(int index, const QString &tooltip) const;

private:
    void refresh();

    Kestrom &m_cmd;
    QVBoxLayout *m_runningBox;
    RunningJobRow *m_running = nullptr;
    QLabel *m_idle;
    QLabel *m_waiting;
    QCheckBox *m_pauseBox;
    QVBoxLayout *m_list;
    QList<QWidget *> m_rows;
};

} // namespace vostrel
