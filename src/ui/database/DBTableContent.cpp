/*
 * Lays out one table's view: a filter bar, the grid, and a resizable inspector for the current
 * cell, with a modal sheet for a larger look. The model holds the state. User actions call into
 * it, its changed signal runs refresh(), and refresh() copies that state back into the widgets,
 * including whether the sheet should be open. The inspector height takes another route: the
 * splitter writes it to a shared, persisted setting whose own signal resizes the pane in every
 * open view. Widgets are built before the first refresh(), which touches nearly all of them.
 */
#include "ui/database/DBTableContent.h"

#include "ui/database/CellPicture.h"
#include "ui/database/DBGridView.h"
#include "ui/database/DBReadOnlyText.h"
#include "ui/common/SymbolIcon.h"
#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vostrel {

namespace {

const QString kHeightKey = QStringLiteral("dbInspectorHeight");

QToolButton *symbolButton(const QString &symbol, const QString &help, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    QIcon icon = symbolIcon(symbol);
    if (icon.isNull())
        b->setText(symbolGlyph(symbol));
    else
        b->setIcon(icon);
    b->setToolTip(help);
    b->setAutoRaise(true);
    return b;
}

// One point below the application font but at least 8, so 13 gives 12 and 8.5 gives 8. A font
// sized in pixels reports -1 points and also ends at 8.
QFont captionFont()
{
    QFont f = QGuiApplication::font();
    f.setPointSizeF(std::max(8.0, f.pointSizeF() - 1));
    return f;
}

QFrame *divider(QFrame::Shape shape, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

InspectorHeight &InspectorHeight::shared()
{
    static InspectorHeight height;
    return height;
}

// Gives 140 until a height has been stored.
double InspectorHeight::value() const
{
    return platform::SettingsStore::shared().doubleValue(kHeightKey).value_or(140.0);
}

// Stores before signalling, so a slot that calls value() already reads the new height. During a
// drag this runs on each mouse move.
void InspectorHeight::setValue(double height)
{
    platform::SettingsStore::shared().setDouble(kHeightKey, height);
    Q_EMIT changed(height);
}

InspectorSplitter::InspectorSplitter(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(8);
    setCursor(Qt::SizeVerCursor);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

QSize InspectorSplitter::sizeHint() const
{
    return {100, 8};
}

// The pane lies below the splitter, so dragging up (negative dy) makes it taller: from 140, a dy
// of -60 gives 200. A dy of 120 would give 20 and is held at 50; the upper bound is 900.
double InspectorSplitter::dragged(double start, double dy)
{
    return std::clamp(start - dy, 50.0, 900.0);
}

void InspectorSplitter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int mid = height() / 2;
    p.fillRect(QRect(0, mid, width(), 1), palette().color(QPalette::Mid));
    QColor handle = palette().color(QPalette::PlaceholderText);
    handle.setAlphaF(0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(width() / 2.0 - 18, mid - 1.5, 36, 3), 1.5, 1.5);
    p.fillPath(capsule, handle);
}

// Remembers the height and pointer position at the press; each move is measured from these, so
// rounding and clamping do not add up over a drag. Global coordinates are needed because the
// splitter itself moves as the pane changes height.
void InspectorSplitter::mousePressEvent(QMouseEvent *event)
{
    m_start = InspectorHeight::shared().value();
    m_pressY = event->globalPosition().y();
}

void InspectorSplitter::mouseMoveEvent(QMouseEvent *event)
{
    // An empty m_start means no drag is under way; the release handler empties it.
    if (!m_start)
        return;
    InspectorHeight::shared().setValue(dragged(*m_start, event->globalPosition().y() - m_pressY));
}

void InspectorSplitter::mouseReleaseEvent(QMouseEvent *)
{
    m_start.reset();
}

InspectorSheet::InspectorSheet(DBTableModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    setMinimumSize(640, 420);
    resize(860, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    header->addWidget(m_title);
    header->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("Copy"), this);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    // Buttons in a dialog are auto-default otherwise, and Return could then trigger Copy or Close.
    copy->setAutoDefault(false);
    close->setAutoDefault(false);
    header->addWidget(copy);
    header->addWidget(close);
    layout->addLayout(header);
    layout->addWidget(divider(QFrame::HLine, this));
    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    m_image = new QLabel(this);
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setContentsMargins(8, 8, 8, 8);
    body->addWidget(m_image, 1);
    m_text = new DBReadOnlyText(13, true, true, this);
    body->addWidget(m_text, 2);
    layout->addLayout(body, 1);
    // Reads the model at the click, so it copies the value inspected now, even if that changed
    // after the sheet opened.
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(m_model->inspector().text); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_model, &DBTableModel::changed, this, &InspectorSheet::refresh);
    refresh();
}

// Decodes only when the buffer differs from the last one, since refresh() asks again on every
// model change. The test compares buffers, not contents, so it costs the same for large pictures.
// Keeping m_bytes also keeps the old buffer alive, so its address cannot be reused for other bytes
// and mistaken for the same picture. The returned reference shows the new picture after a later
// call with other bytes.
const QImage &InspectorPicture::of(const QByteArray &bytes)
{
    // The model keeps one copy of the bytes per inspection, so sharing them means the same picture.
    if (!m_bytes.isSharedWith(bytes)) {
        m_bytes = bytes;
        m_image = cellPicture(bytes);
    }
    return m_image;
}

void InspectorSheet::refresh()
{
    const auto &in = m_model->inspector();
    m_title->setText(in.title.isEmpty() ? QStringLiteral("Cell") : in.title);
    const QImage &image = m_picture.of(in.image);
    m_image->setVisible(!image.isNull());
    // Fits the picture into a 400 by 400 box with its proportions kept: 800 by 200 becomes 400 by
    // 100, and a 16 by 16 icon is enlarged to fill the box.
    if (!image.isNull())
        m_image->setPixmap(QPixmap::fromImage(image.scaled(400, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_text->setShownText(in.text);
}

DBTableContent::DBTableContent(DBTableModel *model, std::function<void()> onBack, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_onBack(std::move(onBack))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(10, 5, 10, 5);
    bar->setSpacing(8);
    m_back = new QToolButton(this);
    m_back->setText(QStringLiteral("Back"));
    m_back->setIcon(symbolIcon(QStringLiteral("chevron.left")));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setToolTip(QStringLiteral("Back to the table you came from"));
    // Without a callback there is nowhere to go back to, so the button stays hidden.
    m_back->setVisible(bool(m_onBack));
    bar->addWidget(m_back);
    auto *glass = new QLabel(this);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 14, palette().color(QPalette::PlaceholderText)));
    bar->addWidget(glass);
    m_filterField = new QLineEdit(this);
    m_filterField->setPlaceholderText(QStringLiteral("Filter: text, or  column = value  /  price > 10 and name ~ foo"));
    m_filterField->setClearButtonEnabled(true);
    m_filterField->setText(m_model->filter());
    bar->addWidget(m_filterField, 1);
    m_spinner = new QProgressBar(this);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setMaximumWidth(40);
    m_spinner->setMaximumHeight(10);
    m_spinner->setTextVisible(false);
    bar->addWidget(m_spinner);
    m_status = new QLabel(this);
    m_status->setFont(captionFont());
    bar->addWidget(m_status);
    m_exportStatus = new QLabel(this);
    m_exportStatus->setFont(captionFont());
    bar->addWidget(m_exportStatus);
    m_export = symbolButton(QStringLiteral("square.and.arrow.up"),
        QStringLiteral("Export the rows shown (filter + sort applied) as CSV"), this);
    if (m_export->icon().isNull())
        m_export->setText(QStringLiteral("Export"));
    bar->addWidget(m_export);
    m_inspectorToggle = new QCheckBox(QStringLiteral("Inspector"), this);
    m_inspectorToggle->setFont(captionFont());
    m_inspectorToggle->setChecked(true);
    bar->addWidget(m_inspectorToggle);
    m_reload = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reload"), this);
    bar->addWidget(m_reload);
    layout->addLayout(bar);
    layout->addWidget(divider(QFrame::HLine, this));

    m_grid = new DBGridView(m_model, this);
    layout->addWidget(m_grid, 1);
    // A child of the grid but in no layout, so it floats over the cells and placeNotice() has to
    // position it.
    m_notice = new QLabel(m_grid);
    m_notice->setContentsMargins(8, 8, 8, 8);
    m_notice->setAutoFillBackground(true);
    m_notice->setBackgroundRole(QPalette::Base);
    m_notice->setForegroundRole(QPalette::PlaceholderText);
    m_notice->hide();

    m_splitter = new InspectorSplitter(this);
    layout->addWidget(m_splitter);
    m_inspectorPane = new QWidget(this);
    auto *pane = new QVBoxLayout(m_inspectorPane);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    m_inspectorTitle = new QLabel(m_inspectorPane);
    m_inspectorTitle->setFont(captionFont());
    m_inspectorTitle->setForegroundRole(QPalette::PlaceholderText);
    m_inspectorTitle->setContentsMargins(10, 3, 10, 3);
    pane->addWidget(m_inspectorTitle);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    m_inspectorImage = new QLabel(m_inspectorPane);
    m_inspectorImage->setAlignment(Qt::AlignCenter);
    m_inspectorImage->setContentsMargins(6, 6, 6, 6);
    row->addWidget(m_inspectorImage);
    m_inspectorText = new DBReadOnlyText(12, true, false, m_inspectorPane);
    row->addWidget(m_inspectorText, 1);
    pane->addLayout(row, 1);
    layout->addWidget(m_inspectorPane);
    // Needs the pane to exist, and comes before the first refresh(), which scales the picture to
    // the pane's height.
    applyHeight(InspectorHeight::shared().value());

    // Ctrl+F, the find key of the viewer around this view, reaches the filter from anywhere in
    // the table view, and Esc in the filter goes back to the grid (not closing the window).
    m_filterField->setToolTip(QStringLiteral("Filter the rows (Ctrl+F; Esc goes back to the table)"));
    for (QWidget *w : { static_cast<QWidget *>(m_grid), static_cast<QWidget *>(m_filterField),
             static_cast<QWidget *>(m_inspectorText) })
        w->installEventFilter(this);

    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    // textEdited is not sent for setText(), so refresh() can write the model's filter into the
    // field without starting another filter change here.
    connect(m_filterField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_model->setFilter(text);
        m_model->filterChanged();
    });
    // The clear button sets the text without an edit signal.
    connect(m_filterField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The second test keeps this quiet when the model's filter is already empty, as when
        // refresh() clears the field to match it.
        if (text.isEmpty() && !m_model->filter().isEmpty()) {
            m_model->setFilter(text);
            m_model->filterChanged();
        }
    });
    connect(m_export, &QToolButton::clicked, this, &DBTableContent::exportCSV);
    connect(m_reload, &QToolButton::clicked, m_model, &DBTableModel::reload);
    connect(m_inspectorToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_splitter->setVisible(on);
        m_inspectorPane->setVisible(on);
    });
    connect(&InspectorHeight::shared(), &InspectorHeight::changed, this, &DBTableContent::applyHeight);
    connect(m_model, &DBTableModel::changed, this, &DBTableContent::refresh);
    refresh();
}

