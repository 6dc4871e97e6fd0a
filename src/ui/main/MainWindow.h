#pragma once

// The main window. From top to bottom: the tool strip, the two panes side by side in a
// splitter (or the left pane beside the quick view), the command line, the bar of a transfer
// sent to the background, and the function-key bar. Over them lie, from bottom to top, the
// terminal, the dimmed dialog card, the progress of a foreground transfer and the dimmed
// password prompt, each only while the controller says so. The window follows the selected
// theme, light or dark.

#include <QMainWindow>
#include <QPointer>

class QGraphicsOpacityEffect;
class QSplitter;
class QStackedWidget;

namespace vostrel {

class AppSettings;
class CommandLineBar;
class Fader;
class DialogRouter;
class FunctionKeyBar;
class Kestrom;
class ToolStrip;

// A layer over the whole window that dims what lies below and swallows clicks.
class DimLayer : public QWidget
{
    Q_OBJECT
public:
    DimLayer(qreal opacity, QWidget *parent = nullptr);
    qreal dim() const { return m_opacity; }
    // The card whose soft shadow the layer draws on its dim.
    void setShadowed(QWidget *card) { m_card = card; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    qreal m_opacity;
    QPointer<QWidget> m_card;
};

// The rounded card that holds a dialog, with a thin border (its layer draws the shadow).
class DialogCard : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    static constexpr qreal kRadius = 12;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(Kestrom &cmd, AppSettings &settings, QWidget *parent = nullptr);
    ~MainWindow() override;

    static constexpr int kMinWidth = 980;
    static constexpr int kMinHeight = 620;
    // Where a window opens when no frame was saved, on a screen of this free area.
    static QRect firstFrame(const QRect &available, QSize minimum);
    static constexpr int kPaneMinWidth = 280;
    // Fade time of the terminal and dialog layers.
    static constexpr int kFadeMs = 120;

    ToolStrip *toolStrip() const { return m_toolStrip; }
    QSplitter *splitter() const { return m_splitter; }
    QWidget *leftPane() const { return m_leftPane; }
    QWidget *rightPane() const { return m_rightPane; }
    QWidget *quickView() const { return m_quickView; }
    // The widget in the splitter's right half: the right pane, or the quick view.
    QWidget *rightSlot() const;
    CommandLineBar *commandLineBar() const { return m_commandLine; }
    QWidget *backgroundJobBar() const { return m_jobBar; }
    FunctionKeyBar *functionKeyBar() const { return m_fkeys; }

    QWidget *terminalLayer() const { return m_terminalLayer; }
    DimLayer *dialogLayer() const { return m_dialogLayer; }
    DialogCard *dialogCard() const { return m_dialogCard; }
    DialogRouter *dialogRouter() const { return m_router; }
    QWidget *transferLayer() const { return m_transferLayer; }
    DimLayer *passwordLayer() const { return m_passwordLayer; }

    // The window's frame (size, position, maximized) and the share of the left pane, kept in
    // the settings at quit and given back to the next window. Without a saved frame the window
    // opens at its minimum size with the panes split evenly.
    void saveFrame() const;
    static constexpr const char *kFrameKey = "window.frame";
    static constexpr const char *kSplitKey = "window.split";

    // The colour the window's background is painted with (the theme's).
    QColor backgroundColor() const;
    // True when the window forces the dark look, false for light, nothing when it follows
    // the system.
    std::optional<bool> forcedDark() const { return m_forcedDark; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildColumn(QWidget *root);
    void buildLayers(QWidget *root);
    void layoutLayers();
    void applyTheme();
    void refreshQuickView();
    void refreshTerminal();
    void refreshDialog();
    void refreshTransfer();
    void refreshPassword();
    // Gives the keyboard back to the active table when it is inside a layer about to hide.
    void handFocusBack(QWidget *layer);
    // Fades the terminal or the dialog layer.
    void fade(QWidget *layer, bool in);

    Kestrom &m_cmd;
    AppSettings &m_settings;
    QWidget *m_root = nullptr;
    ToolStrip *m_toolStrip = nullptr;
    QSplitter *m_splitter = nullptr;
    QWidget *m_leftPane = nullptr;
    QStackedWidget *m_rightStack = nullptr;
    QWidget *m_rightPane = nullptr;
    QWidget *m_quickView = nullptr;
    CommandLineBar *m_commandLine = nullptr;
    QWidget *m_jobBar = nullptr;
    FunctionKeyBar *m_fkeys = nullptr;

    QWidget *m_terminalLayer = nullptr;
    DimLayer *m_dialogLayer = nullptr;
    DialogCard *m_dialogCard = nullptr;
    DialogRouter *m_router = nullptr;
    QWidget *m_transferLayer = nullptr;
    const void *m_shownJob = nullptr; // the job the gate and strip were made for
    DimLayer *m_passwordLayer = nullptr;
    QWidget *m_passwordCard = nullptr;

    Fader *m_terminalFader = nullptr;
    Fader *m_dialogFader = nullptr;
    std::optional<bool> m_forcedDark;
    bool m_shownOnce = false;
};

} // namespace vostrel
