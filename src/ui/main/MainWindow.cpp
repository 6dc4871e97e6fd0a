#include "ui/main/MainWindow.h"

#include "ui/common/ThemePalette.h"
#include "ui/remote/AskpassCard.h"

#include "ui/transfer/TransferViews.h"

#include "ui/main/AppInfo.h"
#include "ui/main/CommandLineBar.h"
#include "ui/main/FunctionKeyBar.h"
#include "ui/panes/PaneSlot.h"
#include "ui/preview/PreviewPaneSource.h"
#include "ui/main/ToolStrip.h"
#include "controller/Kestrom.h"
#include "ui/menus/MenuCommands.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "engine/files/Theme.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/dialogs/DialogRouter.h"
#include "platform/SettingsStore.h"

#include <functional>

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QElapsedTimer>
#include <QTimer>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vostrel {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

// The root of the window's content: the theme's background under everything.
class RootWidget : public QWidget
{
public:
    RootWidget(std::function<QColor()> background, QWidget *parent)
        : QWidget(parent)
        , m_background(std::move(background))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_background()); }

private:
    std::function<QColor()> m_background;
};

} // namespace

// Fades a layer in or out by its opacity; a layer faded out is hidden. Steps by the clock, so a
// late timer only makes the fade coarser, never longer.
class Fader : public QObject
{
public:
    Fader(QWidget *layer, int durationMs)
        : QObject(layer)
        , m_layer(layer)
        , m_duration(durationMs)
    {
        m_tick.setInterval(16);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { step(); });
    }

    void run(bool in)
    {
        m_in = in;
        if (m_effect) {
            m_from = m_effect->opacity();
        } else {
            // No effect: the layer is either fully shown or has never been faded in.
            m_from = m_shown ? 1.0 : 0.0;
            m_effect = new QGraphicsOpacityEffect(m_layer);
            m_effect->setOpacity(m_from);
            m_layer->setGraphicsEffect(m_effect);
        }
        m_clock.start();
        if (in)
            m_layer->show();
        m_tick.start();
        step();
    }

private:
    void step()
    {
        const qreal t = std::min<qreal>(1.0, qreal(m_clock.elapsed()) / m_duration);
        const qreal to = m_in ? 1.0 : 0.0;
        m_effect->setOpacity(m_from + (to - m_from) * t);
        if (t < 1.0)
            return;
        m_tick.stop();
        m_shown = m_in;
        if (!m_in) {
            m_layer->hide();
            return;
        }
        // A shown layer paints straight to the window: left on, the effect would render every
        // terminal update off screen first. Merely disabling it leaves the window showing the
        // last faded frame until something else repaints that area, so the effect goes and
        // the layer is drawn afresh.
        m_layer->setGraphicsEffect(nullptr);
        m_effect = nullptr;
        m_layer->update();
    }

    QWidget *m_layer;
    int m_duration;
    QPointer<QGraphicsOpacityEffect> m_effect;
    QTimer m_tick;
    QElapsedTimer m_clock;
    bool m_in = false;
    bool m_shown = false;
    qreal m_from = 0;
};

// --- DimLayer ------------------------------------------------------------------------------

DimLayer::DimLayer(qreal opacity, QWidget *parent)
    : QWidget(parent)
    , m_opacity(opacity)
{
}

void DimLayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor dim(Qt::black);
    dim.setAlphaF(m_opacity);
    painter.fillRect(rect(), dim);
    if (!m_card || !m_card->isVisible())
        return;
    // A shadow of radius 24 without offset, black at 33 % at the card's edge fading to
    // nothing, drawn as rings around the card. (A graphics effect on the card would nest in
    // the layer's fade effect, and Qt does not repaint nested effects reliably.)
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    constexpr int kSteps = 12;
    constexpr qreal kShadowRadius = 24;
    const QRectF card = QRectF(m_card->geometry());
    for (int i = kSteps; i >= 1; --i) {
        const qreal spread = kShadowRadius * i / kSteps;
        const qreal t = 1.0 - qreal(i) / (kSteps + 1);
        QColor ring(Qt::black);
        ring.setAlphaF(0.33 * t * t / kSteps * 3);
        painter.setBrush(ring);
        painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), DialogCard::kRadius + spread,
                                DialogCard::kRadius + spread);
    }
}

