/*
 * Shows a running transfer job either as a card over the window or as a thin strip, and asks the
 * job's conflict questions. The gate covers the window, holds the card back for short jobs and
 * catches key presses for the application; the card turns those keys and its buttons into calls on
 * the shared job. The job answers with signals, from which the widgets read its state again, so
 * they keep no progress of their own beyond the values last drawn. While the job waits on a
 * question, the card replaces its progress rows and buttons with a question view built for that
 * conflict. Moving between card and strip sets the job's background flag first and then emits the
 * controller's notice.
 */
#include "ui/transfer/TransferViews.h"

#include "controller/Kestrom.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/Fmt.h"
#include "ui/common/SymbolIcon.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vostrel {

namespace {

QFont sizedFont(const QFont &base, qreal points, bool mono = false, QFont::Weight weight = QFont::Normal)
{
    // Works on a copy, so the caller's font stays as it was. The style hint matters when no family
    // called "monospace" is installed: Qt then looks for another fixed-width font.
    QFont font = base;
    if (mono) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
    }
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QLabel *label(const QString &text, QWidget *parent, bool secondary = false)
{
    auto *out = new QLabel(text, parent);
    // Titles and file names can contain characters such as < and >. Plain text keeps QLabel from
    // detecting markup in them and shows the name as it is spelled.
    out->setTextFormat(Qt::PlainText);
    if (secondary)
        out->setForegroundRole(QPalette::PlaceholderText);
    return out;
}

// The one-line middle-elided form of a name for a label of the given width.
void setElided(QLabel *target, const QString &text, int width)
{
    // The cut is measured with the font the label has at this moment, so callers set the font
    // first. Cutting in the middle keeps the start of a name and its extension; the tooltip holds
    // the uncut text. Widths under 40 are raised to 40, so some text remains even when a caller
    // passes zero or less.
    target->setText(target->fontMetrics().elidedText(singleLine(text), Qt::ElideMiddle, std::max(width, 40)));
    target->setToolTip(singleLine(text));
}

QString speedText(double speed)
{
    // The cast drops the fraction of a byte: 1536.7 is formatted as 1536 bytes.
    return Fmt::bytes(qint64(speed)) + QStringLiteral("/s");
}

QString conflictHeading(const ConflictInfo &info)
{
    return info.isDirectory ? QStringLiteral("Folder already exists") : QStringLiteral("File already exists");
}

// A picture of a symbol, from the icon theme or drawn: the fonts here have no glyphs for
// clocks, hourglasses or gauges, and a missing glyph shows as an empty box.
QLabel *symbolLabel(const QString &symbol, int size, const QColor &color, QWidget *parent)
{
    auto *out = new QLabel(parent);
    out->setObjectName(QStringLiteral("symbol:") + symbol);
    // The pixmap is requested with the parent's device pixel ratio to stay sharp on scaled
    // screens, while the fixed size below is in logical pixels.
    out->setPixmap(symbolPixmap(symbol, size, color, parent->devicePixelRatioF()));
    out->setFixedSize(size, size);
    return out;
}

// A row of a symbol and its text, as the card's time and speed entries are.
QLabel *symbolRow(const QString &symbol, QHBoxLayout *row, QWidget *parent)
{
    // The text label is created before its box because its font height decides the size of the
    // symbol; it then moves into the box. The returned label's parentWidget() is therefore the box
    // holding symbol and text, and TransferOverlay::refresh relies on this to hide both at once.
    QLabel *text = label(QString(), parent, true);
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(symbolLabel(symbol, text->fontMetrics().height(), parent->palette().color(QPalette::PlaceholderText), box));
    text->setParent(box);
    layout->addWidget(text);
    row->addWidget(box);
    return text;
}

} // namespace

// --- Conflict answers by key ------------------------------------------------------------------

