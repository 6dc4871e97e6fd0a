#pragma once

// One pane of the main window around its file table, from top to bottom: the drive bar, the
// path bar, the tab bar, an error banner while the pane has an error, the table with a
// loading capsule over it, a quick-search bar while a quick search runs, the info line about
// the cursor entry and the status line with the pane's totals; a frame around the whole pane
// shows that it is the active one. The view keeps no state beyond the path field's text: it
// shows what the pane model, the controller and the preferences publish, and hands every
// click to one of their operations. Keys are the table's (VSTableView).

#include "engine/panes/PaneModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QHBoxLayout;
class QToolButton;
class QPushButton;

namespace vostrel {

class ElidingLabel;
class FileTableBridge;
class Kestrom;
class VSTableView;

// The mounted volumes the drive bar offers buttons for, with the menu of each. The system's
// volume list plugs in here; without it there are no volume buttons.
class PaneVolumes : public QObject
{
    Q_OBJECT
public:
    struct Action
    {
        QString title;
        QString symbol;
        std::function<void()> run;
    };

    using QObject::QObject;
    // In the order the system reports them; "/" is among them and gets no button of its own.
    virtual QList<QUrl> urls() const { return {}; }
    virtual QList<Action> menuItems(const QUrl &volume, PaneSide side) const;

    // The source with no volumes.
    static PaneVolumes &none();
    // The system's mounted volumes, kept current from its mount notifications, with the
    // controller's menu for each.
    static PaneVolumes &system();

Q_SIGNALS:
    void urlsChanged();
};

class PaneView : public QWidget
{
    Q_OBJECT
public:
    PaneView(PaneModel &pane, Kestrom &cmd, QWidget *parent = nullptr, PaneVolumes *volumes = nullptr);
    // The view of the controller's pane on that side, as the main window makes it.
    PaneView(PaneSide side, Kestrom &cmd, QWidget *parent = nullptr, PaneVolumes *volumes = nullptr);
    ~PaneView() override;

    PaneModel &pane() const { return *m_pane; }
    VSTableView *table() const;
    FileTableBridge *bridge() const { return m_bridge; }
    bool isActive() const;

    // The filter suffix the path display ends with: "*.*" or "/*.*" for local folders and
    // archives, nothing for remote locations.
    static QString filterSuffix(const QUrl &url, const QString &displayPath);
    // Whether a location is remote (neither a local folder nor inside an archive).
    static bool isRemote(const QUrl &url);
    // The tooltip of the Disconnect button.
    static QString disconnectTip(const QUrl &url);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildDriveBar();
    void buildPathBar();
    void buildTabBar();
    void buildErrorBanner();
    void buildTableArea();
    void buildQuickSearchBar();
    void buildInfoLine();
    void buildStatusLine();

    void restyle();
    void updateVolumes();
    void updateICloud();
    void updateFreeSpace();
    void updatePath();
    void updateTabs();
    void updateError();
    void updateLoading();
    void updateQuickSearch();
    void updateInfo();
    void updateStatus();
    void startEditing();
    void finishEditing(bool go);

    QPushButton *miniButton(const QString &symbol, const QString &title, std::function<void()> action);
    void navigateTo(const QUrl &url);
    void activateAndFocus();

    QPointer<PaneModel> m_pane;
    Kestrom &m_cmd;
    QPointer<PaneVolumes> m_volumes;
    FileTableBridge *m_bridge = nullptr;

    QWidget *m_driveBar = nullptr;
    QWidget *m_iCloud = nullptr;
    QHBoxLayout *m_volumeRow = nullptr;
    ElidingLabel *m_freeSpace = nullptr;

    QWidget *m_pathBar = nullptr;
    QWidget *m_pathLabel = nullptr; // shows the path with its filter suffix; click to edit
    QLineEdit *m_pathField = nullptr;
    QLabel *m_remoteIcon = nullptr;
    QToolButton *m_disconnect = nullptr;
    QString m_pathText; // what the field holds; overwritten each time it comes up

    QWidget *m_tabBar = nullptr;
    QHBoxLayout *m_chipRow = nullptr;

    QWidget *m_errorBanner = nullptr;
    QLabel *m_errorText = nullptr;

    QWidget *m_tableArea = nullptr;
    QWidget *m_capsule = nullptr;
    QLabel *m_loadingText = nullptr;

    QWidget *m_quickSearchBar = nullptr;
    QLabel *m_quickSearchText = nullptr;

    QWidget *m_infoLine = nullptr;
    QWidget *m_infoName = nullptr;
    QLabel *m_infoSize = nullptr;
    QLabel *m_infoDate = nullptr;
    QLabel *m_infoAttr = nullptr;

    QWidget *m_statusLine = nullptr;
    QLabel *m_statusText = nullptr;

    QWidget *m_frame = nullptr;
};

} // namespace vostrel
