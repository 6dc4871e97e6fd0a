/*
 * Turns a dump into a browsable table in two stages. A pool thread runs the conversion, and its
 * progress and result are posted as queued calls to the main thread, where the model's fields are
 * written and changed() is emitted. The view answers that signal by reading the model's state: it
 * refreshes the progress page while the import runs, and replaces it once, for good, with a
 * failure page or the browser. Model and worker share the cancel control, so cancelling needs no
 * other link between them.
 */
#include "ui/database/DumpTableView.h"

#include "ui/database/DBBrowserView.h"
#include "engine/database/DumpImport.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"
#include "ui/transfer/TransferViews.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vostrel {

// Starts the conversion at once. The model's fields are touched only in the queued closures, so
// they need no lock; code added to the worker body must not read or write them directly.
DumpImportModel::DumpImportModel(const QUrl &source, DumpKind kind, QObject *parent) : QObject(parent)
{
    // The worker holds the model only weakly: a model released by its view is never written to.
    QPointer<DumpImportModel> self(this);
    // A shared copy, so the worker can still poll the control after the model and its own pointer
    // to it are gone.
    std::shared_ptr<ImportControl> ctl = m_ctl;
    auto onMain = [](std::function<void()> f) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
    };
    (void)QtConcurrent::run(&platform::workPool(), [self, ctl, source, kind, onMain] {
        auto progress = [self, onMain](double fraction, const QString &text) {
            onMain([self, fraction, text] {
                // A report that is delivered after the end is dropped, so it cannot overwrite the
                // final state.
                if (!self || self->m_state != State::running)
                    return;
                self->m_progress = fraction;
                self->m_info = text;
                Q_EMIT self->changed();
            });
        };
        QUrl url;
        QString notice;
        QString failure;
        bool ok = false;
        try {
            // Both calls sit in one try block: if reportText throws after a successful conversion,
            // ok is still false and the import counts as failed. Cancelling also arrives as an
            // exception, so a cancelled import ends in the failed state with its own text.
            url = DumpImport::convert(source, kind, *ctl, std::nullopt, progress);
            notice = DumpImport::reportText(url);
            ok = true;
        } catch (const ImportCancelled &) {
            failure = ImportCancelled::description();
        } catch (const ImportError &e) {
            failure = e.message;
        } catch (const std::exception &e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        onMain([self, ok, url, notice, failure] {
            if (!self)
                return;
            // All four fields are set before the signal, because the view reads them from inside
            // changed(). On failure the notice is empty, and on success the message is.
            self->m_state = ok ? State::done : State::failed;
            self->m_url = url;
            self->m_notice = notice;
            self->m_message = failure;
            Q_EMIT self->changed();
        });
    });
}

// The model starts working before the labels exist. That is harmless to the order of events: its
// reports are queued, so none is delivered until this constructor has connected changed() and
// returned to the event loop.
DumpTableView::DumpTableView(const QUrl &url, DumpKind kind, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_model(new DumpImportModel(url, kind, this)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_page = new QWidget(this);
    auto *column = new QVBoxLayout(m_page);
    column->setSpacing(12);
    column->addStretch(1);
    m_title = new QLabel(kind == DumpKind::mysql ? QStringLiteral("Reading the SQL dump into tables…")
                                                 : QStringLiteral("Reading the CSV into a table…"),
                         m_page);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_bar = new ThickProgressBar(0.0, 24, true, m_page);
    m_bar->setFixedWidth(380);
    m_info = new QLabel(m_model->info(), m_page);
    QFont caption = m_info->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_info->setFont(caption);
    m_info->setForegroundRole(QPalette::PlaceholderText);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_page);
    // Cancel only raises the request. The page stays until the worker's result comes back through
    // changed(), so the button is never deleted inside its own click.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model->ctl()->cancel(); });
    for (QWidget *w : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_bar), static_cast<QWidget *>(m_info),
                       static_cast<QWidget *>(m_cancel)})
        column->addWidget(w, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_layout->addWidget(m_page);
    connect(m_model, &DumpImportModel::changed, this, &DumpTableView::update);
    // Shows the model's starting values without waiting for a first report.
    update();
}

DumpTableView::~DumpTableView()
{
    // A conversion nobody will look at stops at its next chunk.
    m_model->ctl()->cancel();
}

void DumpTableView::update()
{
    // Once an end page is up, m_bar and m_info are null, so a further changed() must not reach the
    // switch.
    if (m_shownEnd)
        return;
    switch (m_model->state()) {
    case DumpImportModel::State::running:
        m_bar->setValue(m_model->progress());
        m_info->setText(m_model->info());
        break;
    case DumpImportModel::State::failed:
        showFailure(m_model->message());
        break;
    case DumpImportModel::State::done:
        showBrowser();
        break;
    }
}

// Deleting the page deletes its child widgets too, hence the cleared pointers; the accessors then
// return null instead of dangling. m_title is set again for the new headline.
void DumpTableView::showFailure(const QString &message)
{
    m_shownEnd = true;
    delete m_page;
    m_bar = nullptr;
    m_info = nullptr;
    m_cancel = nullptr;
    m_title = nullptr;
    m_page = new QWidget(this);
    auto *column = new QVBoxLayout(m_page);
    column->setSpacing(8);
    column->addStretch(1);
    auto *symbol = new QLabel(m_page);
    symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    m_title = new QLabel(QStringLiteral("Cannot show this file as a table"), m_page);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_message = new QLabel(message, m_page);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    m_message->setWordWrap(true);
    auto *hint = new QLabel(QStringLiteral("Use the Text or Hex view instead."), m_page);
    QFont caption = hint->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint->setFont(caption);
    hint->setForegroundRole(QPalette::PlaceholderText);
    for (QWidget *w : {static_cast<QWidget *>(symbol), static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_message),
                       static_cast<QWidget *>(hint)})
        column->addWidget(w, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_layout->addWidget(m_page);
}

// Swaps the progress page for the browser in the same way, but leaves m_title null, as this page
// has no headline.
void DumpTableView::showBrowser()
{
    m_shownEnd = true;
    delete m_page;
    m_bar = nullptr;
    m_info = nullptr;
    m_cancel = nullptr;
    m_title = nullptr;
    m_page = new QWidget(this);
    auto *column = new QVBoxLayout(m_page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_model->notice().isEmpty()) {
        // Skipped statements or records are never silent: the table may be incomplete.
        m_notice = new QLabel(m_model->notice(), m_page);
        m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_notice->setWordWrap(true);
        m_notice->setContentsMargins(8, 4, 8, 4);
        column->addWidget(m_notice);
    }
    // The browser opens the converted file, not the source the view was given. Its stretch of 1
    // gives it the height the notice does not use.
    m_browser = makeDatabaseBrowser(platform::nativePath(m_model->url()), m_page);
    column->addWidget(m_browser, 1);
    m_layout->addWidget(m_page);
}

QWidget *makeDumpTableView(const QUrl &url, DumpKind kind, QWidget *parent)
{
    return new DumpTableView(url, kind, parent);
}

} // namespace vostrel