int ConflictView::answerKey(ConflictChoice choice)
{
    // Each letter must be unique, since answerForKey returns the first choice that matches, and
    // must occur in the caption of its button, since the constructor underlines it there.
    // "Overwrite" and "Overwrite Older" share their initial, so the latter uses D. A choice
    // without a key gives 0.
    switch (choice) {
    case ConflictChoice::overwrite:
        return Qt::Key_O;
    case ConflictChoice::skip:
        return Qt::Key_S;
    case ConflictChoice::rename:
        return Qt::Key_R;
    case ConflictChoice::overwriteAll:
        return Qt::Key_A;
    case ConflictChoice::skipAll:
        return Qt::Key_K;
    case ConflictChoice::overwriteOlder:
        return Qt::Key_D;
    case ConflictChoice::cancel:
        return Qt::Key_C;
    case ConflictChoice::overwriteIfSizeDiffers:
        return Qt::Key_Z;
    case ConflictChoice::overwriteIfContentDiffers:
        return Qt::Key_M;
    default:
        return 0;
    }
}

std::optional<ConflictChoice> ConflictView::answerForKey(int key)
{
    // The reverse lookup asks answerKey for every listed choice, so the letters are written down
    // once. A choice given a key in answerKey must also be added to this list; otherwise its
    // button shows an underlined letter that does nothing when pressed.
    for (ConflictChoice choice :
         { ConflictChoice::overwrite, ConflictChoice::skip, ConflictChoice::rename, ConflictChoice::overwriteAll,
           ConflictChoice::skipAll, ConflictChoice::overwriteOlder, ConflictChoice::cancel,
           ConflictChoice::overwriteIfSizeDiffers, ConflictChoice::overwriteIfContentDiffers }) {
        if (answerKey(choice) == key)
            return choice;
    }
    return std::nullopt;
}

// --- ThickProgressBar -----------------------------------------------------------------------

ThickProgressBar::ThickProgressBar(double value, int height, bool showPercent, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_showPercent(showPercent)
{
    setFixedHeight(height);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThickProgressBar::setValue(double value)
{
    // NaN is unequal even to itself, so without the second test a value that stays NaN would cause
    // a repaint at every progress signal.
    if (value == m_value || (std::isnan(value) && std::isnan(m_value)))
        return;
    m_value = value;
    update();
}

double ThickProgressBar::shown(double value)
{
    // NaN and both infinities count as no progress, because a clamp can't bring NaN into range.
    // Finite values are limited to 0 to 1, so 1.2 becomes 1 and -0.1 becomes 0. The bar's fill and
    // the percentages of card and strip all go through here.
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

double ThickProgressBar::fillWidth(double value, double width)
{
    const double f = shown(value);
    if (f <= 0)
        return 0;
    // Any progress above zero gets at least 4 pixels, so a job that has just begun is visible. At
    // width 200, a value of 0.005 would be 1 pixel and becomes 4, while 0.5 gives 100. The result
    // can exceed a width below 4, which paintEvent caps.
    return std::max(width * f, 4.0);
}

QString ThickProgressBar::percentText(double value)
{
    // The conversion cuts instead of rounding: 0.999 shows as 99%, and 100% appears only when the
    // value has reached 1.
    return QString::number(int(shown(value) * 100)) + u'%';
}

void ThickProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel rim on whole pixels, so it is drawn crisp and
    // isn't clipped at the widget's edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor primary = palette().color(QPalette::WindowText);
    const QColor accent = palette().color(QPalette::Highlight);

    QColor track = primary;
    track.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(area, 4, 4);

    const double fill = fillWidth(m_value, area.width());
    if (fill > 0) {
        QLinearGradient gradient(area.topLeft(), area.bottomLeft());
        QColor bottom = accent;
        bottom.setAlphaF(0.75);
        gradient.setColorAt(0, accent);
        gradient.setColorAt(1, bottom);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(area.left(), area.top(), std::min(fill, area.width()), area.height()), 4, 4);
    }
    // The rim comes after the track and the fill, so that its line stays visible over the filled
    // part too.
    QColor rim = primary;
    rim.setAlphaF(0.3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rim, 1));
    painter.drawRoundedRect(area, 4, 4);

    if (m_showPercent) {
        painter.setFont(sizedFont(font(), 12, false, QFont::DemiBold));
        QColor halo = palette().color(QPalette::Window);
        halo.setAlphaF(0.8);
        // The text is drawn twice, first in the window colour one pixel right and down, then in
        // the text colour on top. The pale copy keeps the digits readable where they cross from
        // the track to the fill. In the opposite order it would cover them.
        painter.setPen(halo);
        painter.drawText(rect().translated(1, 1), Qt::AlignCenter, percentText(m_value));
        painter.setPen(primary);
        painter.drawText(rect(), Qt::AlignCenter, percentText(m_value));
    }
}

