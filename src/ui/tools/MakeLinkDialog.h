#pragma once

// Creates a symbolic or a hard link to the local entry under the cursor, by default in the
// other pane's folder.

#include "engine/files/FileItem.h"

#include <QUrl>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace vostrel {

class DialogButtons;
class Kestrom;

class MakeLinkDialog : public QWidget
{
    Q_OBJECT
public:
    MakeLinkDialog(Kestrom &cmd, const FileItem &item, QWidget *parent = nullptr);

    // The path that leads from the folder `base` to `target`, by the text of both paths.
    static QString relativePath(const QUrl &base, const QUrl &target);
    // The proposed link path for an item.
    static QString defaultLinkPath(Kestrom &cmd, const FileItem &item);
    // The same as exact bytes (an item's name need not be valid UTF-8).
    static QByteArray defaultLinkBytes(Kestrom &cmd, const FileItem &item);
    // Makes the link; the dialog is closed by then. Reports by toast or message. A non-empty
    // exactPath is the link's native path and stands for linkPath.
    static void create(Kestrom &cmd, const FileItem &item, const QString &linkPath, bool hard, bool relative,
        const QByteArray &exactPath = {});

    QLineEdit *pathField() const { return m_path; }
    QButtonGroup *kindPicker() const { return m_kind; }
    QCheckBox *relativeBox() const { return m_relative; }
    QLabel *explanation() const { return m_explanation; }
    DialogButtons *buttons() const { return m_buttons; }

private:
    void refresh();
    void go();

    Kestrom &m_cmd;
    FileItem m_item;
    QByteArray m_defaultPath;
    QButtonGroup *m_kind;
    QLineEdit *m_path;
    QCheckBox *m_relative;
    QLabel *m_explanation;
    DialogButtons *m_buttons;
};

} // namespace vostrel
