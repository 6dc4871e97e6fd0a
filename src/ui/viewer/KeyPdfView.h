#pragma once

// The PDF pages of the viewer's preview mode, moved through with the keyboard: arrows by a
// line, Page Up/Down and Space by a screen less a little overlap, Home and End to the first
// and the last page. Keys with Shift, Control, Alt or Meta (other than Shift+Space) go to the
// scroll area's own handling.

#include "ui/preview/PreviewWidget.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

namespace vostrel {

class KeyPdfView : public PdfView
{
    Q_OBJECT
public:
    static constexpr int kLineStep = 50;
    static constexpr int kPageOverlap = 40;

    explicit KeyPdfView(QWidget *parent = nullptr);

    // Opens the local PDF off the main thread and shows it; a file that is no readable PDF
    // leaves the view empty. documentLoaded() follows either way.
    void open(const QUrl &url);
    bool hasDocument() const { return pageCount() > 0; }

Q_SIGNALS:
    void documentLoaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<void> load(QUrl url);
    int visibleHeight() const;
    void scrollBy(int amount);
};

} // namespace vostrel