// Clicks on the dim are taken and do nothing: they neither close the dialog nor reach the
// panes below.
void DimLayer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}
void DimLayer::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
void DimLayer::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}
void DimLayer::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

// --- DialogCard ----------------------------------------------------------------------------

void DialogCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(path, palette().color(QPalette::Window));
    QColor border(Qt::gray);
    border.setAlphaF(0.35);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

// --- MainWindow ----------------------------------------------------------------------------

MainWindow::MainWindow(Kestrom &cmd, AppSettings &settings, QWidget *parent)
    : QMainWindow(parent)
    , m_cmd(cmd)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Vostrel ") + AppInfo::version());
    setMinimumSize(kMinWidth, kMinHeight);

    m_root = new RootWidget([this] { return backgroundColor(); }, this);
    setCentralWidget(m_root);
    auto *rootLayout = new QVBoxLayout(m_root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->addWidget(buildColumn(m_root));
    buildLayers(m_root);
    m_root->installEventFilter(this);
    installMenuBar(this, cmd);
    connectQuickLookPanel(cmd);
    const auto frame = platform::SettingsStore::shared().stringValue(QString::fromLatin1(kFrameKey));
    if (!frame || !restoreGeometry(QByteArray::fromBase64(frame->toLatin1())))
        setGeometry(firstFrame(screen() ? screen()->availableGeometry() : QRect(), minimumSize()));

    QObject::connect(&settings, &AppSettings::themeNameChanged, this, &MainWindow::applyTheme);
    QObject::connect(&cmd, &Kestrom::showQuickViewChanged, this, &MainWindow::refreshQuickView);
    QObject::connect(&cmd, &Kestrom::terminalVisibleChanged, this, &MainWindow::refreshTerminal);
    QObject::connect(&cmd, &Kestrom::dialogChanged, this, &MainWindow::refreshDialog);
    QObject::connect(&cmd, &Kestrom::currentJobChanged, this, &MainWindow::refreshTransfer);
    QObject::connect(&cmd, &Kestrom::blockingOverlayChanged, this, &MainWindow::refreshTransfer);
    QObject::connect(&cmd, &Kestrom::askpassChanged, this, &MainWindow::refreshPassword);

    applyTheme();
    refreshQuickView();
    refreshDialog();
    refreshTransfer();
    refreshPassword();
    if (cmd.terminalVisible())
        m_terminalLayer->show();
}

MainWindow::~MainWindow() = default;

QRect MainWindow::firstFrame(const QRect &available, QSize minimum)
{
    // Two thirds of the screen, centred: room for both panes and every key's title, and the
    // desktop still visible around it.
    const QSize size = (available.size() * 2 / 3).expandedTo(minimum);
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available);
}

QWidget *MainWindow::buildColumn(QWidget *root)
{
    auto *column = new QWidget(root);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_toolStrip = new ToolStrip(m_cmd, column);
    layout->addWidget(m_toolStrip);
    layout->addWidget(divider(column));

    m_splitter = new QSplitter(Qt::Horizontal, column);
    m_splitter->setChildrenCollapsible(false);
    m_leftPane = createPaneView(PaneSide::left, m_cmd, m_splitter);
    m_leftPane->setMinimumWidth(kPaneMinWidth);
    m_rightStack = new QStackedWidget(m_splitter);
    m_rightStack->setMinimumWidth(kPaneMinWidth);
    m_rightPane = createPaneView(PaneSide::right, m_cmd, m_rightStack);
    m_quickView = createQuickView(m_cmd, m_rightStack);
    m_rightStack->addWidget(m_rightPane);
    m_rightStack->addWidget(m_quickView);
    m_splitter->addWidget(m_leftPane);
    m_splitter->addWidget(m_rightStack);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter, 1);

    layout->addWidget(divider(column));
    m_commandLine = new CommandLineBar(m_cmd, column);
    layout->addWidget(m_commandLine);
    // Holds the strip of a transfer sent to the background.
    m_jobBar = new QWidget(column);
    (new QVBoxLayout(m_jobBar))->setContentsMargins(0, 0, 0, 0);
    m_jobBar->hide();
    layout->addWidget(m_jobBar);
    layout->addWidget(divider(column));
    m_fkeys = new FunctionKeyBar(m_cmd, column);
    layout->addWidget(m_fkeys);
    return column;
}

