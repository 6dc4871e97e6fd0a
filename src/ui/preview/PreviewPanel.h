#pragma once

// The preview panel: one top-level window per process that previews the files of whichever
// pane table controls it at the moment, steps through them with the keys the controller
// handles, and closes with Space, Return or Escape.

#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace vostrel {

class PreviewPanel;
class PreviewWidget;

// One thing the panel can show: a URL to preview and the title to show with it.
class PreviewItem
{
public:
    PreviewItem(QUrl url, QString title);
    virtual ~PreviewItem() = default;
    virtual QUrl previewURL() const { return m_url; }
    virtual QString previewTitle() const { return m_title; }

private:
    QUrl m_url;
    QString m_title;
};

// Whoever controls the panel serves as its data source and handles its keys.
class PreviewPanelController
{
public:
    virtual ~PreviewPanelController() = default;
    virtual void beginPreviewPanelControl(PreviewPanel *panel) = 0;
    virtual void endPreviewPanelControl(PreviewPanel *panel) = 0;
    virtual int numberOfPreviewItems(PreviewPanel *panel) = 0;
    // Nothing for an index out of range.
    virtual std::shared_ptr<PreviewItem> previewItemAt(PreviewPanel *panel, int index) = 0;
    // A key typed while the panel has the keyboard; true when it was handled.
    virtual bool handle(PreviewPanel *panel, QKeyEvent *event) = 0;
};

class PreviewPanel : public QWidget
{
    Q_OBJECT
public:
    // The one panel of the process, made on first use.
    static PreviewPanel *shared();
    // The panel when it has been made, else nothing.
    static PreviewPanel *sharedIfExists();

    PreviewPanelController *controller() const { return m_controller; }
    // Hands the panel to a controller (the previous one gives it up first); nullptr leaves it
    // without one.
    void setController(PreviewPanelController *controller);
    // Hands the panel to the controller and brings it to the front with the keyboard.
    void orderFront(PreviewPanelController *controller);

    int currentPreviewItemIndex() const { return m_index; }
    // Moves to the item at the index and shows it.
    void setCurrentPreviewItemIndex(int index);
    // Asks the controller again for the number of items and shows the current one.
    void reloadData();
    // Asks the controller again for the current item and shows it.
    void refreshCurrentPreviewItem();
    bool isKeyWindow() const { return isVisible() && isActiveWindow(); }
    void setFrame(const QRect &frame);

    PreviewWidget *view() const { return m_view; }
    // The URL shown now (empty when none).
    QUrl shownURL() const { return m_shown; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    PreviewPanel();
    void showCurrent();

    PreviewPanelController *m_controller = nullptr;
    PreviewWidget *m_view;
    int m_index = -1;
    int m_count = 0;
    QUrl m_shown;
};

} // namespace vostrel
