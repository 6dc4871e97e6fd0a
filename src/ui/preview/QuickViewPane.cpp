/*
 * Shows the item under the cursor in one of two stacked views and keeps late results from
 * replacing newer ones. The pane sets its title and hands the item to the host, which ignores a
 * repeated id, raises m_token and picks a way: a page from CodePageSource for code, decoding for
 * pictures, the preview widget for other local items, or a fetch first when the item is remote.
 * Fetching and decoding are coroutines that carry the token they started with and give up after
 * the wait if the host is gone or the token has moved on.
 */
#include "ui/preview/QuickViewPane.h"

#include "engine/render/PreviewSource.h"
#include "engine/render/PreviewType.h"
#include "ui/common/SymbolIcon.h"
#include "engine/files/Fmt.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

// Remote files larger than this are not fetched for the quick view.
constexpr qint64 kRemoteQuickViewLimit = 99'999'999;

} // namespace

// --- QuickViewHost ---

QuickViewHost::QuickViewHost(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_ql = new PreviewWidget(this);
    m_image = new ImageView(this);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_ql);
    m_stack->addWidget(m_image);
    m_stack->setCurrentWidget(m_ql);
}

bool QuickViewHost::showsImage() const
{
    return m_stack->currentWidget() == m_image;
}

void QuickViewHost::reset()
{
    // The new token makes a fetch or decode still under way stale, so it cannot fill the view
    // after it was emptied.
    m_lastID.reset();
    ++m_token;
    clearImage();
    m_ql->clear();
}

void QuickViewHost::clearImage()
{
    m_image->clear();
    m_stack->setCurrentWidget(m_ql);
}

bool QuickViewHost::isImage(const QUrl &url)
{
    // Goes by the extension of the last path component alone, without opening the file; an
    // extension with no known type counts as no picture.
    const QString ext = FileItem::split(platform::displayPath(platform::lastComponent(url))).second;
    const auto type = typeForExtension(ext);
    return type && conformsTo(*type, TypeClass::image) && !conformsTo(*type, TypeClass::svg)
        && !conformsTo(*type, TypeClass::pdf);
}

void QuickViewHost::setItem(const std::optional<FileItem> &item)
{
    // No item is an id of its own here: a second empty call returns early, and so does the first
    // one on a new host, whose m_lastID is still empty.
    const std::optional<QString> id = item ? std::optional(item->id()) : std::nullopt;
    if (id == m_lastID)
        return;
    m_lastID = id;
    const quint64 token = ++m_token;

    if (!item || item->isParentUp()) {
        clearImage();
        m_ql->clear();
        return;
    }
    const CodePageSource &code = CodePageSource::shared();
    if (item->url().isLocalFile()) {
        // When there is no page for a code file, control falls through to showLocal as for other
        // local files.
        if (!item->isDirectory() && code.isCode(item->url(), item->fileName(), item->ext())) {
            if (auto page = code.htmlURL(item->url(), item->fileName(), item->ext())) {
                clearImage();
                m_ql->preview(*page);
                return;
            }
        }
        showLocal(item->url(), !item->isDirectory() && isImage(item->url()));
        return;
    }
    // Blank while a remote file is fetched; folders and very large files are not fetched.
    clearImage();
    m_ql->clear();
    // The limit itself still passes: 99,999,999 bytes are fetched, 100,000,000 are not.
    if (item->isDirectory() || item->size() > kRemoteQuickViewLimit)
        return;
    fetchAndShow(*item, token);
}

// The item is taken by value because the coroutine outlives the call, and the caller's reference
// may be gone when it resumes.
QCoro::Task<void> QuickViewHost::fetchAndShow(FileItem item, quint64 token)
{
    QPointer<QuickViewHost> self(this);
    try {
        co_await RemoteFetcher::shared().ensure(item, false, true);
    } catch (const VFSError &error) {
        // A failure is reported only while its item is still the current one. The test of self
        // comes first, since m_token may not be read once the host is destroyed.
        if (self && token == m_token)
            Q_EMIT toastRequested(error.message);
        co_return;
    }
    if (!self || token != m_token)
        co_return;
    const QUrl local = RemoteFetcher::shared().localURL(item);
    const CodePageSource &code = CodePageSource::shared();
    if (code.isCode(local, item.fileName(), item.ext())) {
        if (auto page = code.htmlURL(local, item.fileName(), item.ext())) {
            clearImage();
            m_ql->preview(*page);
            co_return;
        }
    }
    showLocal(local, isImage(local));
}

