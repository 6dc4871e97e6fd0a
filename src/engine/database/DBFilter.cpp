// The filter language of a table model: "column op value" conditions joined by "and" or "&&"
// become a WHERE clause with every value bound; anything else searches all text columns.
#include "engine/database/DBTableModel.h"

#include <QRegularExpression>

#include <cmath>

namespace vostrel {

namespace {

// Captures the column, the operator and the value, so size>=10 gives size, >= and 10. Longer
// operators must stand before their own prefixes: with > ahead of >=, the value would become
// "=10". The lazy last group leaves trailing blanks outside the value.
const QRegularExpression &condRegex()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\"(?:[^\"]|\"\")+\"|[\\p{L}_][\\p{L}\\p{N}_.]*)\\s*"
                       "(is\\s+not\\s+null|is\\s+null|!=|<>|>=|<=|==|=|>|<|!~|~|\\^|\\$|not\\s+like|like|contains)"
                       "\\s*(.*?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption
            | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Makes text literal inside a LIKE pattern that uses a backslash as its ESCAPE character.
// Backslashes are doubled first; done last, that step would also double the ones added for % and
// _. So 50%_a becomes 50\%\_a.
QString likeEscaped(QString v)
{
    v.replace(u'\\', QStringLiteral("\\\\"));
    v.replace(u'%', QStringLiteral("\\%"));
    v.replace(u'_', QStringLiteral("\\_"));
    return v;
}

// The whole text as a decimal integer (optional sign, digits only), else as a finite number.
std::optional<SQLiteDB::Bind> numberOf(const QString &v)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (integer.match(v).hasMatch()) {
        bool ok = false;
        const qint64 n = v.toLongLong(&ok);
        if (ok)
            return SQLiteDB::Bind(n);
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok && std::isfinite(d) && !v.trimmed().isEmpty() && v == v.trimmed())
        return SQLiteDB::Bind(d);
    return std::nullopt;
}

// Matches anywhere in the declared type, so BIGINT and DECIMAL(10,2) count as numeric and
// VARCHAR(20) does not. An empty type is not numeric.
bool isNumericType(const QString &type)
{
    const QString t = type.toUpper();
    for (const char *k : {"INT", "REAL", "FLOA", "DOUB", "NUM", "DEC"}) {
        if (t.contains(QLatin1String(k)))
            return true;
    }
    return false;
}

} // namespace

// Cuts the filter at && and at " and " in any case, but not inside quotes. A doubled quote closes
// and reopens the quoted stretch, so 'it''s' stays whole. The last part is always added, so an
// empty filter gives one empty part.
QStringList DBTableModel::splitConditions(const QString &filter)
{
    QStringList parts;
    QString current;
    QChar quote;
    const qsizetype n = filter.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = filter[i];
        if (!quote.isNull()) {
            current += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            current += c;
            quote = c;
        } else if (c == u'&' && i + 1 < n && filter[i + 1] == u'&') {
            parts.append(current);
            current.clear();
            ++i;
        } else if (c == u' ' && i + 5 <= n && filter.mid(i, 5).toLower() == u" and ") {
            parts.append(current);
            current.clear();
            // Four here and one from the loop skip the five characters of " and ".
            i += 4;
        } else {
            current += c;
        }
    }
    parts.append(current);
    return parts;
}

// All or nothing: one part that doesn't parse, or that names an unknown column, rejects the whole
// filter, and whereClause() then searches for it as plain text. Binds are appended in the order of
// their question marks, which the positional parameters depend on.
std::optional<DBTableModel::Statement> DBTableModel::structuredWhere(const QString &filter) const
{
    QStringList clauses;
    QList<SQLiteDB::Bind> binds;
    for (const QString &part : splitConditions(filter)) {
        const auto m = condRegex().match(part);
        if (!m.hasMatch())
            return std::nullopt;
        QString name = m.captured(1);
        if (name.startsWith(u'"'))
            name = name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
        const DBColumn *column = nullptr;
        for (const auto &c : m_columns) {
            if (c.name.compare(name, Qt::CaseInsensitive) == 0) {
                column = &c;
                break;
            }
        }
        if (!column)
            return std::nullopt;
        // The SQL names the column by its own name, never by what the user typed.
        const QString q = QString::fromUtf8(sqlIdent(column->name));
        const QString op = m.captured(2).toLower().split(QRegularExpression(QStringLiteral("\\s+")),
            Qt::SkipEmptyParts).join(u' ');
        QString v = m.captured(3);
        // The length check keeps a lone quote character as a value. Otherwise the outer pair goes
        // and doubled quotes inside become single: 'it''s' turns into it's.
        if (v.size() > 1 && (v.startsWith(u'\'') || v.startsWith(u'"')) && v.endsWith(v[0])) {
            const QChar qc = v[0];
            v = v.mid(1, v.size() - 2).replace(QString(2, qc), QString(qc));
        }
        const bool numeric = isNumericType(column->type);
        const bool typed = !column->type.isEmpty();
        const auto number = numberOf(v);
        const QString cast = QStringLiteral("CAST(") + q + QStringLiteral(" AS TEXT)");
        const QString escape = QStringLiteral(" ESCAPE '\\'");
        if (op == u"is null") {
            clauses << q + QStringLiteral(" IS NULL");
        } else if (op == u"is not null") {
            clauses << q + QStringLiteral(" IS NOT NULL");
        } else if (op == u"=" || op == u"==" || op == u"!=" || op == u"<>") {
            const QString sqlOp = (op == u"=" || op == u"==") ? QStringLiteral("=") : QStringLiteral("<>");
            // A numeric column gets a number only if the value reads as one; otherwise the value
            // is bound as text.
            if (numeric && number) {
                clauses << q + u' ' + sqlOp + QStringLiteral(" ?");
                binds << *number;
            } else {
                // An untyped column is compared through its text form, so 5 finds both the integer
                // 5 and the text '5', which SQLite would otherwise hold to be different.
                clauses << (typed ? q : cast) + u' ' + sqlOp + QStringLiteral(" ?");
                binds << SQLiteDB::Bind(v);
            }
        } else if (op == u">" || op == u"<" || op == u">=" || op == u"<=") {
            clauses << q + u' ' + op + QStringLiteral(" ?");
            // A typed column that isn't numeric compares as text, where '10' sorts before '9'. An
            // untyped one gets a number when the value is one, because SQLite ranks every number
            // below every text.
            if (typed && !numeric)
                binds << SQLiteDB::Bind(v);
            else
                binds << (number ? *number : SQLiteDB::Bind(v));
        } else if (op == u"~" || op == u"contains") {
            clauses << cast + QStringLiteral(" LIKE ?") + escape;
            binds << SQLiteDB::Bind(u'%' + likeEscaped(v) + u'%');
        } else if (op == u"!~") {
            clauses << cast + QStringLiteral(" NOT LIKE ?") + escape;
            binds << SQLiteDB::Bind(u'%' + likeEscaped(v) + u'%');
        } else if (op == u"^") {
            clauses << cast + QStringLiteral(" LIKE ?") + escape;
            binds << SQLiteDB::Bind(likeEscaped(v) + u'%');
        } else if (op == u"$") {
            clauses << cast + QStringLiteral(" LIKE ?") + escape;
            binds << SQLiteDB::Bind(u'%' + likeEscaped(v));
        } else if (op == u"like") {
            // Here % and _ are the user's own wildcards, so the value is neither escaped nor
            // wrapped.
            clauses << cast + QStringLiteral(" LIKE ?");
            binds << SQLiteDB::Bind(v);
        } else if (op == u"not like") {
            clauses << cast + QStringLiteral(" NOT LIKE ?");
            binds << SQLiteDB::Bind(v);
        } else {
            return std::nullopt;
        }
    }
    return Statement{(QStringLiteral(" WHERE ") + clauses.join(QStringLiteral(" AND "))).toUtf8(), binds};
}

