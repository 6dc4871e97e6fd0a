#include "engine/database/MySQLDumpImporter.h"

#include <sqlite3.h>

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <limits>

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

bool isNameByte(char c)
{
    return isLetter(c) || isDigit(c) || c == '$' || c == '_' || uchar(c) >= 128;
}

void skipWs(const QByteArray &s, qsizetype &p)
{
    while (p < s.size() && isWs(s[p]))
        ++p;
}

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

QByteArray hexBytes(QByteArrayView run)
{
    QByteArray out;
    out.reserve(run.size() / 2);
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

// MySQL's latin1 is Windows-1252, with the five bytes that set leaves open read as the C1
// controls of the same value.
QByteArray latin1Text(const QByteArray &bytes)
{
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    const auto first = std::find_if(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) >= 0x80; });
    if (first == bytes.cend())
        return bytes;
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 4 + 8);
    out.append(bytes.constData(), first - bytes.cbegin());
    for (auto it = first; it != bytes.cend(); ++it) {
        const uchar c = uchar(*it);
        const char16_t u = c < 0x80 ? c : c < 0xA0 ? high[c - 0x80] : c;
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The quoted-run rules shared by the body and piece scanners of a table definition.
struct QuoteRun
{
    char quote = 0;
    bool escape = false;
    // True while c is inside (or opens or closes) a quoted run.
    bool step(char c)
    {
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

// Splits at commas outside quoted runs and parentheses.
QList<QByteArray> splitTopLevel(const QByteArray &bytes)
{
    QList<QByteArray> parts;
    QuoteRun run;
    int depth = 0;
    QByteArray part;
    for (char c : bytes) {
        if (!run.step(c)) {
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (c == ',' && depth <= 0) {
                parts.append(part);
                part.clear();
                continue;
            }
        }
        part += c;
    }
    parts.append(part);
    return parts;
}

// The text inside the parenthesis group that opens at or after pos (pos moves past it).
std::optional<QByteArray> group(const QByteArray &bytes, qsizetype &pos)
{
    while (pos < bytes.size() && isWs(bytes[pos]))
        ++pos;
    if (pos >= bytes.size() || bytes[pos] != '(')
        return std::nullopt;
    QuoteRun run;
    int depth = 0;
    const qsizetype start = pos + 1;
    for (; pos < bytes.size(); ++pos) {
        const char c = bytes[pos];
        if (run.step(c))
            continue;
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return bytes.mid(start, pos++ - start);
    }
    return bytes.mid(start);
}

// Key columns: each item's leading name, quoted or bare; a prefix length or a direction
// after it is dropped, and an item that starts with no name (an expression) is skipped.
QList<QByteArray> keyNames(const QByteArray &list)
{
    QList<QByteArray> names;
    for (const QByteArray &item : splitTopLevel(list)) {
        qsizetype p = 0;
        if (auto name = MySQLDumpImporter::identifier(item, p); name && !name->isEmpty())
            names.append(*name);
    }
    return names;
}

QByteArray quotedList(const QList<QByteArray> &names)
{
    QList<QByteArray> out;
    for (const QByteArray &n : names)
        out.append(importQuoted(n));
    return out.join(", ");
}

bool keywordAt(const QByteArray &bytes, qsizetype pos, const char *keyword)
{
    const qsizetype n = qsizetype(std::strlen(keyword));
    if (bytes.size() - pos < n || qstrnicmp(bytes.constData() + pos, keyword, n) != 0)
        return false;
    return pos + n >= bytes.size() || !isNameByte(bytes[pos + n]);
}

// "KEY" after "PRIMARY" or "FOREIGN" (blanks between); pos moves past it.
bool twoWords(const QByteArray &bytes, qsizetype &pos, const char *first)
{
    qsizetype p = pos;
    skipWs(bytes, p);
    if (!keywordAt(bytes, p, first))
        return false;
    p += qsizetype(std::strlen(first));
    skipWs(bytes, p);
    if (!keywordAt(bytes, p, "KEY"))
        return false;
    pos = p + 3;
    return true;
}

enum class PieceRole { column, key, dropped };

// What one piece of a table body (or one ADD clause) is; a key is filled in.
PieceRole pieceRole(const QByteArray &piece, MySQLDumpImporter::Key &key)
{
    qsizetype p = 0;
    skipWs(piece, p);
    bool constraint = false;
    if (keywordAt(piece, p, "CONSTRAINT")) {
        constraint = true;
        p += 10;
        skipWs(piece, p);
        qsizetype q = p;
        const bool unnamed = twoWords(piece, q, "PRIMARY") || twoWords(piece, q, "FOREIGN")
            || keywordAt(piece, p, "UNIQUE") || keywordAt(piece, p, "CHECK");
        if (!unnamed)
            MySQLDumpImporter::identifier(piece, p);
    }
    if (twoWords(piece, p, "PRIMARY")) {
        key = {};
        key.primary = true;
        // An index type may stand before the columns (USING BTREE).
        const qsizetype open = piece.indexOf('(', p);
        if (open < 0)
            return PieceRole::dropped;
        qsizetype q = open;
        key.own = keyNames(group(piece, q).value_or(QByteArray()));
        return key.own.isEmpty() ? PieceRole::dropped : PieceRole::key;
    }
    if (twoWords(piece, p, "FOREIGN")) {
        key = {};
        skipWs(piece, p);
        if (p < piece.size() && piece[p] != '(')
            MySQLDumpImporter::identifier(piece, p); // the index name
        const auto own = group(piece, p);
        skipWs(piece, p);
        if (!own || !keywordAt(piece, p, "REFERENCES"))
            return PieceRole::dropped;
        p += 10;
        const auto target = MySQLDumpImporter::identifier(piece, p);
        if (!target || target->isEmpty())
            return PieceRole::dropped;
        key.own = keyNames(*own);
        key.target = *target;
        if (const auto referenced = group(piece, p))
            key.referenced = keyNames(*referenced);
        return key.own.isEmpty() ? PieceRole::dropped : PieceRole::key;
    }
    if (constraint)
        return PieceRole::dropped;
    // Only the whole word marks a key: columns named keyword or index_no stay columns.
    for (const char *word : {"KEY", "UNIQUE", "INDEX", "FULLTEXT", "SPATIAL", "CHECK", "PERIOD"})
        if (keywordAt(piece, p, word))
            return PieceRole::dropped;
    return PieceRole::column;
}

// Whether a MySQL column type holds bytes rather than text: its values are stored as blobs,
// also where a dump writes them as quoted strings.
bool binaryType(const QByteArray &type)
{
    QByteArray word = type;
    if (word.startsWith('"'))
        word = word.mid(1);
    qsizetype end = 0;
    while (end < word.size() && isLetter(word[end]))
        ++end;
    word = word.left(end).toUpper();
    return word.endsWith("BLOB") || word == "BINARY" || word == "VARBINARY" || word == "BIT";
}

QByteArray keyClause(const MySQLDumpImporter::Key &key)
{
    if (key.primary)
        return "PRIMARY KEY (" + quotedList(key.own) + ")";
    QByteArray out = "FOREIGN KEY (" + quotedList(key.own) + ") REFERENCES " + importQuoted(key.target);
    if (!key.referenced.isEmpty())
        out += " (" + quotedList(key.referenced) + ")";
    return out;
}

} // namespace

namespace {

// The part of an INSERT or REPLACE before its values.
struct InsertHead
{
    bool replace = false;
    std::optional<QByteArray> table;
    QList<QByteArray> columns;
    qsizetype tuples = -1; // offset of the first tuple; -1: no VALUES form
};

InsertHead readInsertHead(const QByteArray &s, qsizetype from, bool latin1)
{
    InsertHead head;
    qsizetype p = from;
    head.replace = word(s, p).startsWith("REPLACE");
    for (;;) {
        skipWs(s, p);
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
    head.table = MySQLDumpImporter::identifier(s, p, latin1);
    if (!head.table)
        return head;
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
            if (auto name = MySQLDumpImporter::identifier(s, p, latin1))
                head.columns.append(*name);
            else
                ++p;
        }
    }
    skipWs(s, p);
    const QByteArray values = word(s, p);
    if (values != "VALUES" && values != "VALUE")
        return head;
    skipWs(s, p);
    head.tuples = p;
    return head;
}

// The end of the parenthesised group (a tuple, a function's arguments) that opens at p, just
// past its closing parenthesis; quoted runs are skipped. -1 when the bytes end first.
qsizetype groupEnd(const QByteArray &s, qsizetype p)
{
    int depth = 0;
    char quote = 0;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        if (quote) {
            if (c == '\\')
                ++p;
            else if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return p + 1;
        }
    }
    return -1;
}

} // namespace

