#pragma once

// The confirmations of the file commands: where a copy or move goes, and whether a delete
// goes to the Trash or is final. Both close before their operation starts; the operation
// reports its own failures.

#include "platform/FileSystem.h"
#include "controller/Kestrom.h"

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vostrel {

class ConfirmBar;
class DialogButtons;

class CopyMoveDialog : public QWidget
{
    Q_OBJECT
public:
    CopyMoveDialog(Kestrom &cmd, CopyMoveRequest req, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    DialogButtons *buttons() const { return m_buttons; }
    QString heading() const;
    // The names row of a request with several items ("" for one item).
    static QString namesLine(const QList<FileItem> &items);
    static QString headingText(const CopyMoveRequest &req);

    // Closes the dialog, then queues the request with the edited destination.
    void go();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Kestrom &m_cmd;
    CopyMoveRequest m_req;
    QLabel *m_heading;
    QLineEdit *m_field;
    DialogButtons *m_buttons;
    bool m_shownOnce = false;
};

class DeleteDialog : public QWidget
{
    Q_OBJECT
public:
    DeleteDialog(Kestrom &cmd, QList<FileItem> items, bool permanent, QWidget *parent = nullptr);

    // The items go to the Trash (the wording follows it).
    bool toTrash() const { return m_toTrash; }
    ConfirmBar *bar() const { return m_bar; }
    QString question() const;
    // The rows of the list: names (folders in brackets), then "… and n more" past 40.
    QStringList rows() const;

    static constexpr int kRowsShown = 40;

private:
    bool m_toTrash;
    QList<FileItem> m_items;
    QLabel *m_question;
    ConfirmBar *m_bar;
};

// Marks or unmarks every row of the active pane whose name matches wildcards or a regular
// expression, and counts the hits while the user types.
class SelectGroupDialog : public QWidget
{
    Q_OBJECT
public:
    SelectGroupDialog(Kestrom &cmd, bool select, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QCheckBox *regexBox() const { return m_regex; }
    QCheckBox *foldersBox() const { return m_dirs; }
    DialogButtons *buttons() const { return m_buttons; }
    QString status() const;
    QString hint() const;
    // "1 match", "0 matches", "12 matches".
    static QString matchText(qsizetype n);

    // Closes the dialog, then marks or unmarks the matching rows of the active pane.
    void go();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    Kestrom &m_cmd;
    bool m_select;
    QLabel *m_hint;
    QLineEdit *m_field;
    QCheckBox *m_regex;
    QCheckBox *m_dirs;
    QLabel *m_status;
    DialogButtons *m_buttons;
    quint64 m_token = 0;
    bool m_shownOnce = false;
};

// What is known about one entry, its size (a folder's total is computed), and its permission
// bits, settable from an octal number.
class PropertiesDialog : public QWidget
{
    Q_OBJECT
public:
    PropertiesDialog(Kestrom &cmd, FileItem item, QWidget *parent = nullptr);

    // The labelled facts in display order.
    const QList<std::pair<QString, QString>> &info() const { return m_info; }
    QLineEdit *modeField() const { return m_mode; }
    QPushButton *chmodButton() const { return m_chmod; }
    QString sizeText() const;
    // One to four octal digits and nothing else: a sign, a fifth digit or any other character
    // would set bits nobody asked for.
    static std::optional<int> parseMode(const QString &text);
    static QString sizeText(qint64 bytes);
    // The "Kind" row of a local entry, from its own status (a link is a link).
    static QString kindOf(const QByteArray &path, const platform::FileStat &stat);

    void applyMode();

private:
    QCoro::Task<void> load();

    Kestrom &m_cmd;
    FileItem m_item;
    QList<std::pair<QString, QString>> m_info;
    QWidget *m_grid;
    QLabel *m_size;
    QLineEdit *m_mode;
    QPushButton *m_chmod;
};

} // namespace vostrel
