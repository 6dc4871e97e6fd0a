/*
 * Shows the running transfer, the waiting jobs and the pause switch of the queue, all read from
 * the controller. Its signals for the current job, the pending jobs and the paused state lead to
 * one refresh(), which keeps the running row while the job's id stays the same and builds the
 * waiting rows anew. The buttons do not change the list themselves: they call the controller or
 * the job, and the next refresh() shows the result. The running row listens to its own job for
 * progress, pause and conflicts, so progress does not rebuild the waiting list.
 */
#include "ui/transfer/TransferQueueView.h"

#include "controller/Kestrom.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/Fmt.h"
#include "platform/Paths.h"
#include "ui/common/SymbolIcon.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {

// Job titles and file names end up in these labels. Plain text is forced because QLabel would
// otherwise take a name with tags in it for rich text and format it.
QLabel *plain(const QString &text, QWidget *parent, bool secondary = false)
{
    auto *out = new QLabel(text, parent);
    out->setTextFormat(Qt::PlainText);
    // A role rather than a fixed colour, so the label follows a later change of the palette.
    if (secondary)
        out->setForegroundRole(QPalette::PlaceholderText);
    return out;
}

QFont headline(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

QString symbolOf(TransferKind kind)
{
    switch (kind) {
    case TransferKind::pack:
        return QStringLiteral("archivebox");
    case TransferKind::move:
        return QStringLiteral("arrow.right.doc.on.clipboard");
    // Copies land here, as does any other kind without a case of its own.
    default:
        return QStringLiteral("doc.on.doc");
    }
}

// A borderless image button; the symbol drawn where the theme has no icon for it.
QPushButton *symbolButton(const QString &symbol, QWidget *parent)
{
    // The drawn fallback takes the button text colour of this moment, so it does not follow a
    // theme change until the button is made again. The pixel ratio keeps it sharp on scaled
    // screens.
    QIcon icon = symbolIcon(symbol);
    if (icon.isNull())
        icon = QIcon(symbolPixmap(symbol, 16, parent->palette().color(QPalette::ButtonText), parent->devicePixelRatioF()));
    auto *button = new QPushButton(icon, QString(), parent);
    button->setFlat(true);
    return button;
}

// Shared by the text and the warning sign of a job that waits for an answer.
const QColor kAsking(255, 149, 0);

} // namespace

// --- RunningJobRow --------------------------------------------------------------------------

RunningJobRow::RunningJobRow(std::shared_ptr<TransferJob> job, QWidget *parent)
    : QWidget(parent)
    , m_job(std::move(job))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *top = new QHBoxLayout;
    m_title = plain(QString(), this);
    m_speed = plain(QString(), this, true);
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_show = new QPushButton(QStringLiteral("Show"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    top->addWidget(m_title);
    top->addStretch(1);
    top->addWidget(m_speed);
    for (QPushButton *button : { m_pause, m_show, m_cancel })
        top->addWidget(button);
    column->addLayout(top);
    m_bar = new QProgressBar(this);
    // The bar takes whole numbers only, so it counts in thousandths to move more smoothly than in
    // percent.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    column->addWidget(m_bar);
    m_file = plain(QString(), this, true);
    // Takes the place of the file line while the job asks something; refresh() shows one of the
    // two at a time.
    m_question = new QWidget(this);
    auto *questionRow = new QHBoxLayout(m_question);
    questionRow->setContentsMargins(0, 0, 0, 0);
    questionRow->setSpacing(4);
    m_questionText = plain(QString(), m_question);
    QPalette orange = m_questionText->palette();
    orange.setColor(QPalette::WindowText, kAsking);
    m_questionText->setPalette(orange);
    auto *warning = new QLabel(m_question);
    // The sign is drawn as high as a line of the text beside it.
    const int side = m_questionText->fontMetrics().height();
    warning->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), side, kAsking, devicePixelRatioF()));
    questionRow->addWidget(warning);
    questionRow->addWidget(m_questionText, 1);
    column->addWidget(m_file);
    column->addWidget(m_question);

    // The row's m_job is the owning reference. The handlers hold the job weakly, so they do not
    // add to its lifetime, and do nothing to it once it is gone.
    std::weak_ptr<TransferJob> weak = m_job;
    QObject::connect(m_pause, &QPushButton::clicked, this, [weak] {
        if (auto job = weak.lock())
            job->togglePause();
    });
    QObject::connect(m_show, &QPushButton::clicked, this, [weak] {
        if (auto job = weak.lock()) {
            // The signal is emitted by hand after the job leaves the background. The job is still
            // the same one, so refresh() of the queue view finds the same id and keeps this row.
            job->setIsBackground(false);
            Q_EMIT Kestrom::shared().currentJobChanged();
        }
        // Runs even if the job is gone, so the button still leads to the main window.
        if (QWidget *main = qobject_cast<QWidget *>(Kestrom::shared().mainWindow())) {
            main->raise();
            main->activateWindow();
        }
    });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [weak] {
        if (auto job = weak.lock())
            job->cancel();
    });
    QObject::connect(m_job.get(), &TransferJob::progressChanged, this, &RunningJobRow::refresh);
    QObject::connect(m_job.get(), &TransferJob::isPausedChanged, this, &RunningJobRow::refresh);
    QObject::connect(m_job.get(), &TransferJob::conflictChanged, this, &RunningJobRow::refresh);
    // The labels were created empty; this fills them before the first signal.
    refresh();
}