// --- ConflictView ---------------------------------------------------------------------------

ConflictView::ConflictView(std::shared_ptr<TransferJob> job, const ConflictInfo &info, QWidget *parent)
    : QWidget(parent)
    , m_job(std::move(job))
{
    // The conflict data is read only while the view is being built and isn't followed afterwards.
    // A new question therefore needs a new view, which TransferOverlay::refreshConflict creates.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const QColor orange(255, 149, 0);
    QLabel *heading = label(conflictHeading(info), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(sizedFont(font(), font().pointSizeF(), false, QFont::Bold));
    QPalette ink = heading->palette();
    ink.setColor(QPalette::WindowText, orange);
    heading->setPalette(ink);
    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(6);
    headingRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), heading->fontMetrics().height(), orange, this));
    headingRow->addWidget(heading);
    headingRow->addStretch(1);
    column->addLayout(headingRow);

    QLabel *name = label(QString(), this);
    // The font has to be set before setElided, which measures with it. The 440 pixels fit the 448
    // the card has inside its margins.
    name->setFont(sizedFont(font(), 13, true, QFont::DemiBold));
    setElided(name, info.name, 440);
    column->addWidget(name);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    const QFont mono = sizedFont(font(), 12, true);
    // A link is described as itself: where it leads in place of a size, and its own date.
    const auto what = [](qint64 size, const std::optional<QString> &linkTarget) {
        return linkTarget ? QStringLiteral("link to ") + *linkTarget : Fmt::bytes(size);
    };
    const QList<std::tuple<QString, QString, QDateTime>> rows = {
        { QStringLiteral("New:"), what(info.srcSize, info.srcLinkTarget), info.srcDate },
        { QStringLiteral("Existing:"), what(info.dstSize, info.dstLinkTarget), info.dstDate },
    };
    for (int r = 0; r < rows.size(); ++r) {
        const auto &[caption, size, date] = rows[r];
        // The middle cell starts empty and is filled by setElided only after the loop has given it
        // the fixed-width font. A long link target would otherwise be cut for the wrong font, and
        // uncut it could push the date out of the card.
        QLabel *cells[3] = { label(caption, this, true), label(QString(), this), label(Fmt::date(date), this) };
        for (int c = 0; c < 3; ++c) {
            cells[c]->setFont(mono);
            grid->addWidget(cells[c], r, c, Qt::AlignLeft);
        }
        setElided(cells[1], size, 300);
    }
    // Column 3 holds no cells. It takes the spare width, so caption, size and date stay packed
    // together on the left.
    grid->setColumnStretch(3, 1);
    column->addLayout(grid);

    const auto addButton = [this](QHBoxLayout *row, const QString &text, ConflictChoice choice, const QString &tip = {}) {
        // The underlined letter is the answer's key (see answerKey).
        QString shown = text;
        const int key = answerKey(choice);
        // Qt key codes for letters equal their upper-case character codes, so the key can be
        // searched for directly, ignoring case. The first occurrence gets the ampersand: "Skip
        // All" with K becomes "S&kip All", and "Overwrite Older" with D becomes "Overwrite
        // Ol&der".
        const qsizetype at = shown.indexOf(QChar(key), 0, Qt::CaseInsensitive);
        if (at >= 0)
            shown.insert(at, u'&');
        auto *button = new QPushButton(shown, this);
        // The object name is the caption without the ampersand, which is what button() searches
        // by.
        button->setObjectName(text);
        // Buttons never take the focus, so a click leaves the keyboard in the pane table. The
        // answer keys arrive through the gate's event filter, not through the focused widget.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        if (!tip.isEmpty())
            button->setToolTip(tip);
        // The handler holds the job weakly, so the connection itself doesn't keep the job alive;
        // once the job is gone, a click does nothing.
        std::weak_ptr<TransferJob> weak = m_job;
        QObject::connect(button, &QPushButton::clicked, this, [weak, choice] {
            if (auto job = weak.lock())
                job->resolveConflict(choice);
        });
        row->addWidget(button);
        return button;
    };
    auto *row1 = new QHBoxLayout;
    // Marked as the default button because Return gives this answer in TransferOverlay::pressKey.
    addButton(row1, QStringLiteral("Overwrite"), ConflictChoice::overwrite)->setDefault(true);
    addButton(row1, QStringLiteral("Skip"), ConflictChoice::skip);
    addButton(row1, QStringLiteral("Rename"), ConflictChoice::rename);
    row1->addStretch(1);
    auto *row2 = new QHBoxLayout;
    addButton(row2, QStringLiteral("Overwrite All"), ConflictChoice::overwriteAll);
    addButton(row2, QStringLiteral("Skip All"), ConflictChoice::skipAll);
    addButton(row2, QStringLiteral("Overwrite Older"), ConflictChoice::overwriteOlder);
    row2->addStretch(1);
    addButton(row2, QStringLiteral("Cancel"), ConflictChoice::cancel);
    auto *row3 = new QHBoxLayout;
    addButton(row3, QStringLiteral("If size differs"), ConflictChoice::overwriteIfSizeDiffers,
              QStringLiteral("Overwrite only files whose size is different; the rest is skipped (applies to all)"));
    addButton(row3, QStringLiteral("If content differs (MD5)"), ConflictChoice::overwriteIfContentDiffers,
              QStringLiteral("Overwrite only files whose content is different (compares MD5; slower). Applies to all"));
    row3->addStretch(1);
    column->addLayout(row1);
    column->addLayout(row2);
    column->addLayout(row3);
}