// The sheet is a child and would be deleted by the QWidget destructor anyway, but only after this
// class's members are gone. Deleting it here means its finished handler, should it run, still
// finds them.
DBTableContent::~DBTableContent()
{
    if (m_sheet)
        delete m_sheet.data();
}

// Handles a key in two steps. Accepting the ShortcutOverride tells Qt to deliver the key as an
// ordinary KeyPress instead of firing a shortcut, and the action waits for that KeyPress so that
// it happens once. Esc counts only in the filter field and without modifiers, the keypad flag
// aside; everything else passes through.
bool DBTableContent::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool find = key->matches(QKeySequence::Find);
    const bool back = watched == m_filterField && key->key() == Qt::Key_Escape
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!find && !back)
        return QWidget::eventFilter(watched, event);
    // Taken before any shortcut of the window sees it: the viewer's own find key and its Esc,
    // which closes the window.
    event->accept();
    if (type == QEvent::ShortcutOverride)
        return true;
    if (find) {
        m_filterField->setFocus(Qt::ShortcutFocusReason);
        m_filterField->selectAll();
    } else {
        m_grid->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// The fraction is cut off: 140.7 gives 140 pixels.
void DBTableContent::applyHeight(double h)
{
    m_inspectorPane->setFixedHeight(int(h));
}

void DBTableContent::refresh()
{
    // setText moves the cursor to the end, so the field is written only when it differs; otherwise
    // typing in the middle of a filter would lose its place.
    if (m_filterField->text() != m_model->filter())
        m_filterField->setText(m_model->filter());
    m_spinner->setVisible(m_model->loading() || m_model->counting());
    m_status->setText(m_model->statusText());
    m_status->setStyleSheet(m_model->error() ? QStringLiteral("color: #d70015;") : QString());
    if (!m_model->error())
        m_status->setForegroundRole(QPalette::PlaceholderText);
    const auto &exp = m_model->exportStatus();
    m_exportStatus->setVisible(exp.has_value());
    if (exp) {
        // The colour depends on the message's opening words, so the model's failure text must keep
        // starting with "Export failed".
        m_exportStatus->setText(*exp);
        m_exportStatus->setStyleSheet(exp->startsWith(u"Export failed") ? QStringLiteral("color: #d70015;")
                                                                       : QStringLiteral("color: #248a3d;"));
    }
    m_export->setEnabled(!m_model->columns().isEmpty() && !m_model->error());
    // No rows while loading or after an error does not mean an empty table, so the notice waits
    // for a finished, successful load.
    const bool empty = !m_model->error() && !m_model->loading() && m_model->rowCount() == 0;
    m_notice->setText(m_model->filter().isEmpty() ? QStringLiteral("No rows") : QStringLiteral("No rows match the filter"));
    m_notice->setVisible(empty);
    placeNotice();
    const auto &in = m_model->inspector();
    m_inspectorTitle->setText(in.title.isEmpty() ? QStringLiteral("Select a cell to see its full value") : in.title);
    const QImage &image = m_picture.of(in.image);
    m_inspectorImage->setVisible(!image.isNull());
    // Leaves 30 pixels of the pane's height for the title and margins, but never goes below 40: a
    // pane of 140 allows 110, and one of 50 allows 40.
    if (!image.isNull())
        m_inspectorImage->setPixmap(QPixmap::fromImage(image.scaled(240, std::max(40, m_inspectorPane->height() - 30),
            Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_inspectorText->setShownText(in.text);
    // The model's flag decides and the sheet follows it. An existing sheet blocks a second one,
    // however often refresh() runs.
    if (m_model->inspectorModal() && !m_sheet) {
        m_sheet = new InspectorSheet(m_model, this);
        connect(m_sheet, &QDialog::finished, this, [this] {
            // Clears the flag when the user closes the sheet; left set, it would make a later
            // refresh() open the sheet again.
            m_model->setInspectorModal(false);
            if (m_sheet)
                m_sheet->deleteLater();
        });
        m_sheet->open();
    } else if (!m_model->inspectorModal() && m_sheet && m_sheet->isVisible()) {
        m_sheet->reject();
    }
}

// Sizes the label to its current text first, since centring uses that size: in a 400 by 300 grid,
// a 100 by 30 notice goes to (149, 134). Raising it keeps it above the grid's viewport, which is a
// sibling.
void DBTableContent::placeNotice()
{
    m_notice->adjustSize();
    const QRect area = m_grid->rect();
    m_notice->move(area.center() - QPoint(m_notice->width() / 2, m_notice->height() / 2));
    m_notice->raise();
}

void DBTableContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeNotice();
}

QString DBTableContent::suggestedExportName() const
{
    QString name = m_model->source().isQuery ? QStringLiteral("Query") : m_model->source().text;
    // A slash would be read as a folder separator, so a table named a/b suggests a-b.csv.
    return name.replace(u'/', u'-') + QStringLiteral(".csv");
}

void DBTableContent::exportCSV()
{
    QString chosen;
    // A set askExportFile replaces the file dialog, and receives the same suggested name.
    if (askExportFile) {
        chosen = askExportFile(suggestedExportName());
    } else {
        chosen = QFileDialog::getSaveFileName(this,
            QStringLiteral("Exports all rows that match the current filter, in the current sort order"),
            suggestedExportName(), QStringLiteral("CSV (*.csv)"));
    }
    // An empty name means the choice was cancelled, and nothing is exported. encodeName turns the
    // name into the bytes the file system expects.
    if (!chosen.isEmpty())
        m_model->exportCSV(QFile::encodeName(chosen));
}

} // namespace vostrel
