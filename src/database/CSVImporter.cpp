/*
 * Turns CSV bytes, fed in chunks, into rows of a SQLite table named "data". feed() hands them to
 * scan(), whose quote, field and record state lives in members, so a chunk may end in mid-field.
 * Finished records wait in `pending` until setup() picks header, names and types from that sample,
 * creates the table and inserts them; later records go straight to insert(). The caller must end
 * with finish(), which flushes an unterminated last record and runs setup() for short input. A row
 * SQLite refuses is noted and skipped, while an oversized record or a failed table setup throws
 * ImportError.
 */
#include "database/CSVImporter.h"

#include <sqlite3.h>

#include <QSet>

#include <cstring>

namespace vostrel {

namespace {

constexpr int typeText = 0;
constexpr int typeInteger = 1;
constexpr int typeReal = 2;
constexpr qsizetype sampleRecords = 2000;

// Strict check that decides between UTF-8 and Latin-1 for a field. A Latin-1 "é" (byte E9)
// followed by a plain letter fails, because the letter is no continuation byte.
bool validUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        uint cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its n continuation bytes must all lie before the end, so a sequence
        // cut short is invalid and p[i] below stays in bounds.
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        // Refuses code points written in more bytes than they need, surrogate halves and values
        // above the Unicode range: E0 80 80 decodes to 0, which is below 0x800.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

// Field text as UTF-8 bytes: unchanged when valid, else read as Latin-1.
QByteArray utf8Form(const QByteArray &bytes)
{
    return validUtf8(bytes) ? bytes : QString::fromLatin1(bytes).toUtf8();
}

QString decoded(const QByteArray &bytes)
{
    return validUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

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

} // namespace

CSVImporter::CSVImporter(SQLWriter &writer, char delim) : w(writer), delimiter(delim) {}

// Counts the candidates outside quotes up to the first unquoted line feed, so only the first
// record decides. With no candidate found the answer is a comma.
char CSVImporter::detectDelimiter(const QByteArray &sample)
{
    const char candidates[] = {',', ';', '\t', '|'};
    qint64 counts[4] = {0, 0, 0, 0};
    bool quoted = false;
    for (char c : sample) {
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c == '\n')
            break;
        for (int i = 0; i < 4; ++i)
            if (c == candidates[i])
                ++counts[i];
    }
    char best = ',';
    qint64 bestCount = 0;
    for (int i = 0; i < 4; ++i) {
        // A tie goes to the lower character code, whatever the array order: one comma and one tab
        // in the line choose the tab.
        if (counts[i] > bestCount || (counts[i] == bestCount && bestCount > 0 && candidates[i] < best)) {
            best = candidates[i];
            bestCount = counts[i];
        }
    }
    return best;
}

void CSVImporter::noteByte(char c)
{
    // Remembers the line of the record's first non-blank byte, with 0 meaning none yet. A quoted
    // field may span lines, and messages should name where the record began.
    if (m_recordLine == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n')
        m_recordLine = m_line;
    if (++m_recordBytes > importMaxUnit)
        throw ImportError(QStringLiteral("The record at line %1 is longer than 64 MiB").arg(m_recordLine ? m_recordLine : m_line));
}

void CSVImporter::feed(const char *data, qint64 size)
{
    // The byte-order mark is looked for in the first three bytes of the file, however the
    // file is cut into chunks.
    if (first) {
        const qint64 take = std::min<qint64>(size, 3 - m_head.size());
        m_head.append(data, take);
        if (m_head.size() < 3)
            return;
        first = false;
        if (m_head != "\xEF\xBB\xBF")
            scan(m_head.constData(), m_head.size());
        m_head.clear();
        data += take;
        size -= take;
    }
    scan(data, size);
}

void CSVImporter::scan(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        const char c = data[i];
        if (inQuotes) {
            // A quote inside quotes is ambiguous until the next byte, which may come in the next
            // chunk. A second quote makes one literal quote; another byte closes the quoted part
            // and is then handled below as ordinary input.
            if (!quotePending) {
                if (c == '"') {
                    quotePending = true;
                } else {
                    field += c;
                    noteByte(c);
                }
                if (c == '\n')
                    ++m_line;
                continue;
            }
            if (c == '"') {
                field += '"';
                noteByte(c);
                quotePending = false;
                continue;
            }
            inQuotes = false;
            quotePending = false;
        }
        if (c == '"') {
            noteByte(c);
            // A quote opens a quoted part only at the very start of a field. In ab"c it is kept as
            // text, and `quotedField` stops a field that began with "" from opening again.
            if (!field.isEmpty() || quotedField) {
                field += c;
            } else {
                inQuotes = true;
                quotedField = true;
            }
        } else if (c == delimiter) {
            noteByte(c);
            endField();
        } else if (c == '\r') {
        } else if (c == '\n') {
            // An empty line makes no record, but a line holding just "" does, as `quotedField` is
            // set.
            if (!record.isEmpty() || !field.isEmpty() || quotedField)
                endRecord();
            ++m_line;
        } else {
            noteByte(c);
            field += c;
        }
    }
}

void CSVImporter::endField()
{
    record.append(field);
    field.clear();
    quotedField = false;
}

void CSVImporter::endRecord()
{
    endField();
    QList<QByteArray> fields;
    fields.swap(record);
    const qint64 line = m_recordLine ? m_recordLine : m_line;
    const qint64 bytes = m_recordBytes;
    m_recordLine = 0;
    m_recordBytes = 0;
    if (ready) {
        insert(fields, line);
        return;
    }
    pending.append(fields);
    m_pendingLines.append(line);
    m_pendingBytes += bytes;
    // The sample is bounded in bytes too, so that a few huge records do not hold the memory.
    if (pending.size() >= sampleRecords || m_pendingBytes > importMaxUnit)
        setup();
}

void CSVImporter::finish()
{
    // Input shorter than three bytes is still held back in `m_head` and has to be scanned before
    // the last record is closed.
    if (first && !m_head.isEmpty()) {
        first = false;
        scan(m_head.constData(), m_head.size());
    }
    if (!field.isEmpty() || !record.isEmpty() || quotedField) {
        endRecord();
    }
    if (!ready)
        setup();
}

bool CSVImporter::numberLike(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    // strchr() also finds the terminating zero of its string, hence the separate test for a zero
    // byte.
    for (char c : text)
        if (!std::strchr("0123456789+-.eE", c) || c == 0)
            return false;
    return true;
}

void CSVImporter::setup()
{
    if (pending.isEmpty()) {
        ready = true;
        return;
    }
    const QList<QByteArray> &head = pending.first();
    QList<QString> candidates;
    for (const QByteArray &f : head)
        candidates.append(decoded(f));
    // The first record is a header only if another follows and its names are non-empty, distinct
    // and not numbers. "id,name" qualifies; "id,7" does not and is imported as data.
    bool header = pending.size() >= 2;
    QSet<QString> seen;
    for (qsizetype i = 0; header && i < candidates.size(); ++i) {
        const QString &name = candidates[i];
        if (name.isEmpty() || seen.contains(name) || (numberLike(name.toUtf8()) && importParseDouble(name.toUtf8())))
            header = false;
        seen.insert(name);
    }
    ncols = 0;
    for (const auto &r : pending)
        ncols = std::max(ncols, int(r.size()));

    QList<QString> names;
    QSet<QString> taken;
    for (int i = 0; i < ncols; ++i) {
        QString name = header && i < candidates.size() ? trimmedBlanks(candidates[i]) : QString();
        if (name.isEmpty())
            name = QStringLiteral("col%1").arg(i + 1);
        QString chosen = name;
        // Names are compared in lower case because SQLite column names ignore ASCII case:
        // "Name,name" becomes "Name" and "name_2".
        for (int n = 2; taken.contains(chosen.toLower()); ++n)
            chosen = name + QStringLiteral("_") + QString::number(n);
        taken.insert(chosen.toLower());
        names.append(chosen);
    }

    const qsizetype firstData = header ? 1 : 0;
    types.clear();
    // Picks the narrowest type that fits the sampled values: "1" and "2" give INTEGER, "1" and
    // "2.5" give REAL. Empty fields have no say, and a column without a value is TEXT.
    for (int col = 0; col < ncols; ++col) {
        bool intOK = true;
        bool realOK = true;
        bool looked = false;
        bool text = false;
        for (qsizetype r = firstData; r < pending.size() && !text; ++r) {
            if (col >= pending[r].size() || pending[r][col].isEmpty())
                continue;
            const QByteArray value = decoded(pending[r][col]).toUtf8();
            looked = true;
            // A leading zero or plus sign usually belongs to a code or phone number and would be
            // lost in a numeric column, so "007" makes the column text while "0" and "0.5" do not.
            if (!numberLike(value) || (value.startsWith('0') && value.size() > 1 && !value.startsWith("0."))
                || value.startsWith('+')) {
                text = true;
                break;
            }
            if (!importParseInt(value)) {
                intOK = false;
                // Digits too many for 64 bits: a double would lose some, so the column stays text.
                bool digitsOnly = true;
                for (char c : value)
                    if (c != '-' && c != '+' && (c < '0' || c > '9'))
                        digitsOnly = false;
                if (digitsOnly)
                    realOK = false;
            }
            if (!importParseDouble(value))
                realOK = false;
            if (!intOK && !realOK)
                text = true;
        }
        types.append(text || !looked ? typeText : intOK ? typeInteger : realOK ? typeReal : typeText);
    }

    QByteArray create = "CREATE TABLE \"data\" (";
    QByteArray insertSQL = "INSERT INTO \"data\" VALUES (";
    for (int i = 0; i < ncols; ++i) {
        if (i) {
            create += ", ";
            insertSQL += ',';
        }
        create += importQuoted(names[i].toUtf8());
        create += types[i] == typeInteger ? " INTEGER" : types[i] == typeReal ? " REAL" : " TEXT";
        insertSQL += '?';
    }
    create += ')';
    insertSQL += ')';
    if (!w.exec(create))
        throw ImportError(w.lastError);
    stmt = w.prepare(insertSQL);
    if (!stmt)
        throw ImportError(w.lastError);
    ready = true;
    QList<QList<QByteArray>> sample;
    sample.swap(pending);
    QList<qint64> lines;
    lines.swap(m_pendingLines);
    m_pendingBytes = 0;
    // `lines` runs parallel to `sample`, header included, so one index serves both and skipped
    // rows are reported with their own line.
    for (qsizetype r = firstData; r < sample.size(); ++r)
        insert(sample[r], lines[r]);
}

void CSVImporter::insert(const QList<QByteArray> &fields, qint64 line)
{
    // Without records, setup() creates no table and no statement.
    if (!stmt)
        return;
    sqlite3_reset(stmt);
    // sqlite3_reset() keeps the old bindings. Without this call a record shorter than `ncols`
    // would repeat the previous row's values; now its missing columns are NULL.
    sqlite3_clear_bindings(stmt);
    const int n = std::min(int(fields.size()), ncols);
    for (int i = 0; i < n; ++i) {
        const QByteArray &f = fields[i];
        const int p = i + 1;
        if (types[i] != typeText) {
            // Left unbound, an empty field is NULL in a numeric column; in a text column it is
            // stored as an empty string.
            if (f.isEmpty())
                continue;
            const QByteArray value = utf8Form(f);
            if (types[i] == typeInteger) {
                if (auto v = importParseInt(value)) {
                    sqlite3_bind_int64(stmt, p, *v);
                    continue;
                }
            }
            // The types come from the sample alone, so later values may not fit. In an INTEGER
            // column "2.5" is bound as a double, and a value that is no number falls through to
            // text.
            if (auto d = importParseDouble(value)) {
                sqlite3_bind_double(stmt, p, *d);
                continue;
            }
        }
        const QByteArray text = utf8Form(f);
        sqlite3_bind_text64(stmt, p, text.constData(), sqlite3_uint64(text.size()), sqlTransient(), SQLITE_UTF8);
    }
    if (w.step(stmt)) {
        // Only stored rows count towards the next commit; skipped ones do not.
        if (++rows % importCommitRows == 0)
            w.commitAndBegin();
    } else {
        w.noteSkip(line, w.lastError);
    }
}

} // namespace vostrel
