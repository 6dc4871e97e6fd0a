#include "ui/preview/PreviewWidget.h"
#include "platform/WorkPool.h"
#include "engine/render/CodePreview.h"

#include "ui/preview/PreviewMovieView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

constexpr int kPageMargin = 8;
constexpr int kPageGap = 8;
// Rendered pages kept around the visible ones.
constexpr int kKeptPages = 12;

QLabel *plainLabel(QWidget *parent)
{
    // Names are the user's data: never read them as markup.
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

QSize imageBound(const QWidget *widget)
{
    QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(4096, 4096);
    return (QSizeF(screen->availableGeometry().size()) * screen->devicePixelRatio()).toSize();
}

// --- ImageView ---

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void ImageView::setImage(const QImage &image, const QSizeF &size)
{
    m_image = image;
    m_size = size;
    update();
}

void ImageView::clear()
{
    setImage(QImage(), QSizeF());
}

QRectF ImageView::imageRect() const
{
    if (m_image.isNull() || m_size.isEmpty())
        return {};
    const double s = std::min({ 1.0, width() / m_size.width(), height() / m_size.height() });
    const QSizeF drawn = m_size * s;
    return QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), m_image);
}

// --- PdfView ---

PdfView::PdfView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void PdfView::setPages(std::shared_ptr<PdfPages> pages)
{
    m_pages = std::move(pages);
    m_rendered.clear();
    m_pending.clear();
    m_width = 0;
    verticalScrollBar()->setValue(0);
    relayout();
    viewport()->update();
}

int PdfView::pageCount() const
{
    return m_pages ? int(m_pages->sizes().size()) : 0;
}

std::optional<PdfView::Position> PdfView::position() const
{
    if (!m_pages || m_layout.isEmpty())
        return std::nullopt;
    const double top = verticalScrollBar()->value();
    int page = 0;
    for (int i = 0; i < m_layout.size(); ++i) {
        if (m_layout[i].top() <= top)
            page = i;
    }
    const QRectF rect = m_layout[page];
    const QSizeF size = m_pages->sizes().value(page);
    const double pointsPerPixel = rect.width() > 0 && size.width() > 0 ? size.width() / rect.width() : 1.0;
    return Position { page, qMax(0.0, top - rect.top()) * pointsPerPixel };
}

void PdfView::relayout()
{
    m_layout.clear();
    const int width = qMax(1, viewport()->width() - 2 * kPageMargin);
    if (width != m_width) {
        m_rendered.clear();
        m_width = width;
    }
    double y = kPageMargin;
    if (m_pages) {
        for (const QSizeF &size : m_pages->sizes()) {
            const double h = size.width() > 0 ? width * size.height() / size.width() : width;
            m_layout.append(QRectF(kPageMargin, y, width, h));
            y += h + kPageGap;
        }
    }
    const int total = int(y);
    verticalScrollBar()->setRange(0, qMax(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
}

void PdfView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void PdfView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Mid));
    const int top = verticalScrollBar()->value();
    const QRectF visible(0, top, viewport()->width(), viewport()->height());
    int first = -1, last = -1;
    for (int i = 0; i < m_layout.size(); ++i) {
        const QRectF page = m_layout[i];
        if (!page.intersects(visible))
            continue;
        first = first < 0 ? i : first;
        last = i;
        const QRectF target = page.translated(0, -top);
        painter.fillRect(target, Qt::white);
        const auto found = m_rendered.constFind(i);
        if (found != m_rendered.constEnd())
            painter.drawImage(target, *found);
        else if (!m_pending.contains(i))
            renderPage(i, m_width);
    }
    // Forget pages far from sight so a long document does not pile up images.
    if (m_rendered.size() > kKeptPages && first >= 0) {
        for (auto it = m_rendered.begin(); it != m_rendered.end();) {
            if (it.key() < first - kKeptPages / 2 || it.key() > last + kKeptPages / 2)
                it = m_rendered.erase(it);
            else
                ++it;
        }
    }
}

