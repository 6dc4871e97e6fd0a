#pragma once

// The pane of one table model: a toolbar (filter, status, export, inspector switch, reload), the
// grid with a notice for empty results, and below a draggable splitter the inspector of the
// current cell; a double click opens the full value in a larger sheet.

#include "engine/database/DBTableModel.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;

namespace vostrel {

class DBGridView;
class DBReadOnlyText;

// Height of the inspector pane, shared by every table view and kept across launches.
class InspectorHeight : public QObject
{
    Q_OBJECT

public:
    static InspectorHeight &shared();
    double value() const;
    void setValue(double height);

Q_SIGNALS:
    void changed(double height);

private:
    InspectorHeight() = default;
};

class InspectorSplitter : public QWidget
{
    Q_OBJECT

public:
    explicit InspectorSplitter(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Dragging up by dy makes the inspector taller; kept within 50 to 900.
    static double dragged(double start, double dy);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<double> m_start;
    double m_pressY = 0;
};

// The inspected cell's picture, decoded once for the bytes the model holds however often a view
// refreshes (a page load or a count refreshes it too).
class InspectorPicture
{
public:
    const QImage &of(const QByteArray &bytes);

private:
    QByteArray m_bytes;
    QImage m_image;
};

class InspectorSheet : public QDialog
{
    Q_OBJECT

public:
    explicit InspectorSheet(DBTableModel *model, QWidget *parent = nullptr);

private:
    void refresh();

    DBTableModel *m_model;
    QLabel *m_title;
    QLabel *m_image;
    DBReadOnlyText *m_text;
    InspectorPicture m_picture;
};

class DBTableContent : public QWidget
{
    Q_OBJECT

public:
    DBTableContent(DBTableModel *model, std::function<void()> onBack, QWidget *parent = nullptr);
    ~DBTableContent() override;

    DBTableModel *model() const { return m_model; }
    DBGridView *grid() const { return m_grid; }
    QLineEdit *filterField() const { return m_filterField; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *notice() const { return m_notice; }
    QToolButton *exportButton() const { return m_export; }
    QToolButton *backButton() const { return m_back; }
    QCheckBox *inspectorToggle() const { return m_inspectorToggle; }
    QWidget *inspectorPane() const { return m_inspectorPane; }
    DBReadOnlyText *inspectorText() const { return m_inspectorText; }
    QLabel *inspectorTitle() const { return m_inspectorTitle; }
    QLabel *inspectorImage() const { return m_inspectorImage; }
    InspectorSheet *sheet() const { return m_sheet; }
    // The file name the export offers for this model.
    QString suggestedExportName() const;
    // Asks for a file and exports to it; the dialog can be replaced for tests.
    void exportCSV();
    std::function<QString(const QString &suggested)> askExportFile;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void placeNotice();
    void applyHeight(double h);

    DBTableModel *m_model;
    std::function<void()> m_onBack;
    QToolButton *m_back;
    QLineEdit *m_filterField;
    QProgressBar *m_spinner;
    QLabel *m_status;
    QLabel *m_exportStatus;
    QToolButton *m_export;
    QCheckBox *m_inspectorToggle;
    QToolButton *m_reload;
    DBGridView *m_grid;
    QLabel *m_notice;
    InspectorSplitter *m_splitter;
    QWidget *m_inspectorPane;
    QLabel *m_inspectorTitle;
    QLabel *m_inspectorImage;
    DBReadOnlyText *m_inspectorText;
    InspectorPicture m_picture;
    QPointer<InspectorSheet> m_sheet;
};

} // namespace vostrel
