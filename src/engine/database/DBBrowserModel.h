#pragma once

// The state behind the browser of one database file: its tables and views, the schema text, one
// table model per table shown (only the last few keep their connections), the SQL tab's text
// and result, and foreign-key jumps with a stack of tabs to go back to. Main thread only.

#include "engine/database/DBTableModel.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <unordered_map>

namespace vostrel {

class DBBrowserModel : public QObject
{
    Q_OBJECT

public:
    struct Tab
    {
        enum class Kind { Object, Sql, Schema };
        Kind kind = Kind::Schema;
        QString name; // for an object tab
        static Tab object(const QString &name) { return {Kind::Object, name}; }
        static Tab sql() { return {Kind::Sql, {}}; }
        static Tab schema() { return {Kind::Schema, {}}; }
        bool operator==(const Tab &) const = default;
    };

    // Table models beyond this many, counted from the one shown last, give up their connections.
    static constexpr int kLiveModels = 8;

    explicit DBBrowserModel(const QByteArray &path, QObject *parent = nullptr);
    ~DBBrowserModel() override;

    const QByteArray &path() const { return m_path; }
    const QList<DBObject> &objects() const { return m_objects; }
    const Tab &selected() const { return m_selected; }
    void setSelected(const Tab &tab);
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    const QString &schemaText() const { return m_schemaText; }
    const QString &querySQL() const { return m_querySQL; }
    void setQuerySQL(const QString &text);
    DBTableModel *queryModel() const { return m_queryModel.get(); }
    bool canGoBack() const { return !m_backStack.isEmpty(); }

    QList<Tab> tabs() const;
    DBTableModel *model(const QString &table);
    void jump(const QString &table, const QString &column, const DBValue &value);
    void goBack();
    void runQuery();
    void step(int delta);

Q_SIGNALS:
    void changed();
    void selectedChanged();
    void queryModelChanged();

private:
    QCoro::Task<void> load();
    void touch(const QString &table);

    QByteArray m_path;
    QList<DBObject> m_objects;
    Tab m_selected = Tab::schema();
    std::optional<QString> m_error;
    bool m_loading = true;
    QString m_schemaText;
    QString m_querySQL;
    std::unique_ptr<DBTableModel> m_queryModel;
    std::unordered_map<QString, std::unique_ptr<DBTableModel>> m_tableModels;
    QStringList m_recent; // table names, shown last first
    QList<Tab> m_backStack;
};

} // namespace vostrel
