#pragma once

// The favourite-tabs dialog: save the tabs of both panes under a name, load a saved set into
// the panes, or delete one. Drawn on the main window's dialog card for the case
// `favoriteTabs`; its selection and name start empty each time it opens.

#include <QUuid>
#include <QWidget>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace vostrel {

class Kestrom;
class TabSetStore;

class FavoriteTabsDialog : public QWidget
{
    Q_OBJECT
public:
    FavoriteTabsDialog(Kestrom &cmd, TabSetStore &store, QWidget *parent = nullptr);

    // The selected set's id: a row the user picked; it may name a set that is no longer there
    // (replaced by a save under its name), and then no row shows as selected.
    std::optional<QUuid> selection() const { return m_selection; }
    void select(const std::optional<QUuid> &id);

    QListWidget *list() const { return m_list; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *loadButton() const { return m_load; }

    void saveCurrent();
    void deleteSelected();
    void dismiss();
    void loadSelected();
    // Closes the dialog, then loads the set with this id (a double click on its row).
    void loadSet(const QUuid &id);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void refreshButtons();

    Kestrom &m_cmd;
    TabSetStore &m_store;
    std::optional<QUuid> m_selection;
    QListWidget *m_list;
    QLineEdit *m_name;
    QPushButton *m_save;
    QPushButton *m_delete;
    QPushButton *m_close;
    QPushButton *m_load;
};

// What the dialog router builds for the case `favoriteTabs`: the dialog over the
// process-wide store.
QWidget *createFavoriteTabsDialog(Kestrom &cmd, QWidget *parent);

} // namespace vostrel