MySQLDumpImporter::MySQLDumpImporter(SQLWriter &writer) : w(writer) {}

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

void MySQLDumpImporter::append(char c)
{
    buf += c;
    if (m_firstByte < 0 && !isWs(c)) {
        m_firstByte = buf.size() - 1;
        m_stmtLine = m_line;
    }
    checkSize();
}

void MySQLDumpImporter::checkSize()
{
    // The tail kept while skipping is enough to see the delimiter and a comment start.
    constexpr qsizetype tail = 64;
    peakBuffer = std::max(peakBuffer, buf.size());
    if (m_overflow) {
        if (buf.size() > 64 * 1024)
            buf.remove(0, buf.size() - std::max(tail, delim.size()));
        return;
    }
    if (buf.size() > streamAbove && buf.size() >= m_nextStream && m_firstByte >= 0 && !m_directive)
        streamStatement();
    if (m_overflow || buf.size() <= maxStatement)
        return;
    m_overflow = true;
    m_tooLong = true;
    m_overflowLine = m_stmtLine ? m_stmtLine : m_line;
    buf.remove(0, buf.size() - std::max(tail, delim.size()));
    buf.squeeze();
    m_firstByte = 0;
}

// A long statement is not held whole where that is not needed: an INSERT has its finished rows
// written as the rest streams in, and a statement the import ignores is only scanned for its
// end. A table definition is kept whole, up to the limit.
void MySQLDumpImporter::streamStatement()
{
    // A statement held whole gets room up to the limit at once: growing by doubling would copy it
    // each time and could hold twice the limit for a moment.
    auto holdWhole = [this] {
        if (buf.capacity() <= maxStatement)
            buf.reserve(maxStatement + 1);
    };
    if (hasPrefixCI(buf, m_firstByte, "CREATE") || hasPrefixCI(buf, m_firstByte, "ALTER")) {
        m_nextStream = std::numeric_limits<qsizetype>::max();
        holdWhole();
        return;
    }
    const bool insertion = hasPrefixCI(buf, m_firstByte, "INSERT") || hasPrefixCI(buf, m_firstByte, "REPLACE");
    const InsertHead head = insertion ? readInsertHead(buf, m_firstByte, charset == Charset::latin1) : InsertHead();
    auto setAside = [this] {
        m_overflow = true;
        buf.remove(0, std::max<qsizetype>(0, buf.size() - std::max<qsizetype>(64, delim.size())));
        buf.squeeze();
        m_firstByte = 0;
    };
    if (!head.table || head.tuples < 0) {
        // Counted here, with the note an INSERT of another form gets.
        if (m_insertHead.isEmpty())
            handle(buf);
        setAside();
        return;
    }
    // The rows up to the last one that a comma follows are finished.
    qsizetype rest = -1;
    bool ended = false;
    for (qsizetype p = head.tuples;;) {
        skipWs(buf, p);
        if (p >= buf.size())
            break;
        if (buf[p] != '(') {
            ended = true;
            break;
        }
        const qsizetype end = groupEnd(buf, p);
        if (end < 0)
            break;
        p = end;
        skipWs(buf, p);
        if (p >= buf.size())
            break;
        if (buf[p] != ',') {
            ended = true;
            break;
        }
        rest = ++p;
    }
    if (rest < 0 && !ended) {
        // One row so far: looked at again when it has doubled, so that it is read a few times only.
        m_nextStream = buf.size() * 2;
        holdWhole();
        return;
    }
    if (m_insertHead.isEmpty())
        ++statements;
    const InsertEnd done = insert(rest < 0 ? buf : buf.left(rest), m_firstByte);
    if (ended || done.stopped || rest < 0) {
        setAside();
        return;
    }
    if (m_insertHead.isEmpty())
        m_insertHead = buf.mid(m_firstByte, head.tuples - m_firstByte);
    buf = m_insertHead + buf.sliced(rest);
    m_firstByte = 0;
    m_nextStream = 0;
}