QCoro::Task<void> PdfView::renderPage(int page, int width)
{
    m_pending.insert(page);
    const auto pages = m_pages;
    const QSizeF size = pages->sizes().value(page);
    const double scale = size.width() > 0 ? width * devicePixelRatioF() / size.width() : 1.0;
    QPointer<PdfView> self(this);
    // Named future: see PreviewController::probe.
    auto rendering
        = QtConcurrent::run(&platform::workPool(), [pages, page, scale] { return pages->render(page, scale); });
    QImage image = co_await rendering;
    if (!self || self->m_pages != pages)
        co_return;
    m_pending.remove(page);
    if (width != m_width || image.isNull())
        co_return;
    m_rendered.insert(page, image);
    viewport()->update();
}

// --- SafeHtmlView ---

namespace {

// A document that loads no resource at all. Stylesheets and images could name remote hosts,
// FIFOs or devices, and a plain document falls back to opening any local path it is given.
class ResourcelessDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

} // namespace

SafeHtmlView::SafeHtmlView(QWidget *parent)
    : QTextBrowser(parent)
{
    setDocument(new ResourcelessDocument(this));
    // Highlighted code pages colour their tokens through CSS variables, which rich text ignores.
    document()->setDefaultStyleSheet(CodePreview::pageStyleSheet(CodePreview::isDark(palette())));
    setFocusPolicy(Qt::NoFocus);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

// --- PreviewWidget ---

PreviewWidget::PreviewWidget(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_stack = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    m_blank = new QWidget(m_stack);
    m_image = new ImageView(m_stack);
    m_pdf = new PdfView(m_stack);
    m_text = new QPlainTextEdit(m_stack);
    m_text->setReadOnly(true);
    m_text->setFocusPolicy(Qt::NoFocus);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_html = new SafeHtmlView(m_stack);

    m_cardView = new QWidget(m_stack);
    auto *cardLayout = new QVBoxLayout(m_cardView);
    cardLayout->addStretch(1);
    m_cardIcon = new QLabel(m_cardView);
    m_cardIcon->setAlignment(Qt::AlignHCenter);
    cardLayout->addWidget(m_cardIcon);
    m_cardName = plainLabel(m_cardView);
    QFont bold = m_cardName->font();
    bold.setBold(true);
    m_cardName->setFont(bold);
    cardLayout->addWidget(m_cardName);
    for (QLabel **label : { &m_cardKind, &m_cardSize, &m_cardDate, &m_cardDetail }) {
        *label = plainLabel(m_cardView);
        cardLayout->addWidget(*label);
    }
    cardLayout->addStretch(1);

    for (QWidget *w : std::initializer_list<QWidget *> { m_blank, m_image, m_pdf, m_text, m_html, m_cardView })
        m_stack->addWidget(w);
    m_stack->setCurrentWidget(m_blank);
}

void PreviewWidget::preview(const QUrl &url)
{
    // The load under way will show the file as it is now.
    if (m_loading && url == m_url)
        return;
    // A movie stops as soon as the preview moves on; it stays on screen until the next is ready.
    if (m_movie)
        m_movie->pause();
    m_url = url;
    m_loading = true;
    load(url, ++m_token);
}

void PreviewWidget::clear()
{
    ++m_token;
    m_url = QUrl();
    m_loading = false;
    display(PreviewContent {});
}

QString PreviewWidget::text() const
{
    switch (m_mode) {
    case Mode::text:
        return m_text->toPlainText();
    case Mode::html:
        return m_html->toPlainText();
    default:
        return {};
    }
}

QCoro::Task<void> PreviewWidget::load(QUrl url, quint64 token)
{
    const QSize bound = imageBound(this);
    QPointer<PreviewWidget> self(this);
    // Named future: see PreviewController::probe.
    auto loading = QtConcurrent::run(&platform::workPool(), [url, bound] { return loadPreview(url, bound); });
    const PreviewContent content = co_await loading;
    if (!self || token != m_token)
        co_return;
    if (content.kind == PreviewContent::Kind::movie) {
        // Shown once the player has read it; until then the previous content stays.
        m_movieCard = content.card;
        movieView()->load(content.movie, url);
        co_return;
    }
    m_loading = false;
    display(content);
    Q_EMIT shown();
}

void PreviewWidget::movieReady()
{
    if (!m_loading)
        return;
    releaseContent();
    m_loading = false;
    m_mode = Mode::movie;
    m_card = m_movieCard;
    m_stack->setCurrentWidget(m_movie);
    Q_EMIT shown();
}

void PreviewWidget::movieFailed()
{
    if (!m_loading)
        return;
    m_loading = false;
    PreviewContent content;
    content.kind = PreviewContent::Kind::card;
    content.card = m_movieCard;
    display(content);
    Q_EMIT shown();
}

MovieView *PreviewWidget::movieView()
{
    // Made on first use: the player and its video surface are not worth having for a preview
    // that never shows a movie.
    if (!m_movie) {
        m_movie = new MovieView(m_stack);
        m_stack->addWidget(m_movie);
        connect(m_movie, &MovieView::ready, this, &PreviewWidget::movieReady);
        connect(m_movie, &MovieView::failed, this, &PreviewWidget::movieFailed);
    }
    return m_movie;
}

void PreviewWidget::hideEvent(QHideEvent *event)
{
    if (m_movie)
        m_movie->pause();
    QWidget::hideEvent(event);
}

void PreviewWidget::releaseContent()
{
    // Release what the last file held (decoded pages, a large text, an open movie) before
    // showing the next.
    m_image->clear();
    m_pdf->setPages(nullptr);
    m_text->clear();
    m_html->clear();
    m_card = PreviewCard {};
}

void PreviewWidget::display(const PreviewContent &content)
{
    releaseContent();
    if (m_movie)
        m_movie->unload();

    switch (content.kind) {
    case PreviewContent::Kind::blank:
        m_mode = Mode::blank;
        m_stack->setCurrentWidget(m_blank);
        break;
    case PreviewContent::Kind::image:
        m_mode = Mode::image;
        m_image->setImage(content.image, content.imageSize);
        m_stack->setCurrentWidget(m_image);
        break;
    case PreviewContent::Kind::pdf:
        m_mode = Mode::pdf;
        m_pdf->setPages(content.pdf);
        m_stack->setCurrentWidget(m_pdf);
        break;
    case PreviewContent::Kind::text:
        m_mode = Mode::text;
        m_text->setPlainText(content.text);
        m_stack->setCurrentWidget(m_text);
        break;
    case PreviewContent::Kind::html:
        m_mode = Mode::html;
        m_html->setHtml(content.text);
        m_stack->setCurrentWidget(m_html);
        break;
    case PreviewContent::Kind::card:
        m_mode = Mode::card;
        showCard(content.card);
        break;
    case PreviewContent::Kind::movie:
        // Movies come through the player (see load); a movie handed here has nothing to show.
        m_mode = Mode::card;
        showCard(content.card);
        break;
    }
}

void PreviewWidget::showCard(const PreviewCard &card)
{
    m_card = card;
    const QStyle::StandardPixmap fallback = card.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon;
    QIcon icon;
    for (const QString &name : card.iconNames)
        if (icon.isNull())
            icon = QIcon::fromTheme(name);
    if (icon.isNull())
        icon = style()->standardIcon(fallback);
    m_cardIcon->setPixmap(icon.pixmap(64, 64));
    m_cardName->setText(card.name);
    m_cardKind->setText(card.kind);
    m_cardSize->setText(card.size);
    m_cardDate->setText(card.date);
    m_cardDetail->setText(card.detail);
    for (QLabel *label : { m_cardKind, m_cardSize, m_cardDate, m_cardDetail })
        label->setVisible(!label->text().isEmpty());
    m_stack->setCurrentWidget(m_cardView);
}

} // namespace vostrel
