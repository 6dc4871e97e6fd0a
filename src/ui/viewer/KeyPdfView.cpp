/*
 * Opens PDFs on a worker pool and turns key presses into scroll bar movement. open() starts the
 * coroutine load(), which hands the pages to the base view and then emits documentLoaded(), while
 * line and page keys go through scrollBy().
 */
#include "ui/viewer/KeyPdfView.h"

#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace vostrel {

KeyPdfView::KeyPdfView(QWidget *parent)
    : PdfView(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void KeyPdfView::open(const QUrl &url)
{
    load(url);
}

QCoro::Task<void> KeyPdfView::load(QUrl url)
{
    // The view may be destroyed while the worker still reads the file, so after the wait this
    // guard is tested before any member is touched. The worker itself captures only the path.
    QPointer<KeyPdfView> self(this);
    const QByteArray path = platform::nativePath(url);
    auto opening = QtConcurrent::run(&platform::workPool(), [path]() -> std::shared_ptr<PdfPages> {
        auto pdf = openPDF(path);
        return pdf ? std::make_shared<PdfPages>(std::move(*pdf)) : nullptr;
    });
    std::shared_ptr<PdfPages> pages = co_await opening;
    if (!self)
        co_return;
    if (pages)
        setPages(std::move(pages));
    Q_EMIT documentLoaded();
}

int KeyPdfView::visibleHeight() const
{
    return viewport()->height();
}

void KeyPdfView::scrollBy(int amount)
{
    QScrollBar *bar = verticalScrollBar();
    // Stops at both ends: from 30, a step of -50 gives 0. The inner qMax keeps the upper bound
    // from falling below the lower one, which std::clamp requires.
    bar->setValue(std::clamp(bar->value() + amount, 0, qMax(bar->maximum(), 0)));
}

void KeyPdfView::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag that arrows and paging keys may carry does not count as a modifier.
    const Qt::KeyboardModifiers mods = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int page = visibleHeight() - kPageOverlap;
    const int key = event->key();
    // Tested before the general modifier check, which would otherwise pass Shift+Space to the base
    // class.
    if (key == Qt::Key_Space && (mods & Qt::ShiftModifier)) {
        scrollBy(-page);
        return;
    }
    if (mods) {
        PdfView::keyPressEvent(event);
        return;
    }
    switch (key) {
    case Qt::Key_Home:
        // Without a document the key is still taken, but nothing moves.
        if (hasDocument())
            verticalScrollBar()->setValue(0);
        return;
    case Qt::Key_End:
        // The last page's bottom edge at the top of the view, as far as the document goes.
        if (hasDocument())
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    case Qt::Key_PageUp:
        scrollBy(-page);
        return;
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        scrollBy(page);
        return;
    case Qt::Key_Down:
        scrollBy(kLineStep);
        return;
    case Qt::Key_Up:
        scrollBy(-kLineStep);
        return;
    default:
        PdfView::keyPressEvent(event);
    }
}

} // namespace vostrel
