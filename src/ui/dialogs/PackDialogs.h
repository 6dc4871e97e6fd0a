#pragma once

// The pack and unpack dialogs of the dialog card: they collect an archive name, format and
// destination, or a destination and the subfolder choice, and hand them to the controller's
// executePack / executeUnpack once the dialog has closed.

#include "engine/files/FileItem.h"
#include "engine/transfer/TransferTypes.h"

#include <QList>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace vostrel {

class DialogButtons;
class Kestrom;

// Why a pack or unpack destination as typed cannot be used ("pack" or "unpack" as the verb),
// or empty when it can: archives go into local folders only.
QString destinationProblem(const QString &dest, const QString &verb);

class PackDialog : public QWidget
{
    Q_OBJECT
public:
    PackDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *destField() const { return m_dest; }
    QButtonGroup *formats() const { return m_formats; }
    DialogButtons *buttons() const { return m_buttons; }
    PackFormat format() const;

    // The name the dialog proposes: one item's base name; for several, the folder's name, or
    // "archive" in the root folder (a bare extension would make a hidden file there).
    static QString proposedName(const QList<FileItem> &items, const QUrl &folder);
    // The line that says why the destination cannot be used (hidden while it can).
    QLabel *problemLabel() const { return m_note; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void go();

    Kestrom &m_cmd;
    QList<FileItem> m_items;
    QLabel *m_title;
    QLineEdit *m_name;
    QButtonGroup *m_formats;
    QLineEdit *m_dest;
    QLabel *m_note;
    DialogButtons *m_buttons;
    bool m_shownOnce = false;
};

class UnpackDialog : public QWidget
{
    Q_OBJECT
public:
    UnpackDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLineEdit *destField() const { return m_dest; }
    QCheckBox *subfolderToggle() const { return m_subfolder; }
    DialogButtons *buttons() const { return m_buttons; }
    QLabel *problemLabel() const { return m_note; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void go();

    Kestrom &m_cmd;
    QList<FileItem> m_items;
    QLabel *m_title;
    QLineEdit *m_dest;
    QLabel *m_note;
    QCheckBox *m_subfolder;
    DialogButtons *m_buttons;
    bool m_shownOnce = false;
};

} // namespace vostrel
