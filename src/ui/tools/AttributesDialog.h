#pragma once

// The "Change Attributes" card: the permission bits, the hidden and locked state and the dates
// of one or more local items. Each attribute shows as a three-state box (all items have it,
// none has it, they differ); only what the user changed is sent to the attribute engine, so an
// attribute left as a dash stays as each item has it.
//
// Hidden is a leading dot here and is only shown. Locked (the immutable flag) can be clicked
// only by a process allowed to change it. A birth time cannot be set, so the Created row is
// shown disabled.

#include "engine/files/FileItem.h"
#include "engine/tools/AttributeEngine.h"

#include <QDateTime>
#include <QList>
#include <QToolButton>
#include <QWidget>

#include <array>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;

namespace vostrel {

class Kestrom;
class DialogButtons;

enum class Tri { off, on, mixed };

// A three-state box bound to one Tri value; a click gives off from on, and on from off or mixed.
class TriBox : public QToolButton
{
    Q_OBJECT
public:
    TriBox(Tri *value, QWidget *parent);
    void refresh();
    static Tri clicked(Tri value) { return value == Tri::on ? Tri::off : Tri::on; }

private:
    Tri *m_value;
};

class AttributesDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::array<quint16, 9> bits = { 0400, 0200, 0100, 040, 020, 010, 04, 02, 01 };

    AttributesDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent = nullptr);

    // Fills the state from the items on disk; runs once when the dialog is first shown.
    void load();
    // The change the state asks for: only the values that differ from the loaded ones.
    AttributeEngine::Change change() const;
    // "Apply": closes the dialog, applies the change, reloads the panes and reports.
    void apply();
    // Applies a change as a busy job and reports by toast or message.
    static QCoro::Task<void> run(Kestrom &cmd, AttributeEngine::Change wanted, QList<QUrl> urls);

    TriBox *triBox(Tri *value);

    std::array<Tri, 9> perms;
    std::array<Tri, 9> initialPerms;
    Tri hidden = Tri::off;
    Tri locked = Tri::off;
    Tri initialHidden = Tri::off;
    Tri initialLocked = Tri::off;
    bool setModified = false;
    QDateTime modified = QDateTime::currentDateTime();
    bool setCreated = false;
    QDateTime created = QDateTime::currentDateTime();
    bool recursive = false;

    QString title() const;
    TriBox *permBox(int index) const { return m_permBoxes[index]; }
    TriBox *hiddenBox() const { return m_hiddenBox; }
    TriBox *lockedBox() const { return m_lockedBox; }
    QCheckBox *modifiedCheck() const { return m_modifiedCheck; }
    QDateTimeEdit *modifiedPicker() const { return m_modifiedPicker; }
    QPushButton *modifiedNow() const { return m_modifiedNow; }
    QCheckBox *createdCheck() const { return m_createdCheck; }
    QDateTimeEdit *createdPicker() const { return m_createdPicker; }
    QCheckBox *recursiveCheck() const { return m_recursiveCheck; }
    DialogButtons *buttons() const { return m_buttons; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    Kestrom &m_cmd;
    QList<FileItem> m_items;
    bool m_loaded = false;
    std::array<TriBox *, 9> m_permBoxes {};
    TriBox *m_hiddenBox = nullptr;
    TriBox *m_lockedBox = nullptr;
    QCheckBox *m_modifiedCheck = nullptr;
    QDateTimeEdit *m_modifiedPicker = nullptr;
    QPushButton *m_modifiedNow = nullptr;
    QCheckBox *m_createdCheck = nullptr;
    QDateTimeEdit *m_createdPicker = nullptr;
    QCheckBox *m_recursiveCheck = nullptr;
    DialogButtons *m_buttons = nullptr;
};

} // namespace vostrel
