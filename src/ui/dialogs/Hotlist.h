#pragma once

// The directory hotlist: the user's favourite folders, each a name and a location that the
// Go button hands to Kestrom::goTo, kept in the user defaults, and the dialog that edits and
// uses them.

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QListWidget;
class QPushButton;
class QKeyEvent;

namespace vostrel {

class Kestrom;

// One folder of the hotlist.
struct HotEntry
{
    QUuid id;
    QString name;
    QString path; // any text goTo accepts: a local path, "~/x", "sftp://host/x"

    bool operator==(const HotEntry &) const = default;
};

// The hotlist of the process, stored under "hotlist" as a JSON array of {"id", "name",
// "path"}. Main thread only.
class HotlistStore : public QObject
{
    Q_OBJECT

public:
    static HotlistStore &shared();

    // Loads the stored list. An entry that cannot be read is left out and the rest kept; the
    // first save keeps the entries left out aside, so they are not lost with it. With no
    // stored list the default folders are shown (and written only by the first save). A
    // stored value that cannot be read at all is never overwritten by the defaults shown in
    // its place: only a changed list is saved, and the old value is kept aside first.
    explicit HotlistStore(QObject *parent = nullptr);

    // In the user's order.
    const QList<HotEntry> &entries() const { return m_entries; }
    void setEntries(const QList<HotEntry> &entries);
    void save();

    // Home, Desktop, Documents, Downloads and Applications, each with a fresh id.
    static QList<HotEntry> defaults();

    static constexpr const char *kKey = "hotlist";
    // Where a stored value that could not be read at all is kept before the first save puts a
    // new list in its place, so that the user's own list is never lost.
    static constexpr const char *kUnreadableKey = "hotlistUnreadable";

Q_SIGNALS:
    void entriesChanged();

private:
    QList<HotEntry> m_entries;
    // What could not be read (the whole stored value, or the entries that could not be read,
    // as a JSON array), kept aside by the first save that writes the list. When the whole
    // value was unreadable, the defaults shown in its place: saving those untouched would
    // only put them over the user's list, so it writes nothing.
    std::optional<QString> m_unreadable;
    std::optional<QList<HotEntry>> m_standIn;
};

// The hotlist dialog of the dialog card: the editable list, and the buttons "Add current
// folder", "Remove", "Close" and "Go". Esc closes (saving), Return goes.
class HotlistDialog : public QWidget
{
    Q_OBJECT

public:
    HotlistDialog(Kestrom &kestrom, HotlistStore &store, QWidget *parent = nullptr);
    ~HotlistDialog() override;

    std::optional<QUuid> selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid> &id);

    void addCurrentFolder();
    void removeSelected();
    void closeDialog();
    // Saves, closes, and goes to the selected entry in the active pane.
    void go();

    QListWidget *list() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *goButton() const { return m_go; }

    // Esc, Return and the arrows (Up, Down, Home, End choose the entry), also while the
    // pane table keeps the keyboard.
    bool handleKey(QKeyEvent *event);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void storeChanged();
    void rowsMoved();
    void updateButtons();
    void stepSelection(int key);

    Kestrom &m_kestrom;
    HotlistStore &m_store;
    std::optional<QUuid> m_selection;
    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_go = nullptr;
    bool m_rebuilding = false;
};

// The view the dialog router shows for the hotlist case.
QWidget *createHotlistDialog(Kestrom &kestrom, QWidget *parent);

} // namespace vostrel
