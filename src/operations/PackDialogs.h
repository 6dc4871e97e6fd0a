#pragma once

// The pack and unpack dialogs of the dialog card: they collect an archive name, format and
// destination, or a destination and the subfolder choice, and hand them to the controller's
// executePack / executeUnpack once the dialog has closed.

#include "model/FileItem.h"
#include "transfer/TransferTypes.h"

#include <QList>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace vostrel {

class DialogButtons;
class Kestrom;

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

private:
    void go();

    Kestrom &m_cmd;
    QList<FileItem> m_items;
    QLabel *m_title;
    QLineEdit *m_name;
    QButtonGroup *m_formats;
    QLineEdit *m_dest;
    DialogButtons *m_buttons;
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

private:
    void go();

    Kestrom &m_cmd;
    QList<FileItem> m_items;
    QLabel *m_title;
    QLineEdit *m_dest;
    QCheckBox *m_subfolder;
    DialogButtons *m_buttons;
};

} // namespace vostrel