void MainWindow::buildLayers(QWidget *root)
{
    // Created in stacking order, bottom to top; none is ever raised out of it.
    m_terminalLayer = createTerminalOverlay(m_cmd, root);
    m_terminalLayer->hide();

    m_dialogLayer = new DimLayer(0.30, root);
    auto *dialogLayout = new QGridLayout(m_dialogLayer);
    m_dialogCard = new DialogCard(m_dialogLayer);
    auto *cardLayout = new QVBoxLayout(m_dialogCard);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSizeConstraint(QLayout::SetFixedSize);
    m_router = new DialogRouter(m_cmd, m_dialogCard);
    cardLayout->addWidget(m_router);
    dialogLayout->addWidget(m_dialogCard, 0, 0, Qt::AlignCenter);
    m_dialogLayer->setShadowed(m_dialogCard);
    m_dialogLayer->hide();

    // The progress card of a foreground transfer belongs to the transfer views; its layer is
    // kept here and lets clicks through until then.
    m_transferLayer = new QWidget(root);
    (new QVBoxLayout(m_transferLayer))->setContentsMargins(0, 0, 0, 0);
    m_transferLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_transferLayer->hide();

    m_passwordLayer = new DimLayer(0.35, root);
    auto *passwordLayout = new QGridLayout(m_passwordLayer);
    m_passwordCard = new AskpassCard(m_passwordLayer);
    passwordLayout->addWidget(m_passwordCard, 0, 0, Qt::AlignCenter);
    m_passwordLayer->setShadowed(m_passwordCard);
    m_passwordLayer->hide();
    layoutLayers();
}

void MainWindow::layoutLayers()
{
    const QRect area = m_root->rect();
    for (QWidget *layer : {m_terminalLayer, static_cast<QWidget *>(m_dialogLayer), m_transferLayer,
                           static_cast<QWidget *>(m_passwordLayer)})
        layer->setGeometry(area);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root && event->type() == QEvent::Resize)
        layoutLayers();
    return QMainWindow::eventFilter(watched, event);
}

QWidget *MainWindow::rightSlot() const
{
    return m_rightStack->currentWidget();
}

QColor MainWindow::backgroundColor() const
{
    return Theme::named(m_settings.themeName()).background;
}

void MainWindow::applyTheme()
{
    const Theme theme = Theme::named(m_settings.themeName());
    if (const auto palette = looks::themePalette(m_settings.themeName())) {
        m_forcedDark = theme.isDark();
        setPalette(*palette);
    } else {
        m_forcedDark.reset();
        setPalette(QPalette());
    }
    m_root->update();
}

void MainWindow::refreshQuickView()
{
    m_rightStack->setCurrentWidget(m_cmd.showQuickView() ? m_quickView : m_rightPane);
}

void MainWindow::fade(QWidget *layer, bool in)
{
    Fader *&fader = layer == m_terminalLayer ? m_terminalFader : m_dialogFader;
    if (!fader)
        fader = new Fader(layer, kFadeMs);
    fader->run(in);
}

void MainWindow::refreshTerminal()
{
    const bool visible = m_cmd.terminalVisible();
    fade(m_terminalLayer, visible);
    // The keyboard goes back to the active table whichever way the terminal was hidden.
    if (!visible)
        m_cmd.focusActiveTable();
}

void MainWindow::refreshDialog()
{
    if (const auto &dialog = m_cmd.dialog()) {
        m_router->setDialog(*dialog);
        fade(m_dialogLayer, true);
    } else if (m_dialogLayer->isVisibleTo(this)) {
        // The closed dialog stays on the card while it fades; the next dialog gets a new view
        // even when it is of the same case.
        m_router->forget();
        fade(m_dialogLayer, false);
    }
}