QPushButton *ConflictView::button(const QString &text) const
{
    // Expects the caption as passed to addButton, for example "Skip All" without an ampersand, and
    // returns null when no button has that name.
    return findChild<QPushButton *>(text);
}

// --- TransferOverlay ------------------------------------------------------------------------

QString TransferOverlay::pauseTitle(bool paused)
{
    // One letter for both states, underlined in both.
    return paused ? QStringLiteral("Contin&ue") : QStringLiteral("Pa&use");
}

bool TransferOverlay::isCardKey(int key)
{
    // TransferGate::eventFilter asks this to decide which letters to claim from the window's
    // shortcuts while no question is open. It must name the same keys that pressKey turns into
    // button clicks.
    return key == kPauseKey || key == kBackgroundKey;
}

TransferOverlay::TransferOverlay(std::shared_ptr<TransferJob> job, QWidget *parent)
    : QWidget(parent)
    , m_job(std::move(job))
{
    setFixedWidth(480);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(10);

    m_title = label(QString(), this);
    QFont headline = font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() + 1);
    m_title->setFont(headline);
    m_column->addWidget(m_title);

    m_progress = new QWidget(this);
    auto *rows = new QVBoxLayout(m_progress);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    m_scanning = new QWidget(m_progress);
    auto *scanningRow = new QHBoxLayout(m_scanning);
    scanningRow->setContentsMargins(0, 0, 0, 0);
    symbolRow(QStringLiteral("hourglass"), scanningRow, m_scanning)->setText(QStringLiteral("Scanning\u2026"));
    scanningRow->addStretch(1);
    rows->addWidget(m_scanning);
    m_file = label(QString(), m_progress);
    m_file->setFont(sizedFont(font(), 12, true));
    rows->addWidget(m_file);
    // Only copies and moves get a bar for the current file. For other kinds none is created, and
    // refresh tests the pointer before using it.
    const bool copying = m_job->kind() == TransferKind::copy || m_job->kind() == TransferKind::move;
    if (copying) {
        m_fileBar = new ThickProgressBar(0, 24, true, m_progress);
        rows->addWidget(m_fileBar);
    }
    auto *counterRow = new QHBoxLayout;
    const bool deleting = m_job->kind() == TransferKind::delete_;
    m_countLabel = label(deleting ? QStringLiteral("Items") : QStringLiteral("Total"), m_progress, true);
    m_counters = label(QString(), m_progress);
    counterRow->addWidget(m_countLabel);
    counterRow->addStretch(1);
    counterRow->addWidget(m_counters);
    rows->addLayout(counterRow);
    m_totalBar = new ThickProgressBar(0, 24, true, m_progress);
    rows->addWidget(m_totalBar);
    auto *times = new QHBoxLayout;
    times->setSpacing(14);
    // Deleting has no speed entry, so refresh has to test this pointer as well.
    if (!deleting)
        m_speed = symbolRow(QStringLiteral("speedometer"), times, m_progress);
    m_elapsed = symbolRow(QStringLiteral("clock"), times, m_progress);
    m_remaining = symbolRow(QStringLiteral("hourglass"), times, m_progress);
    times->addStretch(1);
    rows->addLayout(times);
    m_column->addWidget(m_progress);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_pause = new QPushButton(pauseTitle(false), this);
    m_background = new QPushButton(QStringLiteral("&Background"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton *button : { m_pause, m_background, m_cancel }) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
    }
    m_column->addLayout(buttons);

    std::weak_ptr<TransferJob> weak = m_job;
    QObject::connect(m_pause, &QPushButton::clicked, this, [weak] {
        if (auto job = weak.lock())
            job->togglePause();
    });
    QObject::connect(m_background, &QPushButton::clicked, this, [weak] {
        auto job = weak.lock();
        if (!job)
            return;
        // The flag has to be set before the notice goes out, because whoever receives the notice
        // reads it to choose the form of display. The focus goes back to the active table last.
        job->setIsBackground(true);
        // The main window chooses between card and strip from the controller's notice.
        Q_EMIT Kestrom::shared().currentJobChanged();
        Kestrom::shared().focusActiveTable();
    });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [weak] {
        if (auto job = weak.lock())
            job->cancel();
    });
    // Passing this widget as the receiver ends the connections when it is destroyed, even if the
    // job lives on. The two direct calls below fill the card at once, since the job may already be
    // under way or waiting on a question when the card is created.
    QObject::connect(m_job.get(), &TransferJob::progressChanged, this, &TransferOverlay::refresh);
    QObject::connect(m_job.get(), &TransferJob::isPausedChanged, this, &TransferOverlay::refresh);
    QObject::connect(m_job.get(), &TransferJob::conflictChanged, this, &TransferOverlay::refreshConflict);
    refresh();
    refreshConflict();
}