void MySQLDumpImporter::endStatement()
{
    if (m_tooLong)
        w.noteSkip(m_overflowLine, m_insertHead.isEmpty()
                                       ? QStringLiteral("the statement is longer than %1").arg(importSizeText(maxStatement))
                                       : QStringLiteral("a row is longer than %1; the rows before it are kept")
                                             .arg(importSizeText(maxStatement)));
    else if (m_overflow)
        ; // a statement set aside, counted then
    else if (!m_insertHead.isEmpty())
        insert(buf, m_firstByte);
    else
        handle(buf);
    buf.clear();
    m_firstByte = -1;
    m_stmtLine = 0;
    m_overflow = false;
    m_tooLong = false;
    m_directive = false;
    m_insertHead.clear();
    m_nextStream = 0;
}

bool MySQLDumpImporter::plainByte(char c) const
{
    switch (c) {
    case '\n':
    case '\r':
    case ' ':
    case '\t':
    case '"':
    case '\'':
    case '`':
    case '#':
    case '*':
    case '-':
    case '/':
        return false;
    default:
        return c != delim.back();
    }
}

void MySQLDumpImporter::appendRun(const char *run, qint64 n)
{
    m_line += std::count(run, run + n, '\n');
    // A statement is held up to the limit and not a run past it, which would make the buffer
    // grow (and be copied) once more only to be dropped.
    for (qint64 room = maxStatement + 1 - buf.size(); !m_overflow && room > 0 && n > room;
         room = maxStatement + 1 - buf.size()) {
        buf.append(run, room);
        checkSize();
        run += room;
        n -= room;
    }
    buf.append(run, n);
    checkSize();
}