void MainWindow::refreshTransfer()
{
    const auto &job = m_cmd.currentJob();
    const bool foreground = job && !job->isBackground();
    const bool background = job && job->isBackground();
    // One gate and one strip per job and state, made afresh: the card opens by the gate's own
    // rule each time the job comes back to the foreground.
    // The old views go before the new one is made: a view made first would be one of the host's
    // children and be thrown away with them.
    const auto replace = [](QWidget *host, const std::function<QWidget *()> &make) {
        for (QWidget *old : host->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            old->hide();
            old->deleteLater();
        }
        if (make)
            host->layout()->addWidget(make());
    };
    if (foreground != bool(m_transferLayer->property("open").toBool()) || m_shownJob != job.get()) {
        replace(m_transferLayer, foreground ? std::function<QWidget *()>([&] {
            return new TransferGate(job, m_transferLayer);
        })
                                            : nullptr);
        m_transferLayer->setProperty("open", foreground);
    }
    if (background != bool(m_jobBar->property("open").toBool()) || m_shownJob != job.get()) {
        replace(m_jobBar, background ? std::function<QWidget *()>([&] {
            return new BackgroundJobBar(job, m_cmd, m_jobBar);
        })
                                     : nullptr);
        m_jobBar->setProperty("open", background);
    }
    if (job && m_shownJob != job.get())
        QObject::connect(job.get(), &TransferJob::isBackgroundChanged, this, &MainWindow::refreshTransfer,
                         Qt::UniqueConnection);
    m_shownJob = job.get();
    // The layer lets clicks through; the gate in it takes them once its card is open.
    m_transferLayer->setAttribute(Qt::WA_TransparentForMouseEvents, !foreground);
    m_transferLayer->setVisible(foreground);
    m_jobBar->setVisible(background);
}

void MainWindow::refreshPassword()
{
    static_cast<AskpassCard *>(m_passwordCard)->setRequest(m_cmd.askpass());
    const bool open = m_cmd.askpass().has_value();
    if (!open)
        handFocusBack(m_passwordLayer);
    m_passwordLayer->setVisible(open);
}

void MainWindow::handFocusBack(QWidget *layer)
{
    // A layer that hides with the keyboard in it passes the focus on to the next widget of the
    // window, which may be the other pane's table, and a table that gets the focus becomes the
    // active one. The pane that asked gets it back first.
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !layer->isAncestorOf(focused))
        return;
    if (auto *table = qobject_cast<QWidget *>(m_cmd.table(m_cmd.activeSide())); table && table->isVisible())
        table->setFocus(Qt::OtherFocusReason);
    else
        focused->clearFocus();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        // The split is a share of the width, so it survives a different window size.
        const double split = std::clamp(
            platform::SettingsStore::shared().doubleValue(QString::fromLatin1(kSplitKey)).value_or(0.5), 0.05, 0.95);
        constexpr int kScale = 100000;
        m_splitter->setSizes({ int(split * kScale), kScale - int(split * kScale) });
        m_cmd.focusActiveTable();
    }
}

void MainWindow::saveFrame() const
{
    auto &store = platform::SettingsStore::shared();
    store.setString(QString::fromLatin1(kFrameKey), QString::fromLatin1(saveGeometry().toBase64()));
    const QList<int> sizes = m_splitter->sizes();
    if (sizes.size() == 2 && sizes[0] + sizes[1] > 0)
        store.setDouble(QString::fromLatin1(kSplitKey), double(sizes[0]) / (sizes[0] + sizes[1]));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing the main window ends the application (tool windows do not); the session is
    // saved on the way out. Edited remote files not on the server yet: ask first.
    if (Kestrom::unsentRemoteEdits() > 0) {
        event->ignore();
        m_cmd.setDialog(Dialog(dialogs::Quit {}));
        return;
    }
    event->accept();
    DialogRouter::terminate()();
}

} // namespace vostrel