void TransferOverlay::refresh()
{
    const TransferJob &job = *m_job;
    // 448 is the fixed width of 480 less the two margins of 16.
    m_title->setText(m_title->fontMetrics().elidedText(singleLine(job.title()), Qt::ElideRight, 448));
    m_scanning->setVisible(job.isScanning());
    setElided(m_file, job.currentFile(), 448);
    if (m_fileBar)
        m_fileBar->setValue(job.fileFraction());
    // The caption is chosen again at each refresh, because a job other than a delete can also
    // report that it counts items.
    const bool items = job.kind() == TransferKind::delete_ || job.countsItems();
    m_countLabel->setText(items ? QStringLiteral("Items") : QStringLiteral("Total"));
    // For a delete, the byte counters are printed as plain numbers under the caption "Items", not
    // formatted as sizes. Other jobs that count items have separate item counters, and the rest
    // show formatted sizes.
    if (job.kind() == TransferKind::delete_)
        m_counters->setText(QString::number(job.bytesDone()) + QStringLiteral(" / ") + QString::number(job.totalBytes()));
    else if (items)
        m_counters->setText(
            QString::number(job.itemsDone()) + QStringLiteral(" / ") + QString::number(job.itemsTotal()));
    else
        m_counters->setText(Fmt::bytes(job.bytesDone()) + QStringLiteral(" / ") + Fmt::bytes(job.totalBytes()));
    m_totalBar->setValue(job.totalFraction());
    // A paused job moves nothing: its last speed and the time left from it would be stale.
    const double speed = job.isPaused() ? 0 : job.speed();
    if (m_speed)
        m_speed->setText(speed > 0 ? speedText(speed) : QStringLiteral("\u2014"));
    m_elapsed->setText(Fmt::duration(job.elapsed()));
    const std::optional<double> left = job.isPaused() ? std::nullopt : job.remaining();
    // Hides the box around the label, so the hourglass disappears together with the text when
    // there is no estimate. The box is the parent that symbolRow gave the label.
    m_remaining->parentWidget()->setVisible(left.has_value());
    if (left)
        m_remaining->setText(Fmt::duration(*left) + QStringLiteral(" left"));
    m_pause->setText(pauseTitle(job.isPaused()));
}