void MySQLDumpImporter::feed(const char *data, qint64 size)
{
    auto dropLast = [this] {
        buf.chop(1);
        if (m_firstByte >= buf.size() && !m_overflow) {
            m_firstByte = -1;
            m_stmtLine = 0;
        }
    };
    for (qint64 i = 0; i < size; ++i) {
        const char c = data[i];
        switch (mode) {
        case Mode::normal:
            if (m_directive) {
                append(c);
                if (c == '\n')
                    delimiterDirective();
                break;
            }
            if (c == '\n') {
                append(c);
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
                m_comment.clear();
            } else if (c == '-' && buf.endsWith('-')) {
                dropLast();
                mode = Mode::line;
            } else if (c == '*' || c == '-') {
                append(c);
            } else if (m_firstByte >= 0 && plainByte(c)) {
                // Bytes that start nothing and end nothing are taken as a run.
                qint64 end = i + 1;
                while (end < size && plainByte(data[end]))
                    ++end;
                appendRun(data + i, end - i);
                i = end - 1;
                continue;
            } else {
                append(c);
                // A DELIMITER line is a client command, not SQL: it is read whole before any
                // delimiter matching, so that "DELIMITER ;;" is seen while ";" is in force.
                if (!m_overflow && m_firstByte >= 0 && buf.size() - m_firstByte == 10 && (c == ' ' || c == '\t')
                    && hasPrefixCI(buf, m_firstByte, "DELIMITER")) {
                    m_directive = true;
                } else if (buf.endsWith(delim)) {
                    buf.chop(delim.size());
                    endStatement();
                }
            }
            break;
        case Mode::single:
        case Mode::double_: {
            const char quote = mode == Mode::single ? '\'' : '"';
            if (!esc && c != quote && c != '\\') {
                // The run up to the next quote or backslash is taken whole.
                qint64 end = i + 1;
                while (end < size && data[end] != quote && data[end] != '\\')
                    ++end;
                appendRun(data + i, end - i);
                i = end - 1;
                continue;
            }
            append(c);
            if (esc)
                esc = false;
            else if (c == quote)
                mode = Mode::normal;
            else if (c == '\\')
                esc = true;
            break;
        }
        case Mode::backtick:
            append(c);
            if (c == '`')
                mode = Mode::normal;
            break;
        case Mode::line:
            if (c == '\n') {
                mode = Mode::normal;
                append(c);
            }
            break;
        case Mode::block:
            if (c == '/' && star) {
                mode = Mode::normal;
                append(' ');
                // A version comment is not run, but the character set it names holds for the
                // strings that follow (the SET NAMES of every dump is written in one).
                qsizetype at = m_comment.startsWith("M!") ? 2 : m_comment.startsWith('!') ? 1 : -1;
                if (at > 0) {
                    while (at < m_comment.size() && isDigit(m_comment[at]))
                        ++at;
                    skipWs(m_comment, at);
                    if (keywordAt(m_comment, at, "SET"))
                        setNames(m_comment, at + 3);
                }
            } else if (m_comment.size() < 64) {
                m_comment += c;
            }
            star = c == '*';
            break;
        }
        if (c == '\n')
            ++m_line;
    }
}

void MySQLDumpImporter::delimiterDirective()
{
    if (m_overflow) {
        // Only a DELIMITER line can end at a line feed.
        if (m_directive)
            endStatement();
        return;
    }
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

void MySQLDumpImporter::finish()
{
    if (mode == Mode::line)
        mode = Mode::normal; // a last comment without line feed ends with the file
    if (mode == Mode::normal) {
        if (m_directive)
            delimiterDirective();
        else
            endStatement();
    } else if (m_overflow) {
        endStatement();
    } else {
        qsizetype p = 0;
        skipWs(buf, p);
        if (p < buf.size())
            w.noteSkip(m_stmtLine, QStringLiteral("the last statement is not closed: a string, quoted name or comment runs to the end of the file"));
    }
    buf.clear();
    m_firstByte = -1;
    m_stmtLine = 0;
    m_overflow = false;
    m_tooLong = false;
    m_insertHead.clear();
    m_nextStream = 0;
    declareKeptText();
}

// A column where a number had to stay text is declared without its type, which SQLite would
// take to round such numbers (and its integrity check to call the file damaged); the type
// stays in the definition as a comment.
void MySQLDumpImporter::declareKeptText()
{
    QList<QByteArray> names = m_defs.keys();
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : std::as_const(names)) {
        TableDefinition &def = m_defs[name];
        bool any = false;
        for (const Column &c : std::as_const(def.columnDefs)) {
            if (!c.keptText || c.type.isEmpty())
                continue;
            any = true;
            w.notes.append(QStringLiteral("Column %1.%2 holds numbers with more digits than SQLite keeps: they are "
                                          "stored as text, and the column is declared without its type %3")
                               .arg(QString::fromUtf8(name), QString::fromUtf8(c.name), QString::fromUtf8(c.type)));
        }
        if (any) {
            def.assemble();
            w.declare(def.name, def.sql);
        }
    }
}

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
    else if (hasPrefixCI(stmt, p, "ALTER"))
        alterTable(stmt.mid(p));
    else if (keywordAt(stmt, p, "USE")) {
        // Only named in reports: a dump of several databases still gives one set of tables.
        qsizetype q = p + 3;
        if (auto database = identifier(stmt, q))
            m_database = *database;
    } else if (keywordAt(stmt, p, "SET")) {
        setNames(stmt, p + 3);
    }
}

