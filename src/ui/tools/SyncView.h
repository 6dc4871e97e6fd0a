#pragma once

// The Synchronize Directories window's content: the two locations, the options, the filters,
// the compared rows (a model-backed list, so 100,000 rows cost only what is on screen) and
// the Compare and Synchronize buttons. All logic is in SyncModel.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace vostrel {

class Kestrom;
class SyncModel;
class SyncRowsModel;

class SyncView : public QWidget
{
    Q_OBJECT
public:
    SyncView(const QUrl &leftURL, const QUrl &rightURL, Kestrom *kestrom, QWidget *parent = nullptr);

    SyncModel *m = nullptr;
    QLineEdit *leftEdit = nullptr;
    QLineEdit *rightEdit = nullptr;
    QPushButton *compareButton = nullptr;
    QPushButton *syncButton = nullptr;
    QTableView *table = nullptr;
    QLabel *statusLabel = nullptr;
    QList<QCheckBox *> filters;

private:
    void refreshState();

    SyncRowsModel *m_rows = nullptr;
    QProgressBar *m_busy = nullptr;
};

} // namespace vostrel
