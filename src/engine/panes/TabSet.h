#pragma once

// Favourite tab sets: named snapshots of the local folder tabs of both panes (folders, locks
// and the active tab of each side), kept as one JSON list in the settings store.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace vostrel {

class PaneModel;

struct TabSet
{
    QUuid id;
    QString name;
    QStringList left; // folder paths of the left pane's local tabs, in tab order
    QStringList right;
    int leftActive = 0;
    int rightActive = 0;
    QList<bool> leftLocked; // one flag per entry of `left`
    QList<bool> rightLocked;

    bool operator==(const TabSet &) const = default;

    // The set as a JSON object with exactly the eight keys; the id in upper-case hex.
    QJsonObject toJson() const;
    // A set from a JSON object that has all eight keys with values of the right kinds (other
    // keys are ignored); nothing otherwise.
    static std::optional<TabSet> fromJson(const QJsonObject &object);

    // How a folder is written into a set: its path, or its percent-encoded file URL when the
    // path is not valid UTF-8 (text would lose its bytes). And back.
    static QString pathText(const QUrl &folder);
    static QUrl folderURL(const QString &pathText);
};

size_t qHash(const TabSet &set, size_t seed = 0);

// The saved sets, in list order. Every change is written to the settings at once. Main thread
// only.
class TabSetStore : public QObject
{
    Q_OBJECT
public:
    // Settings key of the JSON list.
    static constexpr const char *kKey = "tabSets";
    // Where the first save puts what could not be read (the whole stored value, or the
    // damaged sets), rather than writing over it.
    static constexpr const char *kUnreadableKey = "tabSetsUnreadable";

    // The process-wide store, loaded on first use.
    static TabSetStore &shared();
    // A store loaded from the settings now.
    explicit TabSetStore(QObject *parent = nullptr);

    const QList<TabSet> &sets() const { return m_sets; }

    // Writes `sets` to the settings.
    void save();
    // Snapshots the local tabs of both panes under the name: replaces the first set of exactly
    // that name in place (with a new id), or appends a new one; then saves.
    void saveCurrent(const QString &name, PaneModel &left, PaneModel &right);
    // Gives each pane the set's folders that still exist, with their locks and active tab; a
    // side none of whose folders exists keeps its tabs.
    void load(const TabSet &set, PaneModel &left, PaneModel &right);
    // Removes every set with this id and saves.
    void remove(const QUuid &id);

Q_SIGNALS:
    void setsChanged();

private:
    void setSets(const QList<TabSet> &sets);

    QList<TabSet> m_sets;
    std::optional<QString> m_unreadable;
};

} // namespace vostrel