QString RunningJobRow::questionText() const
{
    // Asks about visibility relative to the row, so the answer is right even while the window
    // itself is hidden, where isVisible() would be false.
    return m_question->isVisibleTo(this) ? m_questionText->text() : QString();
}

QString RunningJobRow::speedText() const
{
    return m_speed->isVisibleTo(this) ? m_speed->text() : QString();
}

void RunningJobRow::refresh()
{
    m_title->setText(singleLine(m_job->title()));
    // A paused job, or one waiting for an answer, moves nothing: no stale speed.
    const std::optional<ConflictInfo> &asking = m_job->conflict();
    // All three conditions are needed, as the job may still report its last speed while paused or
    // asking. The text is set in any case, which is why speedText() checks the visibility.
    const bool moving = !m_job->isPaused() && !asking && m_job->speed() > 0;
    m_speed->setVisible(moving);
    m_speed->setText(Fmt::bytes(qint64(m_job->speed())) + QStringLiteral("/s"));
    // A job waiting for an answer says so in place of its file line; "Show" leads to the question.
    m_question->setVisible(asking.has_value());
    m_file->setVisible(!asking);
    if (asking) {
        m_questionText->setText((asking->isDirectory ? QStringLiteral("Folder already exists")
                                                     : QStringLiteral("File already exists"))
                                + QStringLiteral(": ") + singleLine(asking->name));
    }
    // Highlights the button that leads to the question for as long as there is one.
    m_show->setDefault(asking.has_value());
    m_pause->setText(m_job->isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // The finite test has to come before the clamp, which lets NaN through, and converting NaN to
    // int is undefined. NaN and infinity give 0, 1.2 gives a full bar, and 0.4567 becomes 456.
    const double f = std::isfinite(m_job->totalFraction()) ? std::clamp(m_job->totalFraction(), 0.0, 1.0) : 0.0;
    m_bar->setValue(int(f * 1000));
    // Cutting in the middle keeps the start of the name and its extension. A row that is not laid
    // out yet may report a width of little use, hence the minimum of 200. The text is fitted at
    // each refresh.
    m_file->setText(m_file->fontMetrics().elidedText(singleLine(m_job->currentFile()), Qt::ElideMiddle,
                                                     std::max(width(), 200)));
}

// --- TransferQueueView ----------------------------------------------------------------------

TransferQueueView::TransferQueueView(Kestrom &cmd, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    QLabel *running = plain(QStringLiteral("Running"), this);
    running->setFont(headline(font()));
    column->addWidget(running);
    m_runningBox = new QVBoxLayout;
    m_idle = plain(QString(), this, true);
    // The idle text stays in this layout for good, and a running row is added below it; refresh()
    // hides the text while a job runs.
    m_runningBox->addWidget(m_idle);
    column->addLayout(m_runningBox);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    auto *header = new QHBoxLayout;
    m_waiting = plain(QString(), this);
    m_waiting->setFont(headline(font()));
    header->addWidget(m_waiting);
    header->addStretch(1);
    m_pauseBox = new QCheckBox(QStringLiteral("Pause queue"), this);
    m_pauseBox->setToolTip(QStringLiteral("The running transfer goes on; the next one starts only when the queue is resumed"));
    header->addWidget(m_pauseBox);
    column->addLayout(header);
    QObject::connect(m_pauseBox, &QCheckBox::toggled, this, [this](bool on) {
        // refresh() sets the box too, and that also emits toggled. If the controller has just
        // paused the queue, the box follows, both values are equal and the handler stops; without
        // this test it would send the same state back and, on resuming, start a job a second time.
        if (on == m_cmd.queuePaused())
            return;
        m_cmd.setQueuePaused(on);
        // Resuming also asks for the next job here, after the flag is cleared.
        if (!on)
            m_cmd.startNextJob();
    });

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *listHost = new QWidget(scroll);
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(4, 4, 4, 4);
    // The stretch stays at the end and pushes the rows to the top, so rows have to be inserted
    // ahead of it and not appended.
    m_list->addStretch(1);
    scroll->setWidget(listHost);
    column->addWidget(scroll, 1);

    auto *footer = new QHBoxLayout;
    footer->addWidget(plain(QStringLiteral("Unfinished copy and move transfers are offered again at the next start."), this, true));
    footer->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    // The same path as the Escape key: it closes the active window, which is this one when the
    // button is clicked, without asking a close guard.
    QObject::connect(close, &QPushButton::clicked, this, [] { EscapeCloser::closeKeyWindow(); });
    footer->addWidget(close);
    column->addLayout(footer);
    new EscapeCloser(this);

    QObject::connect(&m_cmd, &Kestrom::currentJobChanged, this, &TransferQueueView::refresh);
    QObject::connect(&m_cmd, &Kestrom::pendingJobsChanged, this, &TransferQueueView::refresh);
    QObject::connect(&m_cmd, &Kestrom::queuePausedChanged, this, &TransferQueueView::refresh);
    refresh();
}

std::optional<QString> TransferQueueView::destination(const TransferJob &job)
{
    // A pack job is described by its archive. For other jobs the folder of the first item's target
    // stands for the whole job, and nothing is returned when there is no item or no target.
    if (job.packSpec())
        return platform::displayPath(platform::nativePath(job.packSpec()->archive));
    // The empty test comes first because first() must not be called on an empty list.
    if (job.items().isEmpty() || !job.items().first().dst)
        return std::nullopt;
    const QUrl folder = platform::parentURL(*job.items().first().dst);
    if (folder.scheme() == QLatin1String("file"))
        return platform::displayPath(platform::nativePath(folder));
    // Puts the remote location together by hand, decoded for reading. User name and port appear
    // only when present, a missing port being -1, and a password in the URL is left out.
    QString text = folder.scheme() + QStringLiteral("://");
    if (!folder.userName().isEmpty())
        text += folder.userName(QUrl::FullyDecoded) + u'@';
    text += folder.host(QUrl::FullyDecoded);
    if (folder.port() >= 0)
        text += u':' + QString::number(folder.port());
    return text + folder.path(QUrl::FullyDecoded);
}

QString TransferQueueView::runningText() const
{
    // Read from the controller, not from the row, but cleaned in the same way, so both show the
    // same title.
    if (m_cmd.currentJob())
        return singleLine(m_cmd.currentJob()->title());
    return m_idle->text();
}

QString TransferQueueView::waitingTitle() const
{
    return m_waiting->text();
}

QPushButton *TransferQueueView::rowButton(int index, const QString &tooltip) const
{
    if (index < 0 || index >= m_rows.size())
        return nullptr;
    // The buttons carry images without text, so the tooltip is what identifies them: rewording a
    // tooltip changes what callers have to pass. An index out of range or an unknown tooltip gives
    // null.
    for (QPushButton *button : m_rows[index]->findChildren<QPushButton *>())
        if (button->toolTip() == tooltip)
            return button;
    return nullptr;
}

void TransferQueueView::refresh()
{
    const auto &job = m_cmd.currentJob();
    // When one job follows another directly, this block removes the old row and the next one adds
    // the new row in the same pass. Deletion is deferred because the row's Show button emits
    // currentJobChanged, so this can run inside a click handler of that very row.
    if (m_running && (!job || m_running->property("jobId").toUuid() != job->id())) {
        m_running->deleteLater();
        m_running = nullptr;
    }
    if (job && !m_running) {
        m_running = new RunningJobRow(job, this);
        m_running->setProperty("jobId", job->id());
        m_runningBox->addWidget(m_running);
    }
    m_idle->setVisible(!job);
    // The pause is named only when it holds something back: paused with two jobs waiting reads
    // "Queue paused", paused with none reads "Nothing running".
    m_idle->setText(m_cmd.queuePaused() && !m_cmd.pendingJobs().isEmpty() ? QStringLiteral("Queue paused")
                                                                          : QStringLiteral("Nothing running"));
    // A copy of the list, so the count and the positions below stay consistent throughout this
    // pass.
    const QList<std::shared_ptr<TransferJob>> waiting = m_cmd.pendingJobs();
    m_waiting->setText(QStringLiteral("Waiting (") + QString::number(waiting.size()) + u')');
    m_pauseBox->setChecked(m_cmd.queuePaused());

    // Deferred as well, since a click on a button of one of these rows can lead here. Until they
    // are deleted the old rows remain in the layout, below the new ones, which are inserted from
    // position 0.
    for (QWidget *row : m_rows)
        row->deleteLater();
    m_rows.clear();
    for (int i = 0; i < waiting.size(); ++i) {
        // The handlers below capture this pointer by value. They name the job itself, not its
        // position, so a click still means the right job after the order has changed, and the job
        // lives at least as long as its row.
        const std::shared_ptr<TransferJob> item = waiting[i];
        auto *row = new QWidget(m_list->parentWidget());
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto *icon = new QLabel(row);
        icon->setPixmap(symbolPixmap(symbolOf(item->kind()), 16, palette().color(QPalette::PlaceholderText)));
        layout->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(plain(singleLine(item->title()), row));
        // Without a known destination the row has its title line only.
        if (const auto dest = destination(*item))
            texts->addWidget(plain(QStringLiteral("\u2192 ") + *dest, row, true));
        layout->addLayout(texts);
        layout->addStretch(1);
        const int last = int(waiting.size()) - 1;
        // The third value is the distance to move. In the fourth row i is 3, so "Run next" moves
        // by -3 to the front and "Move up" by -1. The first row cannot go up nor the last one
        // down, so a single waiting job has all three disabled.
        const struct
        {
            const char *symbol;
            const char *tip;
            int by;
            bool enabled;
        } buttons[] = {
            { "arrow.up.to.line", "Run next", -i, i != 0 },
            { "chevron.up", "Move up", -1, i != 0 },
            { "chevron.down", "Move down", 1, i != last },
        };
        for (const auto &spec : buttons) {
            auto *button = symbolButton(QString::fromLatin1(spec.symbol), row);
            button->setFlat(true);
            button->setToolTip(QString::fromLatin1(spec.tip));
            button->setEnabled(spec.enabled);
            // Copied for the lambda, because the array behind spec is gone once refresh() returns
            // while the button lives on.
            const int by = spec.by;
            QObject::connect(button, &QPushButton::clicked, this, [this, item, by] { m_cmd.moveQueued(item, by); });
            layout->addWidget(button);
        }
        auto *remove = symbolButton(QStringLiteral("xmark.circle"), row);
        remove->setFlat(true);
        remove->setToolTip(QStringLiteral("Remove from the queue"));
        QObject::connect(remove, &QPushButton::clicked, this, [this, item] { m_cmd.removeQueued(item); });
        layout->addWidget(remove);
        // Position i keeps the rows in queue order and ahead of the stretch; m_rows gets the same
        // order, on which rowButton() relies.
        m_list->insertWidget(i, row);
        m_rows.append(row);
    }
}

} // namespace vostrel
