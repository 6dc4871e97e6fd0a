#pragma once

// The preview of one local file, shared by the preview panel and the quick view pane: images
// and drawings, PDF pages, text and code, HTML pages (no scripts, nothing loaded), movies
// (held on their first frame until asked to play), and for everything else a card with the icon, name, kind, size and date. Content is loaded off the
// main thread; the previous content stays until the new one is ready.

#include "ui/preview/PreviewLoader.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QHideEvent;
class QPlainTextEdit;
class QStackedWidget;

namespace vostrel {

class MovieView;

// Draws an image at a given size in points, shrunk (never enlarged) to fit, centred.
class ImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);
    void setImage(const QImage &image, const QSizeF &size);
    void clear();
    bool hasImage() const { return !m_image.isNull(); }
    // Where the image is drawn inside the view.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    QSizeF m_size;
};

// The pages of a PDF one under the other, as wide as the view; pages are drawn in the
// background as they scroll into sight.
class PdfView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit PdfView(QWidget *parent = nullptr);
    void setPages(std::shared_ptr<PdfPages> pages);
    int pageCount() const;
    // Where the view stands: the page at the top edge of the viewport and how far down that
    // page the edge lies, in points from the page's top. Nothing without pages.
    struct Position
    {
        int page = 0;
        double y = 0;
    };
    std::optional<Position> position() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    QCoro::Task<void> renderPage(int page, int width);

    std::shared_ptr<PdfPages> m_pages;
    QList<QRectF> m_layout;
    QHash<int, QImage> m_rendered;
    QSet<int> m_pending;
    int m_width = 0; // the page width the layout and the rendered pages were made for
};

// Shows an HTML page as rich text without running scripts, following links or loading any
// resource (remote or local): the page is shown by its own text alone.
class SafeHtmlView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit SafeHtmlView(QWidget *parent = nullptr);
};

class PreviewWidget : public QWidget
{
    Q_OBJECT
public:
    enum class Mode { blank, image, pdf, text, html, card, movie };

    explicit PreviewWidget(QWidget *parent = nullptr);

    // Previews a local file or folder; the previous content stays until the new one is ready.
    void preview(const QUrl &url);
    // Shows nothing, at once.
    void clear();

    Mode mode() const { return m_mode; }
    QUrl url() const { return m_url; }
    bool isLoading() const { return m_loading; }
    const PreviewCard &card() const { return m_card; }
    QString text() const;
    ImageView *imageView() const { return m_image; }
    SafeHtmlView *htmlView() const { return m_html; }
    PdfView *pdfView() const { return m_pdf; }
    // The movie player, made when first asked for.
    MovieView *movieView();

Q_SIGNALS:
    // The content of the latest request is on screen.
    void shown();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<void> load(QUrl url, quint64 token);
    void display(const PreviewContent &content);
    void showCard(const PreviewCard &card);
    void releaseContent();
    void movieReady();
    void movieFailed();

    QStackedWidget *m_stack;
    QWidget *m_blank;
    ImageView *m_image;
    PdfView *m_pdf;
    QPlainTextEdit *m_text;
    SafeHtmlView *m_html;
    MovieView *m_movie = nullptr;
    QWidget *m_cardView;
    QLabel *m_cardIcon, *m_cardName, *m_cardKind, *m_cardSize, *m_cardDate, *m_cardDetail;

    Mode m_mode = Mode::blank;
    QUrl m_url;
    PreviewCard m_card;
    PreviewCard m_movieCard; // shown instead when the movie being loaded cannot be played
    quint64 m_token = 0;
    bool m_loading = false;
};

// The largest image worth decoding for a widget: its screen's available area in pixels.
QSize imageBound(const QWidget *widget);

} // namespace vostrel