void QuickViewHost::showLocal(const QUrl &url, bool isImage)
{
    if (isImage) {
        // Decoding runs under the token of the current item, so the next setItem with another id,
        // or a reset, discards it.
        showImage(url, m_token);
        return;
    }
    clearImage();
    m_ql->preview(url);
}

// Until decoding ends the earlier content stays on screen. A picture that cannot be decoded, or
// has no width, goes to the preview widget instead.
QCoro::Task<void> QuickViewHost::showImage(QUrl url, quint64 token)
{
    QPointer<QuickViewHost> self(this);
    const QByteArray path = platform::nativePath(url);
    const QSize bound = imageBound(this);
    // Named future: see PreviewController::probe.
    auto decoding = QtConcurrent::run(&platform::workPool(), [path, bound] { return decodeImage(path, bound); });
    const auto decoded = co_await decoding;
    if (!self || token != m_token)
        co_return;
    if (decoded && decoded->pixelSize.width() > 0) {
        // One point per pixel, whatever resolution the file claims.
        m_image->setImage(decoded->image, QSizeF(decoded->pixelSize));
        // The preview widget keeps old content until new content is ready, so without this it
        // would briefly show a former file when it comes back to the front.
        m_ql->clear();
        m_stack->setCurrentWidget(m_image);
    } else {
        clearImage();
        m_ql->preview(url);
    }
}

// --- QuickViewPane ---

QuickViewPane::QuickViewPane(QWidget *parent)
    : QWidget(parent)
{
    m_header = new QWidget(this);
    // Without this the Window colour given in setColors would not be painted behind the title.
    m_header->setAutoFillBackground(true);
    QFont font = m_header->font();
    font.setPointSizeF(11);
    font.setWeight(QFont::DemiBold);
    m_header->setFont(font);

    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(8, 4, 8, 4);
    m_eye = new QLabel(m_header);
    m_eye->setPixmap(
        symbolPixmap(QStringLiteral("eye"), 14, m_header->palette().color(QPalette::WindowText), devicePixelRatioF()));
    m_title = new QLabel(m_header);
    // File names are shown literally, even when they contain something that looks like markup.
    m_title->setTextFormat(Qt::PlainText);
    m_close = new QToolButton(m_header);
    m_close->setText(QStringLiteral("✕"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_eye, 0, Qt::AlignVCenter);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_close, 0, Qt::AlignVCenter);

    m_host = new QuickViewHost(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_host, 1);

    connect(m_close, &QToolButton::clicked, this, &QuickViewPane::closeRequested);
    connect(m_host, &QuickViewHost::toastRequested, this, &QuickViewPane::toastRequested);
    setItem(std::nullopt);
}

void QuickViewPane::setItem(const std::optional<FileItem> &item)
{
    m_title->setText(item ? singleLine(item->fileName()) : QStringLiteral("Quick View"));
    m_host->setItem(item);
}

void QuickViewPane::setColors(const QColor &background, const QColor &text)
{
    QPalette palette = m_header->palette();
    palette.setColor(QPalette::Window, background);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::ButtonText, QPalette::Text })
        palette.setColor(role, text);
    m_header->setPalette(palette);
    // The symbol's colour is fixed in its pixmap, so a palette change does not reach it and it has
    // to be drawn again.
    m_eye->setPixmap(symbolPixmap(QStringLiteral("eye"), 14, text, devicePixelRatioF()));
}

void QuickViewPane::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window is not the pane turned off.
    if (!event->spontaneous())
        m_host->reset();
}

QString QuickViewPane::title() const
{
    return m_title->text();
}

} // namespace vostrel