void TransferOverlay::refreshConflict()
{
    // The old view is dropped even when another question follows, because a view shows only the
    // conflict it was built from. It is hidden at once and deleted later: this can run from a
    // click on one of its own buttons, and deleting that button during its click handler would
    // crash.
    if (m_conflict) {
        m_conflict->hide();
        m_conflict->deleteLater();
        m_conflict = nullptr;
    }
    const bool asking = m_job->conflict().has_value();
    if (asking) {
        m_conflict = new ConflictView(m_job, *m_job->conflict(), this);
        // Position 1 is directly below the title, above the hidden progress rows.
        m_column->insertWidget(1, m_conflict);
    }
    m_progress->setVisible(!asking);
    for (QPushButton *button : { m_pause, m_background, m_cancel })
        button->setVisible(!asking);
}

// Returns true when the key has been used up, which makes the gate's filter keep it from the
// focused widget. Return and Esc are tested before the modifiers, so they work with Ctrl held too;
// letters with Ctrl or Meta are left to the window.
bool TransferOverlay::pressKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool asking = m_job->conflict().has_value();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (asking)
            m_job->resolveConflict(ConflictChoice::overwrite);
        // Return is used up even when no question is open. Otherwise it would go through to the
        // pane table, which keeps the focus behind the card.
        return true;
    }
    if (key == Qt::Key_Escape) {
        // The question's own answer: the job stops, the existing file stays as it is.
        if (asking)
            m_job->resolveConflict(ConflictChoice::cancel);
        else
            m_job->cancel();
        return true;
    }
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    if (!asking) {
        // The card's own letters, pressed as the buttons are clicked.
        QPushButton *button = key == kPauseKey ? m_pause : key == kBackgroundKey ? m_background : nullptr;
        if (!button)
            return false;
        button->click();
        return true;
    }
    // While a question is open, only its answer letters count; the card's own letters are ignored,
    // as their buttons are hidden.
    if (const auto choice = ConflictView::answerForKey(key)) {
        m_job->resolveConflict(*choice);
        return true;
    }
    return false;
}

void TransferOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.97);
    QColor border(Qt::gray);
    border.setAlphaF(0.4);
    painter.setPen(QPen(border, 1));
    painter.setBrush(background);
    painter.drawRoundedRect(area, 10, 10);
}

// --- TransferGate ---------------------------------------------------------------------------

TransferGate::TransferGate(std::shared_ptr<TransferJob> job, QWidget *parent)
    : QWidget(parent)
    , m_job(std::move(job))
{
    auto *grid = new QGridLayout(this);
    m_overlay = new TransferOverlay(m_job, this);
    grid->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
    // Return and Esc reach the card wherever the keyboard is in the window: the pane table
    // keeps the focus while a job runs in the foreground.
    qApp->installEventFilter(this);
    // The delay has no timer of its own: elapsed time is compared when the job reports progress. A
    // conflict opens the card at once, however short the job has run, because the job can't go on
    // without an answer.
    QObject::connect(m_job.get(), &TransferJob::progressChanged, this, &TransferGate::refresh);
    QObject::connect(m_job.get(), &TransferJob::conflictChanged, this, &TransferGate::refresh);
    refresh();
}

void TransferGate::refresh()
{
    // Once open, the card stays until the job leaves or goes to the background.
    m_open = m_open || m_job->elapsed() > kDelaySeconds || m_job->conflict().has_value();
    m_overlay->setVisible(m_open);
    // Until the card opens, the gate already lies over the window but lets the mouse through, so
    // the window stays usable during a job that ends within the delay.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_open);
    update();
}

bool TransferGate::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A gate on its way out (hidden, deleted later) answers nothing.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_open || !isVisible())
        return false;
    // The filter is installed on the application and so sees events of every object. Qt delivers a
    // key press to the native window object before the widget; skipping objects that aren't
    // widgets keeps one press from being handled twice. Keys typed in another window, such as a
    // dialog, are left alone.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != window())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (type == QEvent::ShortcutOverride) {
        // The answer keys, with or without Alt, reach the card as key presses and never start
        // a shortcut of the window behind it.
        const bool letter = m_job->conflict() ? ConflictView::answerForKey(key->key()).has_value()
                                              : TransferOverlay::isCardKey(key->key());
        const bool answer = letter && !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
        if (answer)
            event->accept();
        return false;
    }
    // True stops the event here; false lets the focused widget handle the key as usual.
    return m_overlay->pressKey(key->key(), key->modifiers());
}