void MySQLDumpImporter::setNames(const QByteArray &s, qsizetype p)
{
    skipWs(s, p);
    if (!keywordAt(s, p, "NAMES"))
        return;
    p += 5;
    skipWs(s, p);
    if (p < s.size() && (s[p] == '\'' || s[p] == '"' || s[p] == '`'))
        ++p;
    const qsizetype start = p;
    while (p < s.size() && isNameByte(s[p]))
        ++p;
    const QByteArray name = s.mid(start, p - start).toLower();
    if (name.isEmpty())
        return;
    // The utf8 sets, binary and every other set are taken as they are.
    charset = name == "latin1" || name == "cp1252" ? Charset::latin1 : Charset::utf8;
}

std::optional<QByteArray> MySQLDumpImporter::identifier(const QByteArray &bytes, qsizetype &pos, bool latin1)
{
    auto text = [latin1](const QByteArray &raw) { return latin1 ? latin1Text(raw) : QString::fromUtf8(raw).toUtf8(); };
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
            return text(name);
        }
        const qsizetype start = pos;
        while (pos < bytes.size() && isNameByte(bytes[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        return text(bytes.mid(start, pos - start));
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

void MySQLDumpImporter::TableDefinition::assemble(const QByteArray &tableName)
{
    // A lone INTEGER primary key column is the rowid itself: it keeps its type in the stored
    // form too, since the type decides where SQLite keeps the value.
    QList<QByteArray> primary;
    int primaryClauses = 0;
    for (const Column &c : std::as_const(columnDefs))
        if (c.primary) {
            primary.append(c.name);
            ++primaryClauses;
        }
    for (const Key &k : std::as_const(keys))
        if (k.primary) {
            primary += k.own;
            ++primaryClauses;
        }
    const QByteArray rowidAlias = primaryClauses == 1 && primary.size() == 1 ? primary.first() : QByteArray();
    QList<QByteArray> declared;
    QList<QByteArray> stored;
    for (const Column &c : std::as_const(columnDefs)) {
        const QByteArray head = importQuoted(c.name);
        const QByteArray tail = c.primary ? " PRIMARY KEY" : "";
        if (c.keptText && !c.type.isEmpty())
            declared.append(head + " /* " + c.type + " */" + tail);
        else
            declared.append(head + (c.type.isEmpty() ? QByteArray() : " " + c.type) + tail);
        const bool alias = c.type.compare("INTEGER", Qt::CaseInsensitive) == 0
            && c.name.compare(rowidAlias, Qt::CaseInsensitive) == 0;
        stored.append(head + (alias ? " " + c.type : QByteArray()) + tail);
    }
    for (const Key &k : std::as_const(keys)) {
        declared.append(keyClause(k));
        stored.append(keyClause(k));
    }
    sql = "CREATE TABLE " + importQuoted(name) + " (" + declared.join(", ") + ")";
    storedSql = "CREATE TABLE " + importQuoted(tableName.isEmpty() ? name : tableName) + " (" + stored.join(", ") + ")";
}

std::optional<MySQLDumpImporter::TableDefinition> MySQLDumpImporter::translateCreate(const QString &statement)
{
    constexpr auto ci = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    thread_local const QRegularExpression head(
        QStringLiteral("^CREATE\\s+(TEMPORARY\\s+)?TABLE\\s+(IF\\s+NOT\\s+EXISTS\\s+)?"), ci);
    // Type words may end in digits (INT8, FLOAT4, INET6).
    thread_local const QRegularExpression typePattern(
        QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9]*)(\\s*\\(\\s*[0-9]+(\\s*,\\s*[0-9]+)?\\s*\\))?"));
    thread_local const QRegularExpression primaryKey(QStringLiteral("PRIMARY\\s+KEY"), ci);

    const QRegularExpressionMatch m = head.match(statement);
    if (!m.hasMatch())
        return std::nullopt;
    TableDefinition def;
    def.ifNotExists = !m.captured(2).isEmpty();
    const QByteArray bytes = statement.toUtf8();
    qsizetype p = m.captured(0).toUtf8().size();
    auto name = identifier(bytes, p);
    if (!name)
        return std::nullopt;
    def.name = *name;
    qsizetype open = bytes.indexOf('(', p);
    if (open < 0)
        return std::nullopt;
    const QByteArray body = group(bytes, open).value_or(QByteArray());
    for (const QByteArray &raw : splitTopLevel(body)) {
        const QByteArray pieceBytes = QString::fromUtf8(raw).trimmed().toUtf8();
        if (pieceBytes.isEmpty())
            continue;
        Key key;
        const PieceRole role = pieceRole(pieceBytes, key);
        if (role == PieceRole::key)
            def.keys.append(key);
        if (role != PieceRole::column)
            continue;
        qsizetype q = 0;
        auto column = identifier(pieceBytes, q);
        if (!column)
            continue;
        const QString rest = QString::fromUtf8(pieceBytes.mid(q));
        Column col;
        col.name = *column;
        const auto tm = typePattern.match(rest);
        if (tm.hasMatch()) {
            QByteArray word = tm.captured(1).toUtf8();
            const QByteArray size = tm.captured(0).trimmed().toUtf8().mid(word.size());
            if (word.compare("ENUM", Qt::CaseInsensitive) == 0 || word.compare("SET", Qt::CaseInsensitive) == 0)
                word = word.toUpper();
            // A type word SQLite reads as a keyword (SET) is written as a name, which SQLite
            // takes as the same type word.
            if (sqlite3_keyword_check(word.constData(), int(word.size())))
                word = importQuoted(word);
            col.type = word + size;
        }
        // Words inside COMMENT or DEFAULT text are not a key.
        col.primary = primaryKey.match(withoutQuotedRuns(rest)).hasMatch();
        def.columnDefs.append(col);
        def.columns.append(col.name);
    }
    if (def.columnDefs.isEmpty())
        return std::nullopt;
    def.assemble();
    return def;
}

std::optional<std::pair<QByteArray, QList<MySQLDumpImporter::Key>>>
MySQLDumpImporter::translateAlter(const QByteArray &statement)
{
    qsizetype p = 0;
    skipWs(statement, p);
    if (!keywordAt(statement, p, "ALTER"))
        return std::nullopt;
    p += 5;
    for (const char *word : {"ONLINE", "IGNORE"}) {
        skipWs(statement, p);
        if (keywordAt(statement, p, word))
            p += qsizetype(std::strlen(word));
    }
    skipWs(statement, p);
    if (!keywordAt(statement, p, "TABLE"))
        return std::nullopt;
    p += 5;
    const auto table = identifier(statement, p);
    if (!table)
        return std::nullopt;
    QList<Key> keys;
    for (const QByteArray &clause : splitTopLevel(statement.mid(p))) {
        qsizetype q = 0;
        skipWs(clause, q);
        if (!keywordAt(clause, q, "ADD"))
            continue;
        Key key;
        if (pieceRole(clause.mid(q + 3), key) == PieceRole::key)
            keys.append(key);
    }
    if (keys.isEmpty())
        return std::nullopt;
    return std::pair{*table, keys};
}

namespace {

// Names as SQLite compares them: ASCII letters without case, every other byte as it is.
QByteArray foldedName(const QByteArray &name)
{
    QByteArray out = name;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

} // namespace

std::optional<QByteArray> MySQLDumpImporter::tableNamed(const QByteArray &name) const
{
    if (const auto it = m_stored.constFind(name); it != m_stored.constEnd())
        return *it;
    if (const auto it = m_anyCase.constFind(foldedName(name)); it != m_anyCase.constEnd())
        return *it;
    return std::nullopt;
}

QByteArray MySQLDumpImporter::newTable(const QByteArray &name)
{
    QByteArray stored = name;
    const auto owner = m_taken.constFind(foldedName(name));
    if (owner != m_taken.constEnd()) {
        for (int n = 2;; ++n) {
            stored = name + '_' + QByteArray::number(n);
            if (!m_taken.contains(foldedName(stored)))
                break;
        }
        const QByteArray taken = m_stored.value(*owner, *owner);
        w.notes.append(QStringLiteral("Table %1 is stored as %2, since SQLite does not tell its name from %3")
                           .arg(QString::fromUtf8(name), QString::fromUtf8(stored), QString::fromUtf8(taken)));
    }
    // The stored name belongs to this table of the dump: a later table of the dump with that
    // very name is renamed in turn, never put in its place.
    m_taken.insert(foldedName(stored), name);
    m_stored.insert(name, stored);
    if (!m_anyCase.contains(foldedName(name)))
        m_anyCase.insert(foldedName(name), stored);
    m_tableDatabase.insert(stored, m_database);
    return stored;
}

void MySQLDumpImporter::createTable(const QString &statement)
{
    auto def = translateCreate(statement);
    if (!def)
        return;
    // Only a CREATE makes a second table of a name that differs in case; the same name again
    // is the same table.
    const auto known = m_stored.constFind(def->name);
    const QByteArray dumpName = def->name;
    const QByteArray stored = known != m_stored.constEnd() ? *known : newTable(def->name);
    if (stored != def->name) {
        def->name = stored;
        def->assemble();
    }
    // MySQL keeps an existing table for IF NOT EXISTS, and so do we.
    if (def->ifNotExists && tables.contains(def->name))
        return;
    if (known != m_stored.constEnd() && tables.contains(stored)) {
        // One file holds one table of a name, the later definition (a dump of several
        // databases has one per database): what the earlier held is not counted as kept.
        const qint64 lost = m_tableRows.take(stored);
        rows -= lost;
        const QByteArray before = m_tableDatabase.value(stored);
        auto qualified = [&](const QByteArray &db) {
            return QString::fromUtf8(db.isEmpty() ? dumpName : db + '.' + dumpName);
        };
        w.notes.append(QStringLiteral("Table %1 is replaced by the later %2 of the same name; its %3 rows are not in the file")
                           .arg(qualified(before), qualified(m_database), QString::number(lost)));
        m_tableDatabase.insert(stored, m_database);
    }
    w.exec("DROP TABLE IF EXISTS " + importQuoted(def->name));
    w.forget(def->name);
    m_defs.remove(def->name);
    // The definition the file will show must be one SQLite takes, not only the stored one.
    if (w.parses(def->sql) && w.exec(def->storedSql)) {
        tables.insert(def->name, def->columns);
        m_defs.insert(def->name, *def);
        w.declare(def->name, def->sql);
    } else {
        w.noteSkip(m_stmtLine, w.lastError);
    }
}

// SQLite adds no key to an existing table: the table is built again with the keys, its rows
// copied over, and put in the old one's place.
void MySQLDumpImporter::alterTable(const QByteArray &statement)
{
    auto alter = translateAlter(statement);
    if (!alter)
        return;
    alter->first = tableNamed(alter->first).value_or(alter->first);
    const auto it = m_defs.constFind(alter->first);
    if (it == m_defs.constEnd()) {
        w.noteSkip(m_stmtLine, QStringLiteral("ALTER TABLE of a table the file does not define"));
        return;
    }
    TableDefinition def = *it;
    def.keys += alter->second;
    QByteArray temp = def.name + "_rebuilt";
    while (tables.contains(temp))
        temp += '_';
    def.assemble(temp);
    const QByteArray quotedTemp = importQuoted(temp);
    const QByteArray quotedName = importQuoted(def.name);
    TableDefinition probe = def;
    probe.name = temp;
    probe.assemble();
    if (!w.parses(probe.sql) || !w.execOwn(def.storedSql)) {
        w.noteSkip(m_stmtLine, w.lastError);
        return;
    }
    if (!w.execOwn("INSERT INTO " + quotedTemp + " SELECT * FROM " + quotedName)) {
        const QString reason = w.lastError;
        w.execOwn("DROP TABLE " + quotedTemp);
        w.noteSkip(m_stmtLine, reason);
        return;
    }
    if (!w.execOwn("DROP TABLE " + quotedName) || !w.execOwn("ALTER TABLE " + quotedTemp + " RENAME TO " + quotedName))
        throw ImportError(w.lastError);
    // Statements prepared for the old table are prepared again by SQLite on their next use.
    m_defs.insert(def.name, def);
    w.declare(def.name, def.sql);
}

MySQLDumpImporter::InsertEnd MySQLDumpImporter::insert(const QByteArray &s, qsizetype from)
{
    const qint64 line = m_stmtLine;
    const bool latin1 = charset == Charset::latin1;
    InsertEnd result;
    const InsertHead head = readInsertHead(s, from, latin1);
    if (!head.table) {
        w.noteSkip(line, QStringLiteral("no table name"));
        return result;
    }
    if (head.tuples < 0) {
        w.noteSkip(line, QStringLiteral("only INSERT … VALUES is imported"));
        return result;
    }
    const bool replace = head.replace;
    const std::optional<QByteArray> &named = head.table;
    const QList<QByteArray> &explicitColumns = head.columns;
    std::optional<QByteArray> table = tableNamed(*named);
    qsizetype p = head.tuples;
    result.tuples = p;

    sqlite3_stmt *stmt = nullptr;
    qsizetype ncols = 0;
    bool firstTuple = true;
    bool stop = false;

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
            qsizetype end = p + 1;
            while (end < s.size() && s[end] != quote && s[end] != '\\')
                ++end;
            out.append(s.constData() + p, end - p);
            p = end;
        }
        return out;
    };
    // Values are converted here as the declared column types would convert them, since the
    // stored table converts nothing (see TableDefinition::storedSql).
    QList<ImportAffinity> affinities;
    QList<bool> binary;
    QList<Column *> targets; // the definition of each target column, where there is one
    // The values of the row being bound, kept until it has been stepped (bound without copies).
    QVarLengthArray<QByteArray, 16> held;
    auto keptText = [&](int k, bool kept) {
        if (kept && targets[k - 1])
            targets[k - 1]->keptText = true;
    };
    // Bytes of a binary column stay bytes; text becomes UTF-8 from the set it is written in.
    auto bindText = [&](int k, const QByteArray &bytes, bool blob, bool fromLatin1) {
        if (k > ncols)
            return;
        if (blob || binary[k - 1]) {
            held.append(bytes);
            sqlite3_bind_blob64(stmt, k, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
            return;
        }
        held.append(fromLatin1 ? latin1Text(bytes) : bytes);
        keptText(k, importBind(stmt, k, held.back(), false, affinities[k - 1]));
    };
    auto bindNumber = [&](int k, const QByteArray &tok) {
        if (k > ncols)
            return;
        held.append(tok);
        keptText(k, importBind(stmt, k, tok, true, affinities[k - 1]));
    };
    auto bindValue = [&](int k) {
        skipWs(s, p);
        if (p >= s.size())
            return;
        const char c = s[p];
        if (c == '\'' || c == '"') {
            ++p;
            bindText(k, readString(c), false, latin1);
            return;
        }
        if (c == '0' && p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
            p += 2;
            const qsizetype start = p;
            while (p < s.size() && (isLetter(s[p]) || isDigit(s[p]) || s[p] == '_'))
                ++p;
            bindText(k, hexBytes(QByteArrayView(s).sliced(start, p - start)), true, false);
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
                    bindText(k, hexBytes(readString('\'')), true, false);
                    return;
                }
                if (w1 == "B" || w1 == "N") {
                    ++p;
                    bindText(k, readString('\''), false, latin1);
                    return;
                }
            }
            if (w1 == "NULL")
                return;
            if (w1 == "TRUE" || w1 == "FALSE") {
                if (k <= ncols)
                    importBindInt(stmt, k, w1 == "TRUE" ? 1 : 0, affinities[k - 1]);
                return;
            }
            qsizetype q = p;
            skipWs(s, q);
            if (w1.startsWith('_') && q < s.size() && (s[q] == '\'' || s[q] == '"')) {
                // The introducer names the set the string is written in.
                p = q + 1;
                const bool fromLatin1 = w1 == "_LATIN1" || (latin1 && !w1.startsWith("_UTF8"));
                bindText(k, readString(s[q]), w1 == "_BINARY", fromLatin1);
                return;
            }
            if (q < s.size() && s[q] == '(') {
                const qsizetype end = groupEnd(s, q);
                q = end < 0 ? s.size() : end;
            }
            p = q;
            bindText(k, s.mid(start, p - start), false, latin1);
            return;
        }
        if (c != ')' && c != ',')
            ++p;
    };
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

    qint64 *kept = nullptr;
    while (!stop) {
        skipWs(s, p);
        if (p >= s.size() || s[p] != '(')
            break;
        ++p;
        if (firstTuple) {
            firstTuple = false;
            const int n = countValues(p);
            QList<QByteArray> columns;
            if (!explicitColumns.isEmpty()) {
                if (!table) {
                    w.noteSkip(line, QStringLiteral("no such table: ") + QString::fromUtf8(*named));
                    result.stopped = true;
                    return result;
                }
                columns = explicitColumns;
            } else if (auto it = table ? tables.constFind(*table) : tables.constEnd(); it != tables.constEnd() && !it->isEmpty()) {
                columns = *it;
                if (n < columns.size())
                    columns = columns.mid(0, n);
            } else {
                if (!table)
                    table = newTable(*named);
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
                result.stopped = true;
                return result;
            }
            ncols = columns.size();
            kept = &m_tableRows[*table];
            const auto def = m_defs.find(*table);
            for (const QByteArray &col : std::as_const(columns)) {
                Column *target = nullptr;
                if (def != m_defs.end())
                    for (Column &c : def->columnDefs)
                        if (c.name.compare(col, Qt::CaseInsensitive) == 0)
                            target = &c;
                const QByteArray type = target ? target->type : QByteArray();
                affinities.append(importAffinity(type));
                binary.append(binaryType(type));
                targets.append(target);
            }
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        held.clear();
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
            ++*kept;
            if (++rows % importCommitRows == 0)
                w.commitAndBegin();
        } else {
            w.noteSkip(line, w.lastError);
        }
        skipWs(s, p);
        if (p < s.size() && s[p] == ',')
            ++p;
    }
    result.stopped = stop || p < s.size();
    return result;
}

} // namespace vostrel
