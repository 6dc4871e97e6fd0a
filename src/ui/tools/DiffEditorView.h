#pragma once

// The diff window's content: toolbar, title row and the pane area (or the progress indicator,
// or the message that replaces the panes).

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace vostrel {

class DiffEditorController;

class DiffEditorView : public QWidget
{
    Q_OBJECT
public:
    DiffEditorView(DiffEditorController *ctl, const QString &leftTitle, const QString &rightTitle,
        QWidget *parent = nullptr);

    QPushButton *prevButton = nullptr;
    QPushButton *nextButton = nullptr;
    QPushButton *copyRightButton = nullptr;
    QPushButton *copyLeftButton = nullptr;
    QPushButton *saveLeftButton = nullptr;
    QPushButton *saveRightButton = nullptr;
    QCheckBox *ignoreWSBox = nullptr;
    QCheckBox *ignoreCaseBox = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *leftTitleLabel = nullptr;
    QLabel *rightTitleLabel = nullptr;
    QLabel *messageLabel = nullptr;
    QStackedWidget *content = nullptr;

private:
    void refreshState();

    QPointer<DiffEditorController> m_ctl;
    QString m_leftTitle;
    QString m_rightTitle;
};

} // namespace vostrel
