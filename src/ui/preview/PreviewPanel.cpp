#include "ui/preview/PreviewPanel.h"

#include "ui/preview/PreviewWidget.h"
#include "ui/tools/ToolWindows.h"
#include "engine/files/AppSettings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>

namespace vostrel {

namespace {

QPointer<PreviewPanel> sharedPanel;

} // namespace

PreviewItem::PreviewItem(QUrl url, QString title)
    : m_url(std::move(url))
    , m_title(std::move(title))
{ }

PreviewPanel *PreviewPanel::shared()
{
    if (!sharedPanel) {
        sharedPanel = new PreviewPanel;
        // Gone before the application object is, while the event loop still runs.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, sharedPanel, [] { delete sharedPanel.data(); });
    }
    return sharedPanel;
}

PreviewPanel *PreviewPanel::sharedIfExists()
{
    return sharedPanel;
}

PreviewPanel::PreviewPanel()
    : QWidget(nullptr, Qt::Window)
{
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    resize(640, 420);
    m_view = new PreviewWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void PreviewPanel::setController(PreviewPanelController *controller)
{
    if (controller == m_controller)
        return;
    if (PreviewPanelController *old = m_controller) {
        m_controller = nullptr;
        old->endPreviewPanelControl(this);
    }
    m_controller = controller;
    if (m_controller) {
        m_controller->beginPreviewPanelControl(this);
    } else {
        m_count = 0;
        m_index = -1;
        showCurrent();
    }
}

void PreviewPanel::orderFront(PreviewPanelController *controller)
{
    // A hidden panel that kept its controller takes the files afresh: the listing may have
    // changed since.
    if (!isVisible() && controller == m_controller)
        setController(nullptr);
    setController(controller);
    // The panel follows the program's theme as the tool windows do (a white panel over a dark
    // window otherwise).
    if (const auto themed = ToolWindows::themePalette(AppSettings::shared().themeName()))
        setPalette(*themed);
    else
        setPalette(QPalette());
    show();
    raise();
    activateWindow();
    setFocus();
}

void PreviewPanel::setCurrentPreviewItemIndex(int index)
{
    if (index == m_index || index < 0 || index >= m_count)
        return;
    m_index = index;
    showCurrent();
}

void PreviewPanel::reloadData()
{
    m_count = m_controller ? qMax(0, m_controller->numberOfPreviewItems(this)) : 0;
    m_index = m_count == 0 ? -1 : qBound(0, m_index, m_count - 1);
    showCurrent();
}

void PreviewPanel::refreshCurrentPreviewItem()
{
    showCurrent();
}

void PreviewPanel::setFrame(const QRect &frame)
{
    setGeometry(frame);
}

void PreviewPanel::showCurrent()
{
    const auto item = m_controller && m_index >= 0 ? m_controller->previewItemAt(this, m_index) : nullptr;
    if (!item) {
        m_shown = QUrl();
        setWindowTitle(QString());
        m_view->clear();
        return;
    }
    m_shown = item->previewURL();
    setWindowTitle(item->previewTitle());
    m_view->preview(m_shown);
}

void PreviewPanel::keyPressEvent(QKeyEvent *event)
{
    if (m_controller && m_controller->handle(this, event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewPanel::closeEvent(QCloseEvent *event)
{
    setController(nullptr);
    event->accept();
}

} // namespace vostrel
