#pragma once

// The quick view pane: previews, inside the main window, the file under the left pane's cursor
// and follows the cursor. Pictures are drawn by an image view at one point per pixel, never
// enlarged; everything else goes to the preview widget; files of remote panes are fetched into
// the remote cache first.

#include "ui/preview/PreviewWidget.h"
#include "engine/files/FileItem.h"

#include <QColor>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QStackedLayout;
class QToolButton;

namespace vostrel {

class QuickViewHost : public QWidget
{
    Q_OBJECT
public:
    explicit QuickViewHost(QWidget *parent = nullptr);

    // Takes up the item under the cursor; nothing happens while it keeps the same id.
    void setItem(const std::optional<FileItem> &item);
    // Shows a local file in the image view when it is a picture that loads, else in the preview.
    void showLocal(const QUrl &url, bool isImage);
    // Whether a local file is drawn by the image view: a picture type that is neither a drawing
    // nor a PDF.
    static bool isImage(const QUrl &url);

    ImageView *image() const { return m_image; }
    PreviewWidget *ql() const { return m_ql; }
    // Whether the image view is the one shown.
    bool showsImage() const;
    // Shows nothing and forgets the last item, so that the next one is taken up whatever it is.
    void reset();

Q_SIGNALS:
    void toastRequested(const QString &text);

private:
    void clearImage();
    QCoro::Task<void> fetchAndShow(FileItem item, quint64 token);
    QCoro::Task<void> showImage(QUrl url, quint64 token);

    PreviewWidget *m_ql;
    ImageView *m_image;
    QStackedLayout *m_stack;
    std::optional<QString> m_lastID;
    quint64 m_token = 0;
};

class QuickViewPane : public QWidget
{
    Q_OBJECT
public:
    explicit QuickViewPane(QWidget *parent = nullptr);

    // The cursor item of the previewed pane, or nothing when it has none.
    void setItem(const std::optional<FileItem> &item);
    // The header's background and text colours (the theme's inactive path-bar colours).
    void setColors(const QColor &background, const QColor &text);

    QString title() const;
    QuickViewHost *host() const { return m_host; }
    QToolButton *closeButton() const { return m_close; }

protected:
    // The pane turned off: turned on again, it takes up the cursor item afresh.
    void hideEvent(QHideEvent *event) override;

Q_SIGNALS:
    // The "✕" button: the owner hides the pane and gives the active pane's table the keyboard.
    void closeRequested();
    void toastRequested(const QString &text);

private:
    QWidget *m_header;
    QLabel *m_eye;
    QLabel *m_title;
    QToolButton *m_close;
    QuickViewHost *m_host;
};

} // namespace vostrel