void TransferGate::paintEvent(QPaintEvent *)
{
    if (!m_open)
        return;
    QPainter painter(this);
    // An alpha of 64 out of 255 darkens the window by about a quarter. The card is a child widget
    // and is painted on top, so it isn't dimmed.
    painter.fillRect(rect(), QColor(0, 0, 0, 64));
}

void TransferGate::mousePressEvent(QMouseEvent *event)
{
    // The dim swallows clicks meant for the window below.
    event->accept();
}

// --- BackgroundJobBar -----------------------------------------------------------------------

BackgroundJobBar::BackgroundJobBar(std::shared_ptr<TransferJob> job, Kestrom &cmd, QWidget *parent)
    : QWidget(parent)
    , m_job(std::move(job))
    , m_cmd(cmd)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(8);
    // The strip's bar is too low for a number inside, so the percentage is switched off here and
    // text() puts it after the title instead.
    m_bar = new ThickProgressBar(0, 14, false, this);
    m_bar->setFixedWidth(160);
    row->addWidget(m_bar);
    const QFont small = sizedFont(font(), 11);
    m_title = label(QString(), this);
    m_speed = label(QString(), this, true);
    m_queued = label(QString(), this, true);
    for (QLabel *l : { m_title, m_speed, m_queued }) {
        l->setFont(small);
        row->addWidget(l);
    }
    row->addStretch(1);
    m_show = new QPushButton(QStringLiteral("Show"), this);
    m_queue = new QPushButton(QStringLiteral("Queue\u2026"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton *button : { m_show, m_queue, m_cancel }) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setFont(small);
        row->addWidget(button);
    }
    std::weak_ptr<TransferJob> weak = m_job;
    QObject::connect(m_show, &QPushButton::clicked, this, [weak] {
        if (auto job = weak.lock()) {
            // As on the card, the flag changes before the notice is emitted, so receivers already
            // see a foreground job and can bring the card back.
            job->setIsBackground(false);
            Q_EMIT Kestrom::shared().currentJobChanged();
        }
    });
    QObject::connect(m_queue, &QPushButton::clicked, this, [this] { ToolWindows::openQueue(m_cmd); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [weak] {
        if (auto job = weak.lock())
            job->cancel();
    });
    QObject::connect(m_job.get(), &TransferJob::progressChanged, this, &BackgroundJobBar::refresh);
    QObject::connect(m_job.get(), &TransferJob::isPausedChanged, this, &BackgroundJobBar::refresh);
    // The number of waiting jobs can change without any progress in this job, so the strip also
    // listens to the controller's queue.
    QObject::connect(&m_cmd, &Kestrom::pendingJobsChanged, this, &BackgroundJobBar::refresh);
    refresh();
}

QString BackgroundJobBar::text() const
{
    // The percentage is cut like the bar's own text: a fraction of 0.425 gives the title followed
    // by 42%.
    return m_job->title() + QStringLiteral(" \u2014 ") + QString::number(int(ThickProgressBar::shown(m_job->totalFraction()) * 100))
        + u'%';
}

QString BackgroundJobBar::queuedText() const
{
    const qsizetype waiting = m_cmd.pendingJobs().size();
    // Three waiting jobs give "+3 queued". With none the text is empty, which refresh takes as the
    // sign to hide the label and its spacing.
    return waiting > 0 ? u'+' + QString::number(waiting) + QStringLiteral(" queued") : QString();
}

void BackgroundJobBar::refresh()
{
    m_bar->setValue(m_job->totalFraction());
    m_title->setText(text());
    // Paused, the job moves nothing: no speed of the past.
    m_speed->setVisible(m_job->speed() > 0 && !m_job->isPaused());
    m_speed->setText(speedText(m_job->speed()));
    m_queued->setText(queuedText());
    m_queued->setVisible(!m_queued->text().isEmpty());
}

void BackgroundJobBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor tint = palette().color(QPalette::Highlight);
    tint.setAlphaF(0.12);
    painter.fillRect(rect(), tint);
}

} // namespace vostrel