// Works from the applied filter, not from text still being typed. An empty filter gives an empty
// statement, so pageSQL() adds no condition.
DBTableModel::Statement DBTableModel::whereClause() const
{
    if (m_appliedFilter.isEmpty())
        return {};
    if (auto s = structuredWhere(m_appliedFilter))
        return *s;
    QStringList terms;
    for (const auto &c : m_columns) {
        if (c.type.toUpper().contains(QLatin1String("BLOB")))
            continue;
        // Every term refers to ?1, so a single bound pattern serves all columns.
        terms << QStringLiteral("CAST(") + QString::fromUtf8(sqlIdent(c.name))
                + QStringLiteral(" AS TEXT) LIKE ?1 ESCAPE '\\'");
        if (terms.size() == 200)
            break;
    }
    if (terms.isEmpty())
        return {};
    return {(QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" OR "))).toUtf8(),
        {SQLiteDB::Bind(u'%' + likeEscaped(m_appliedFilter) + u'%')}};
}

// Returns nothing when no sort is set or its column is outside the current columns. Sorting a
// three-column query result by its second column, descending, gives ORDER BY 2 DESC, 1, 3.
QByteArray DBTableModel::orderBy() const
{
    if (!m_sort || m_sort->col < 0 || m_sort->col >= m_columns.size())
        return {};
    // A query's result may repeat a column name: its columns are named by position.
    auto term = [&](int i) {
        return m_source.isQuery ? QByteArray::number(i + 1) : sqlIdent(m_columns[i].name);
    };
    QByteArray sql = " ORDER BY " + term(m_sort->col) + (m_sort->asc ? " ASC" : " DESC");
    // Ties must have one fixed order, or OFFSET pages repeat and skip rows: the rowid, else the
    // primary key, else every column.
    if (m_hasRowid)
        return sql + ", rowid";
    QList<int> keys;
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].pk && !m_source.isQuery)
            keys << i;
    }
    if (keys.isEmpty()) {
        for (int i = 0; i < m_columns.size(); ++i)
            keys << i;
    }
    for (int i : keys) {
        // The sorted column already leads the list and would add nothing as a tie-breaker.
        if (i != m_sort->col)
            sql += ", " + term(i);
    }
    return sql;
}

// Only the SQL text is rebuilt around the condition; the binds from whereClause() stay in place,
// as neither the prefix nor the ORDER BY adds a parameter.
DBTableModel::Statement DBTableModel::pageSQL() const
{
    Statement s = whereClause();
    s.sql = "SELECT * FROM " + fromSQL() + s.sql + orderBy();
    return s;
}

bool DBTableModel::filterIsStructured() const
{
    return !m_appliedFilter.isEmpty() && structuredWhere(m_appliedFilter).has_value();
}

// Only starts the timer; the applied filter, and with it the SQL, stays as it is for now.
void DBTableModel::filterChanged()
{
    m_filterTimer.start();
}

// Stops the timer first, so that an earlier edit still waiting cannot fire after this filter is in
// force.
void DBTableModel::setFilterNow(const QString &text)
{
    m_filterTimer.stop();
    m_filter = text;
    m_appliedFilter = text;
    // Without columns no condition can be resolved, so the filter is only stored and announced.
    // jump() can meet this case when it has just created the model.
    if (!m_columns.isEmpty())
        reload();
    else
        Q_EMIT changed();
}

} // namespace vostrel
