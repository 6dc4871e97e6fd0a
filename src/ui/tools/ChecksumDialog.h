#pragma once

// The checksum dialog: hashes the picked files (create mode) or checks a list against the
// files it names (verify mode), shows the report, compares a pasted hash and saves a list.
// It stays open while it works; closing it cancels the run.

#include "engine/files/FileItem.h"
#include "engine/tools/ChecksumModel.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vostrel {

class Kestrom;
class ReadOnlyText;

class ChecksumDialog : public QWidget
{
    Q_OBJECT
public:
    ChecksumDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent = nullptr);

    ChecksumModel *model() const { return m_model; }
    QLineEdit *compareField() const { return m_compare; }
    QLabel *matchLabel() const { return m_match; }
    QLabel *summaryLabel() const { return m_summary; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *closeButton() const { return m_close; }
    ReadOnlyText *report() const { return m_report; }
    QButtonGroup *picker() const { return m_picker; }

    // "Cancel" or "Close": stops the run, closes the dialog.
    void closeAction();
    void saveAction();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The usual width, and what is kept free around the card in the window and on the screen.
    static constexpr int kWidth = 640;
    static constexpr int kRoomMargin = 24;

    void refresh();
    void fitWidth();

    Kestrom &m_cmd;
    ChecksumModel *m_model;
    ReadOnlyText *m_report;
    QButtonGroup *m_picker = nullptr;
    QProgressBar *m_bar;
    QLabel *m_file;
    QLabel *m_summary;
    QLineEdit *m_compare = nullptr;
    QLabel *m_match = nullptr;
    QPushButton *m_copy;
    QPushButton *m_save = nullptr;
    QPushButton *m_close;
    QString m_shownText;
    bool m_started = false;
};

} // namespace vostrel
