/*
 * Splits a MySQL dump, fed in chunks of bytes, into statements and replays its CREATE TABLE and
 * INSERT or REPLACE statements into SQLite through the writer. feed runs a small state machine
 * over quotes, comments and the current delimiter, and gathers one statement at a time in buf;
 * handle then sends it to createTable or insert and drops other kinds. createTable remembers the
 * column names of each table it makes in tables, and insert uses them for rows that name no
 * columns. Modes, escapes and line counts live in members, so a chunk may end anywhere, and finish
 * must follow the last chunk to deal with what is left in buf.
 */
#include "database/MySQLDumpImporter.h"

#include <sqlite3.h>

namespace vostrel {

namespace {

bool isWs(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Bytes from 128 up count as name bytes, so the UTF-8 sequences of non-ASCII letters stay whole
// inside an unquoted name.
bool isNameByte(char c)
{
    return isLetter(c) || isDigit(c) || c == '$' || c == '_' || uchar(c) >= 128;
}

void skipWs(const QByteArray &s, qsizetype &p)
{
    while (p < s.size() && isWs(s[p]))
        ++p;
}

// Reads letters and underscores only, moves p past them and returns them in upper case. The result
// is empty, and p unmoved, when something else stands at p, so callers can try a word without a
// check first.
QByteArray word(const QByteArray &s, qsizetype &p)
{
    const qsizetype start = p;
    while (p < s.size() && (isLetter(s[p]) || s[p] == '_'))
        ++p;
    return s.mid(start, p - start).toUpper();
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Non-hex bytes are passed over, and digits are paired across them. For "4A" the first digit sets
// high to 4, and the second gives 4 << 4 | 10 = 74, the byte "J".
QByteArray hexBytes(const QByteArray &run)
{
    QByteArray out;
    int high = -1;
    for (char c : run) {
        const int v = hexValue(c);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out += char(high << 4 | v);
            high = -1;
        }
    }
    return out;
}

QByteArray quoted(const QString &name)
{
    return importQuoted(name.toUtf8());
}

// The quoted-run rules shared by the body and piece scanners of a table definition.
struct QuoteRun
{
    // Zero means outside any run; otherwise this is the very character that has to close it, so a
    // double quote inside single quotes changes nothing.
    char quote = 0;
    // Set by a backslash for one byte, which then can't close the run. It must outlive one call of
    // step, since step sees a single byte at a time.
    bool escape = false;
    // True while c is inside (or opens or closes) a quoted run.
    bool step(char c)
    {
        // A doubled quote needs no case of its own: in 'a''b' the second quote closes the run and
        // the third opens a new one at once, and step returns true for both. Backslashes escape
        // nothing between backticks.
        if (quote) {
            if (escape)
                escape = false;
            else if (c == '\\' && quote != '`')
                escape = true;
            else if (c == quote)
                quote = 0;
            return true;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote = c;
            return true;
        }
        return false;
    }
};

// Working on bytes is sound here because the quote characters and the backslash are ASCII, and no
// byte of a multi-byte UTF-8 sequence has an ASCII value.
QString withoutQuotedRuns(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    QByteArray out;
    QuoteRun run;
    for (char c : bytes)
        if (!run.step(c))
            out += c;
    return QString::fromUtf8(out);
}

// Differs from QString::trimmed in that it stops at a carriage return or line feed and keeps it.
QString trimmedBlanks(const QString &text)
{
    qsizetype a = 0;
    qsizetype b = text.size();
    auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
    while (a < b && blank(text[a]))
        ++a;
    while (b > a && blank(text[b - 1]))
        --b;
    return text.mid(a, b - a);
}

// Turns the inside of a key's parentheses into a list of quoted column names. For "`a`(10) DESC,
// `b` ASC" the prefix length goes together with its direction, the second direction goes alone,
// the backticks are trimmed, and the names a and b are left. The list is cut at every comma, so
// the names themselves must hold none. The result is empty when no name remains, and callers test
// for that.
QByteArray keyList(const QString &list)
{
    thread_local const QRegularExpression prefixLength(QStringLiteral("\\(\\d+\\)\\s*(ASC|DESC)?\\s*$"),
                                                      QRegularExpression::CaseInsensitiveOption);
    // A direction alone would otherwise stay part of the name, and the key then names a
    // column that does not exist.
    thread_local const QRegularExpression direction(QStringLiteral("\\s+(ASC|DESC)\\s*$"),
                                                    QRegularExpression::CaseInsensitiveOption);
    QList<QByteArray> names;
    for (const QString &raw : list.split(u',')) {
        QString item = trimmedBlanks(raw);
        // The prefix length goes first because its pattern also takes a direction after it; the
        // next pattern handles a direction that follows a bare name.
        item.remove(prefixLength);
        item.remove(direction);
        qsizetype a = 0;
        qsizetype b = item.size();
        auto trim = [](QChar c) { return c == u'`' || c == u'"' || (c.isSpace() && c != u'\n' && c != u'\r'); };
        while (a < b && trim(item[a]))
            ++a;
        while (b > a && trim(item[b - 1]))
            --b;
        item = item.mid(a, b - a);
        if (!item.isEmpty())
            names.append(quoted(item));
    }
    return names.join(", ");
}

} // namespace

MySQLDumpImporter::MySQLDumpImporter(SQLWriter &writer) : w(writer) {}

// The keyword must be given in upper case, since only the bytes from the input are folded. It is a
// plain prefix test with no check for a word end, and it fails when the bytes run out before the
// keyword does.
bool MySQLDumpImporter::hasPrefixCI(const QByteArray &bytes, qsizetype offset, const char *keyword)
{
    for (qsizetype i = 0; keyword[i]; ++i) {
        if (offset + i >= bytes.size())
            return false;
        char c = bytes[offset + i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        if (c != keyword[i])
            return false;
    }
    return true;
}

// m_firstByte is the index in buf of the first byte that isn't white space, or -1 while there is
// none, and m_stmtLine is the line that byte stands on. Both are set here once per statement and
// have to be reset whenever buf is cleared.
void MySQLDumpImporter::append(char c)
{
    buf += c;
    if (m_firstByte < 0 && !isWs(c)) {
        m_firstByte = buf.size() - 1;
        m_stmtLine = m_line;
    }
    // The limit counts what is buffered, leading white space included but not comment text, which
    // is not appended. It keeps a wrong delimiter or an unclosed quote from drawing the whole dump
    // into memory.
    if (buf.size() > importMaxUnit)
        throw ImportError(QStringLiteral("The statement at line %1 is longer than 64 MiB").arg(m_stmtLine ? m_stmtLine : m_line));
}

void MySQLDumpImporter::feed(const char *data, qint64 size)
{
    // A comment opener is recognised at its second byte, when the first is already in buf. Taking
    // that byte out again may leave the statement without a first byte, and then its start and
    // line are forgotten, so that the error line is that of real SQL and not of the comment before
    // it.
    auto dropLast = [this] {
        buf.chop(1);
        if (m_firstByte >= buf.size()) {
            m_firstByte = -1;
            m_stmtLine = 0;
        }
    };
    for (qint64 i = 0; i < size; ++i) {
        const char c = data[i];
        switch (mode) {
        case Mode::normal:
            // Inside a DELIMITER line quotes and comment marks have no meaning, so bytes are
            // collected untouched up to the line feed.
            if (m_directive) {
                append(c);
                if (c == '\n')
                    delimiterDirective();
                break;
            }
            if (c == '\n') {
                append(c);
                // Run at every line feed outside quotes and comments; it leaves buf alone unless
                // the text gathered so far begins with a DELIMITER command.
                delimiterDirective();
            } else if (c == '"') {
                append(c);
                mode = Mode::double_;
            } else if (c == '\'') {
                append(c);
                mode = Mode::single;
            } else if (c == '`') {
                append(c);
                mode = Mode::backtick;
            } else if (c == '#') {
                mode = Mode::line;
            } else if (c == '*' && buf.endsWith('/')) {
                dropLast();
                mode = Mode::block;
                star = false;
            } else if (c == '-' && buf.endsWith('-')) {
                dropLast();
                mode = Mode::line;
            } else if (c == '*' || c == '-') {
                append(c);
            } else {
                append(c);
                // A DELIMITER line is a client command, not SQL: it is read whole before any
                // delimiter matching, so that "DELIMITER ;;" is seen while ";" is in force.
                if (m_firstByte >= 0 && buf.size() - m_firstByte == 10 && (c == ' ' || c == '\t')
                    && hasPrefixCI(buf, m_firstByte, "DELIMITER")) {
                    m_directive = true;
                } else if (buf.endsWith(delim)) {
                    // The delimiter is cut off before the statement is handed on, so handle and
                    // the parsers below it don't see it. buf is cleared only after handle returns,
                    // because it is passed by reference.
                    buf.chop(delim.size());
                    handle(buf);
                    buf.clear();
                    m_firstByte = -1;
                    m_stmtLine = 0;
                }
            }
            break;
        case Mode::single:
        case Mode::double_:
            append(c);
            // An escaped byte is consumed before the test for the closing quote, so \' stays
            // inside the string. The flag is a member, so a chunk may end between the backslash
            // and the byte it escapes.
            if (esc)
                esc = false;
            else if (c == (mode == Mode::single ? '\'' : '"'))
                mode = Mode::normal;
            else if (c == '\\')
                esc = true;
            break;
        case Mode::backtick:
            append(c);
            if (c == '`')
                mode = Mode::normal;
            break;
        case Mode::line:
            if (c == '\n') {
                mode = Mode::normal;
                // The line feed that ends the comment is kept as white space, so the words on
                // either side of the comment don't run together.
                append(c);
            }
            break;
        case Mode::block:
            if (c == '/' && star) {
                mode = Mode::normal;
                append(' ');
            }
            star = c == '*';
            break;
        }
        // Counted after the byte is handled, so a line feed still belongs to the line it ends.
        // This covers line feeds in strings and comments too.
        if (c == '\n')
            ++m_line;
    }
}

// Takes effect only if buf starts with DELIMITER, a blank or tab, and at least one more byte;
// "DELIMITER ;;" makes ";;" the new delimiter. White space is left out of it, which also drops the
// line feed and a carriage return before it. If nothing remains the old delimiter stays in force,
// but the line is still removed from buf.
void MySQLDumpImporter::delimiterDirective()
{
    qsizetype p = 0;
    skipWs(buf, p);
    m_directive = false;
    if (buf.size() - p > 10 && hasPrefixCI(buf, p, "DELIMITER") && (buf[p + 9] == ' ' || buf[p + 9] == '\t')) {
        QByteArray next;
        for (qsizetype i = p + 10; i < buf.size(); ++i)
            if (!isWs(buf[i]))
                next += buf[i];
        if (!next.isEmpty())
            delim = next;
        buf.clear();
        m_firstByte = -1;
        m_stmtLine = 0;
    }
}

// The last statement needs no delimiter: in normal mode whatever is in buf is handled as if one
// had followed. Text left inside an open string, quoted name or block comment is reported and not
// run, since its end is unknown.
void MySQLDumpImporter::finish()
{
    if (mode == Mode::line)
        mode = Mode::normal; // a last comment without line feed ends with the file
    if (mode == Mode::normal) {
        if (m_directive)
            delimiterDirective();
        else
            handle(buf);
    } else {
        qsizetype p = 0;
        skipWs(buf, p);
        if (p < buf.size())
            w.noteSkip(m_stmtLine, QStringLiteral("the last statement is not closed: a string, quoted name or comment runs to the end of the file"));
    }
    buf.clear();
    m_firstByte = -1;
    m_stmtLine = 0;
}

// Counts each statement that isn't blank, including those it then ignores, such as SET or LOCK
// TABLES. Any CREATE goes to createTable, which sorts out the ones that make no table.
void MySQLDumpImporter::handle(const QByteArray &stmt)
{
    qsizetype p = 0;
    skipWs(stmt, p);
    if (p >= stmt.size())
        return;
    ++statements;
    if (hasPrefixCI(stmt, p, "INSERT") || hasPrefixCI(stmt, p, "REPLACE"))
        insert(stmt, p);
    else if (hasPrefixCI(stmt, p, "CREATE"))
        createTable(QString::fromUtf8(stmt.constData() + p, stmt.size() - p));
}

// Reads a name, quoted or bare, with its qualifiers, and returns the last part: `shop`.`orders`
// gives orders. pos ends after the name. Returns nothing if no name starts at pos, though blanks
// before it have then been skipped. A doubled quote inside a quoted name stands for one, and an
// unclosed name runs to the end of the bytes.
std::optional<QByteArray> MySQLDumpImporter::identifier(const QByteArray &bytes, qsizetype &pos)
{
    auto one = [&]() -> std::optional<QByteArray> {
        skipWs(bytes, pos);
        if (pos >= bytes.size())
            return std::nullopt;
        const char q = bytes[pos];
        if (q == '"' || q == '`') {
            ++pos;
            QByteArray name;
            while (pos < bytes.size()) {
                const char c = bytes[pos++];
                if (c == q) {
                    if (pos < bytes.size() && bytes[pos] == q) {
                        name += q;
                        ++pos;
                        continue;
                    }
                    break;
                }
                name += c;
            }
            // The round trip through QString replaces invalid UTF-8. createTable's text has been
            // through the same conversion, so a name read from an INSERT still finds its key in
            // tables.
            return QString::fromUtf8(name).toUtf8();
        }
        const qsizetype start = pos;
        while (pos < bytes.size() && isNameByte(bytes[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        return QString::fromUtf8(bytes.mid(start, pos - start)).toUtf8();
    };
    std::optional<QByteArray> name = one();
    if (!name)
        return std::nullopt;
    while (pos < bytes.size() && bytes[pos] == '.') {
        ++pos;
        if (auto next = one())
            name = next;
    }
    return name;
}

// Builds a SQLite table from the column names, their types and the primary and foreign keys; other
// clauses, such as NOT NULL, DEFAULT and the table options, are left behind. Returns nothing for a
// statement that is no CREATE TABLE, has no name or parenthesis, or yields no column.
std::optional<MySQLDumpImporter::TableDefinition> MySQLDumpImporter::translateCreate(const QString &statement)
{
    constexpr auto ci = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    thread_local const QRegularExpression head(
        QStringLiteral("^CREATE\\s+(TEMPORARY\\s+)?TABLE\\s+(IF\\s+NOT\\s+EXISTS\\s+)?"), ci);
    thread_local const QRegularExpression primaryPiece(QStringLiteral("^PRIMARY\\s+KEY(?![\\w$])"), ci);
    thread_local const QRegularExpression foreignPiece(QStringLiteral("^(CONSTRAINT|FOREIGN\\s+KEY)(?![\\w$])"), ci);
    // Only the whole word marks a key: columns named keyword or index_no stay columns.
    thread_local const QRegularExpression droppedPiece(
        QStringLiteral("^(KEY|UNIQUE|INDEX|FULLTEXT|SPATIAL|CHECK|PERIOD)(?![\\w$])"), ci);
    thread_local const QRegularExpression keyListPattern(QStringLiteral("\\((.*)\\)"),
                                                         QRegularExpression::DotMatchesEverythingOption);
    thread_local const QRegularExpression foreignKey(
        QStringLiteral("FOREIGN\\s+KEY\\s*(?:`?\\w+`?\\s*)?\\(([^)]*)\\)\\s*REFERENCES\\s*([`\"\\w.]+)\\s*\\(([^)]*)\\)"), ci);
    thread_local const QRegularExpression typePattern(
        QStringLiteral("^\\s*([A-Za-z]+)(\\s*\\(\\s*[0-9]+(\\s*,\\s*[0-9]+)?\\s*\\))?"));
    thread_local const QRegularExpression primaryKey(QStringLiteral("PRIMARY\\s+KEY"), ci);

    const QRegularExpressionMatch m = head.match(statement);
    if (!m.hasMatch())
        return std::nullopt;
    TableDefinition def;
    def.ifNotExists = !m.captured(2).isEmpty();
    const QByteArray bytes = statement.toUtf8();
    // The match is measured in UTF-16 units but identifier walks bytes, so the length is taken
    // from the UTF-8 form.
    qsizetype p = m.captured(0).toUtf8().size();
    auto name = identifier(bytes, p);
    if (!name)
        return std::nullopt;
    def.name = *name;
    const qsizetype open = bytes.indexOf('(', p);
    if (open < 0)
        return std::nullopt;
    QList<QByteArray> pieces;
    {
        QuoteRun run;
        // Depth counts parentheses inside the table body. The comma in decimal(10,2) is at depth 1
        // and splits nothing, and a closing parenthesis at depth 0 ends the body, so text after it
        // isn't read.
        int depth = 0;
        QByteArray piece;
        qsizetype i = open + 1;
        for (; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (run.step(c)) {
                piece += c;
                continue;
            }
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                pieces.append(piece);
                piece.clear();
                continue;
            }
            piece += c;
        }
        // The last definition has no comma after it, so it is added here; an empty one is dropped
        // in the next loop.
        pieces.append(piece);
    }
    QList<QByteArray> columnDefs;
    QList<QByteArray> keyDefs;
    for (const QByteArray &raw : std::as_const(pieces)) {
        const QString piece = QString::fromUtf8(raw).trimmed();
        if (piece.isEmpty())
            continue;
        if (primaryPiece.match(piece).hasMatch()) {
            // The pattern is greedy, from the first parenthesis to the last, so a prefix length
            // inside the list, as in (`a`(10), `b`), doesn't cut it short.
            const auto km = keyListPattern.match(piece);
            if (km.hasMatch()) {
                const QByteArray keys = keyList(km.captured(1));
                if (!keys.isEmpty())
                    keyDefs.append("PRIMARY KEY (" + keys + ")");
            }
            continue;
        }
        if (foreignPiece.match(piece).hasMatch()) {
            // The search isn't anchored, so it finds FOREIGN KEY behind a constraint name. A
            // CONSTRAINT that holds no foreign key adds nothing. Actions such as ON DELETE lie
            // beyond the match and are not carried over.
            const auto fm = foreignKey.match(piece);
            if (fm.hasMatch()) {
                QString target = fm.captured(2);
                // Keeps only the table of a name qualified by its database, then strips the quotes
                // left on either side.
                target = target.mid(target.lastIndexOf(u'.') + 1);
                while (!target.isEmpty() && (target.front() == u'`' || target.front() == u'"'))
                    target.remove(0, 1);
                while (!target.isEmpty() && (target.back() == u'`' || target.back() == u'"'))
                    target.chop(1);
                const QByteArray own = keyList(fm.captured(1));
                const QByteArray referenced = keyList(fm.captured(3));
                if (!own.isEmpty() && !target.isEmpty())
                    keyDefs.append("FOREIGN KEY (" + own + ") REFERENCES " + quoted(target) + " (" + referenced + ")");
            }
            continue;
        }
        if (droppedPiece.match(piece).hasMatch())
            continue;
        const QByteArray pieceBytes = piece.toUtf8();
        qsizetype q = 0;
        auto column = identifier(pieceBytes, q);
        if (!column)
            continue;
        const QString rest = QString::fromUtf8(pieceBytes.mid(q));
        QByteArray out = importQuoted(*column);
        const auto tm = typePattern.match(rest);
        // Takes the type word and a numeric size at most: "varchar(255) NOT NULL" gives
        // varchar(255), and "int(10) unsigned" gives int(10). The value list of an enum is not
        // numeric, so just the word is kept.
        if (tm.hasMatch()) {
            QString type = tm.captured(0).trimmed();
            if (type.compare(u"ENUM", Qt::CaseInsensitive) == 0 || type.compare(u"SET", Qt::CaseInsensitive) == 0)
                type = type.toUpper();
            out += ' ';
            out += type.toUtf8();
        }
        // Words inside COMMENT or DEFAULT text are not a key.
        if (primaryKey.match(withoutQuotedRuns(rest)).hasMatch())
            out += " PRIMARY KEY";
        columnDefs.append(out);
        def.columns.append(*column);
    }
    if (columnDefs.isEmpty())
        return std::nullopt;
    // Keys are gathered apart and joined last because SQLite accepts table constraints only after
    // all the column definitions, wherever the dump had them.
    def.sql = "CREATE TABLE " + importQuoted(def.name) + " (" + (columnDefs + keyDefs).join(", ") + ")";
    return def;
}

// Without IF NOT EXISTS, or for a table not in tables, an existing table of that name is dropped
// first, along with its rows. The columns are recorded only if the new table was made. A statement
// that can't be translated is passed over without a note.
void MySQLDumpImporter::createTable(const QString &statement)
{
    const auto def = translateCreate(statement);
    if (!def)
        return;
    // MySQL keeps an existing table for IF NOT EXISTS, and so do we.
    if (def->ifNotExists && tables.contains(def->name))
        return;
    w.exec("DROP TABLE IF EXISTS " + importQuoted(def->name));
    if (w.exec(def->sql))
        tables.insert(def->name, def->columns);
    else
        w.noteSkip(m_stmtLine, w.lastError);
}

// Parses the statement in one pass, with p as the shared position that the lambdas below move
// forward. One prepared statement, built from the first tuple, serves all the tuples. A row that
// SQLite refuses is noted and the next one is tried, while an error in the head of the statement
// skips it whole.
void MySQLDumpImporter::insert(const QByteArray &s, qsizetype from)
{
    const qint64 line = m_stmtLine;
    qsizetype p = from;
    const bool replace = hasPrefixCI(s, p, "REPLACE");
    word(s, p);
    for (;;) {
        skipWs(s, p);
        // q looks ahead, and p follows only when the word is a known modifier or INTO, so an
        // unquoted table name is still unread when identifier gets its turn.
        qsizetype q = p;
        const QByteArray w1 = word(s, q);
        if (w1 == "LOW_PRIORITY" || w1 == "DELAYED" || w1 == "HIGH_PRIORITY" || w1 == "IGNORE") {
            p = q;
            continue;
        }
        if (w1 == "INTO")
            p = q;
        break;
    }
    const auto table = identifier(s, p);
    if (!table) {
        w.noteSkip(line, QStringLiteral("no table name"));
        return;
    }
    QList<QByteArray> explicitColumns;
    skipWs(s, p);
    if (p < s.size() && s[p] == '(') {
        ++p;
        while (p < s.size()) {
            skipWs(s, p);
            if (p >= s.size())
                break;
            if (s[p] == ')') {
                ++p;
                break;
            }
            if (s[p] == ',') {
                ++p;
                continue;
            }
            if (auto name = identifier(s, p))
                explicitColumns.append(*name);
            else
                ++p;
        }
    }
    skipWs(s, p);
    const QByteArray values = word(s, p);
    if (values != "VALUES" && values != "VALUE") {
        w.noteSkip(line, QStringLiteral("only INSERT … VALUES is imported"));
        return;
    }

    sqlite3_stmt *stmt = nullptr;
    qsizetype ncols = 0;
    bool firstTuple = true;
    bool stop = false;

    // Expects p just after the opening quote and leaves it after the closing one, or at the end if
    // there is none. Both 'it\'s' and 'it''s' give it's. A backslash before a byte not listed here
    // yields that byte alone.
    auto readString = [&](char quote) {
        QByteArray out;
        while (p < s.size()) {
            const char c = s[p];
            if (c == '\\') {
                if (p + 1 >= s.size()) {
                    out += c;
                    ++p;
                    break;
                }
                const char n = s[p + 1];
                switch (n) {
                case '0': out += '\0'; break;
                case 'Z': out += '\x1a'; break;
                case 'b': out += '\b'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: out += n; break;
                }
                p += 2;
                continue;
            }
            if (c == quote) {
                if (p + 1 < s.size() && s[p + 1] == quote) {
                    out += quote;
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            out += c;
            ++p;
        }
        return out;
    };
    // Values beyond the last column are parsed, so that p advances, but not bound. The bytes are
    // often a temporary that is gone before the row is stepped, so SQLite has to take its own
    // copy.
    auto bindText = [&](int k, const QByteArray &bytes, bool blob) {
        if (k > ncols)
            return;
        if (blob)
            sqlite3_bind_blob64(stmt, k, bytes.constData(), sqlite3_uint64(bytes.size()), sqlTransient());
        else
            sqlite3_bind_text64(stmt, k, bytes.constData(), sqlite3_uint64(bytes.size()), sqlTransient(), SQLITE_UTF8);
    };
    auto bindNumber = [&](int k, const QByteArray &tok) {
        if (k > ncols)
            return;
        if (auto v = importParseInt(tok)) {
            sqlite3_bind_int64(stmt, k, *v);
            return;
        }
        // A whole number that importParseInt doesn't take is bound as text and not as a double,
        // which holds about 15 to 17 significant digits and would round a longer one.
        bool onlyDigits = true;
        for (char c : tok)
            if (!isDigit(c) && c != '+' && c != '-')
                onlyDigits = false;
        if (!onlyDigits) {
            if (auto d = importParseDouble(tok)) {
                sqlite3_bind_double(stmt, k, *d);
                return;
            }
        }
        bindText(k, tok, false);
    };
    // Reads one value at p and binds it to parameter k. Binding nothing means NULL, because the
    // bindings are cleared before each row; that is how NULL itself and an empty place, as in
    // (1,,2), are stored.
    auto bindValue = [&](int k) {
        skipWs(s, p);
        if (p >= s.size())
            return;
        const char c = s[p];
        if (c == '\'' || c == '"') {
            ++p;
            bindText(k, readString(c), false);
            return;
        }
        if (c == '0' && p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
            p += 2;
            const qsizetype start = p;
            while (p < s.size() && (isLetter(s[p]) || isDigit(s[p]) || s[p] == '_'))
                ++p;
            bindText(k, hexBytes(s.mid(start, p - start)), true);
            return;
        }
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            const qsizetype start = p++;
            while (p < s.size()) {
                const char d = s[p];
                if (isDigit(d) || d == '.' || d == 'e' || d == 'E'
                    || ((d == '+' || d == '-') && (s[p - 1] == 'e' || s[p - 1] == 'E')))
                    ++p;
                else
                    break;
            }
            bindNumber(k, s.mid(start, p - start));
            return;
        }
        if (isLetter(c) || c == '_') {
            const qsizetype start = p;
            while (p < s.size() && (isLetter(s[p]) || isDigit(s[p]) || s[p] == '_'))
                ++p;
            const QByteArray w1 = s.mid(start, p - start).toUpper();
            if (p < s.size() && s[p] == '\'') {
                if (w1 == "X") {
                    ++p;
                    bindText(k, hexBytes(readString('\'')), true);
                    return;
                }
                if (w1 == "B" || w1 == "N") {
                    ++p;
                    bindText(k, readString('\''), false);
                    return;
                }
            }
            if (w1 == "NULL")
                return;
            if (w1 == "TRUE" || w1 == "FALSE") {
                if (k <= ncols)
                    sqlite3_bind_int64(stmt, k, w1 == "TRUE" ? 1 : 0);
                return;
            }
            qsizetype q = p;
            skipWs(s, q);
            // A character set name may stand before a string, with or without blanks between:
            // _utf8mb4 'x' is bound as text, and _binary 'x' as a blob.
            if (w1.startsWith('_') && q < s.size() && (s[q] == '\'' || s[q] == '"')) {
                p = q + 1;
                bindText(k, readString(s[q]), w1 == "_BINARY");
                return;
            }
            // A function call isn't evaluated: its source text up to the matching parenthesis is
            // stored, so NOW() becomes the text "NOW()". Quotes are followed so that a parenthesis
            // inside a string doesn't end it.
            if (q < s.size() && s[q] == '(') {
                int depth = 0;
                char quote = 0;
                for (; q < s.size(); ++q) {
                    const char d = s[q];
                    if (quote) {
                        if (d == '\\')
                            ++q;
                        else if (d == quote)
                            quote = 0;
                        continue;
                    }
                    if (d == '\'' || d == '"')
                        quote = d;
                    else if (d == '(')
                        ++depth;
                    else if (d == ')' && --depth == 0) {
                        ++q;
                        break;
                    }
                }
                // A backslash as the last byte makes the loop step past the end, so the position
                // is brought back before it is used.
                q = std::min(q, s.size());
            }
            p = q;
            bindText(k, s.mid(start, p - start), false);
            return;
        }
        // A comma or closing parenthesis is left for the tuple loop, which needs it to tell the
        // next value from the end of the row.
        if (c != ')' && c != ',')
            ++p;
    };
    // Counts the values of the tuple that starts at the given position without moving p: one more
    // than the commas outside strings and nested parentheses. For 1,'a,b',f(2,3) it gives 3.
    auto countValues = [&](qsizetype at) {
        int count = 1;
        int depth = 0;
        char quote = 0;
        for (; at < s.size(); ++at) {
            const char c = s[at];
            if (quote) {
                if (c == '\\')
                    ++at;
                else if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '(')
                ++depth;
            else if (c == ')') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0)
                ++count;
        }
        return count;
    };

    while (!stop) {
        skipWs(s, p);
        if (p >= s.size() || s[p] != '(')
            break;
        ++p;
        if (firstTuple) {
            firstTuple = false;
            const int n = countValues(p);
            QList<QByteArray> columns;
            // Columns named in the statement come first, then those known from CREATE TABLE, cut
            // to the number of values: three values for a table of five columns fill the first
            // three. For an unknown table, untyped columns c1, c2 and so on are made, one per
            // value, and remembered for later statements.
            if (!explicitColumns.isEmpty()) {
                columns = explicitColumns;
            } else if (auto it = tables.constFind(*table); it != tables.constEnd() && !it->isEmpty()) {
                columns = *it;
                if (n < columns.size())
                    columns = columns.mid(0, n);
            } else {
                QList<QByteArray> quotedNames;
                for (int i = 1; i <= std::max(n, 1); ++i) {
                    columns.append("c" + QByteArray::number(i));
                    quotedNames.append(importQuoted(columns.last()));
                }
                w.exec("CREATE TABLE IF NOT EXISTS " + importQuoted(*table) + " (" + quotedNames.join(", ") + ")");
                tables.insert(*table, columns);
            }
            QList<QByteArray> quotedColumns;
            QList<QByteArray> marks;
            for (const QByteArray &col : std::as_const(columns)) {
                quotedColumns.append(importQuoted(col));
                marks.append("?");
            }
            // MySQL's REPLACE keeps the new row when its key exists already.
            const QByteArray sql = QByteArray(replace ? "INSERT OR REPLACE INTO " : "INSERT INTO ") + importQuoted(*table)
                + " (" + quotedColumns.join(", ") + ") VALUES (" + marks.join(",") + ")";
            stmt = w.prepare(sql);
            if (!stmt) {
                w.noteSkip(line, w.lastError);
                return;
            }
            ncols = columns.size();
        }
        sqlite3_reset(stmt);
        // sqlite3_reset keeps the old bindings, so without this a NULL or missing value would
        // repeat the one from the row before.
        sqlite3_clear_bindings(stmt);
        // SQLite numbers its parameters from 1. A tuple that ends without a closing parenthesis is
        // still written with the values read so far, but nothing after it is read.
        for (int k = 1;; ++k) {
            bindValue(k);
            skipWs(s, p);
            if (p < s.size() && s[p] == ',') {
                ++p;
                continue;
            }
            if (p < s.size() && s[p] == ')')
                ++p;
            else
                stop = true;
            break;
        }
        if (w.step(stmt)) {
            // rows runs on across statements, so the transaction is renewed every importCommitRows
            // stored rows, however the dump groups them.
            if (++rows % importCommitRows == 0)
                w.commitAndBegin();
        } else {
            w.noteSkip(line, w.lastError);
        }
        // The loop ends at the first thing that is no opening parenthesis, so a tail such as ON
        // DUPLICATE KEY UPDATE is not read.
        skipWs(s, p);
        if (p < s.size() && s[p] == ',')
            ++p;
    }
}

} // namespace vostrel
