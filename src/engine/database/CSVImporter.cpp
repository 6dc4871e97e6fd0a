/*
 * Turns delimited text, fed in chunks of any size, into the rows of an SQLite table named "data".
 * The first bytes settle the encoding, UTF-16 is converted to UTF-8, and scan() cuts the bytes
 * into fields and records, with its state kept between chunks. The first records are held as a
 * sample, from which setup() decides on a header row, column names and types; it then creates the
 * table and inserts them. Later records go directly to insert(). finish() has to follow the last
 * feed(): it ends an open record, sets up short inputs and settles the declared types.
 */
#include "engine/database/CSVImporter.h"

#include <sqlite3.h>

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace vostrel {

namespace {

constexpr int typeText = 0;
constexpr int typeInteger = 1;
constexpr int typeReal = 2;
constexpr qsizetype sampleRecords = 2000;

// Strict UTF-8: besides broken sequences it refuses overlong forms, surrogates and values above
// U+10FFFF.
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
        // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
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
        // All n following bytes must be inside the buffer; a sequence cut off at the end is
        // invalid.
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        // E0 80 80 decodes to 0, which is overlong for three bytes, and ED A0 80 to the surrogate
        // D800; both are refused.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

// Field text as UTF-8 bytes: unchanged when valid, else read as Latin-1.
QByteArray utf8Form(const QByteArray &bytes)
{
    // Latin-1 gives every byte a character, so this cannot fail: a lone byte E9 becomes C3 A9.
    return validUtf8(bytes) ? bytes : QString::fromLatin1(bytes).toUtf8();
}

QString decoded(const QByteArray &bytes)
{
    return validUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// Line breaks at the ends are kept; other white space goes.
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

namespace {

std::optional<QStringConverter::Encoding> utf16Mark(const QByteArray &head)
{
    if (head.startsWith("\xFF\xFE"))
        return QStringConverter::Utf16LE;
    if (head.startsWith("\xFE\xFF"))
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

enum class CellKind { text, integer, real };

// How a field reads, by the same rules for the sample and for every later record: a number
// with a leading zero or plus sign, or one that no 64-bit integer or double holds exactly,
// is text.
CellKind cellKind(const QByteArray &value)
{
    if (value.isEmpty())
        return CellKind::text;
    // Anything but digits, signs, point and exponent letter makes the field text, so "inf",
    // hexadecimal and numbers with blanks never reach the parsers.
    for (char c : value) {
        switch (c) {
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        case '+': case '-': case '.': case 'e': case 'E':
            continue;
        default:
            return CellKind::text;
        }
    }
    const QByteArray body = value.startsWith('-') ? value.mid(1) : value;
    // "007", "-01" and "+5" stay text, since a number would lose their spelling; "0" and "0.5" go
    // on to the parsers.
    if (body.startsWith('+') || (body.startsWith('0') && body.size() > 1 && !body.startsWith("0.")))
        return CellKind::text;
    if (importParseInt(value))
        return CellKind::integer;
    // Whole digits that importParseInt refused are not tried as a double: an integer too large for
    // it stays text.
    bool digitsOnly = true;
    for (char c : body)
        if (c < '0' || c > '9')
            digitsOnly = false;
    if (!digitsOnly && importExactDouble(value))
        return CellKind::real;
    return CellKind::text;
}

} // namespace

char CSVImporter::detectDelimiter(const QByteArray &rawSample)
{
    QByteArray sample = rawSample;
    // The sample is converted and its mark dropped so that the byte comparisons below work on
    // UTF-16 files too.
    if (const auto encoding = utf16Mark(rawSample))
        sample = QString(QStringDecoder(*encoding).decode(rawSample.mid(2))).toUtf8();
    const char candidates[] = {',', ';', '\t', '|'};
    qint64 counts[4] = {0, 0, 0, 0};
    bool quoted = false;
    for (char c : sample) {
        // A doubled quote switches twice and so changes nothing. Delimiters and line breaks inside
        // quotes are passed over; the count ends at the first line break outside them.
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
        // The highest count wins: "a;b;c,d" gives the semicolon by 2 to 1. On a tie the lower
        // character code wins, so tab comes before comma, comma before semicolon and semicolon
        // before the bar. With no candidate found the comma stays.
        if (counts[i] > bestCount || (counts[i] == bestCount && bestCount > 0 && candidates[i] < best)) {
            best = candidates[i];
            bestCount = counts[i];
        }
    }
    return best;
}

void CSVImporter::noteByte(char c)
{
    // Zero means that the record's line is not known yet; it becomes the line of the first byte
    // that is not blank, for messages about skipped records.
    if (m_recordLine == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n')
        m_recordLine = m_line;
    ++m_recordBytes;
}

// Callers count their bytes in m_recordBytes before coming here, so a run that takes the record
// over the limit is noticed before it is stored.
void CSVImporter::put(const char *bytes, qint64 n)
{
    if (!m_overflow && m_recordBytes > maxRecord) {
        // The rest of the record is only read for its end; what it held is let go at once. A
        // field keeps one byte, so that a quote inside it is still told from an opening one.
        m_overflow = true;
        const bool started = !fieldEmpty();
        m_text = started ? QByteArray(1, 'x') : QByteArray();
        m_ends.clear();
        m_fieldStart = 0;
    }
    if (!m_overflow)
        m_text.append(bytes, n);
    else if (fieldEmpty() && n > 0)
        m_text.append(bytes, 1);
}

void CSVImporter::feed(const char *data, qint64 size)
{
    // The byte-order mark is looked for in the first three bytes of the file, however the
    // file is cut into chunks.
    if (first) {
        // Takes just enough to fill the three bytes, even if they arrive one at a time; the rest
        // of the chunk follows once start() has dealt with them. An input of one or two bytes is
        // left for finish().
        const qint64 take = std::min<qint64>(size, 3 - m_head.size());
        m_head.append(data, take);
        if (m_head.size() < 3)
            return;
        start();
        data += take;
        size -= take;
    }
    decodeAndScan(data, size);
}

void CSVImporter::start()
{
    first = false;
    const QByteArray head = m_head;
    m_head.clear();
    if (head.startsWith("\xEF\xBB\xBF"))
        return;
    if (const auto encoding = utf16Mark(head)) {
        m_utf16.emplace(*encoding);
        // The UTF-16 mark has two bytes, so the third already belongs to the text and must go
        // through the decoder.
        decodeAndScan(head.constData() + 2, head.size() - 2);
        return;
    }
    scan(head.constData(), head.size());
}

void CSVImporter::decodeAndScan(const char *data, qint64 size)
{
    if (!m_utf16) {
        scan(data, size);
        return;
    }
    // The decoder keeps a half character or surrogate pair cut by a chunk end for the next.
    QString text = m_utf16->decode(QByteArrayView(data, size));
    // The half held back from the last chunk goes in front of its partner before anything is
    // converted.
    if (!m_highSurrogate.isNull()) {
        text.prepend(m_highSurrogate);
        m_highSurrogate = QChar();
    }
    // A pair of surrogates cut by the chunk end is joined with the next chunk.
    if (!text.isEmpty() && text.back().isHighSurrogate() && size > 0) {
        // Converted on its own, half a pair would become a replacement character. A call with size
        // 0, which finish() makes, holds nothing back, so a half without a partner is let out at
        // the end.
        m_highSurrogate = text.back();
        text.chop(1);
    }
    const QByteArray utf8 = text.toUtf8();
    scan(utf8.constData(), utf8.size());
}

void CSVImporter::scan(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        const char c = data[i];
        if (inQuotes) {
            if (!quotePending) {
                if (c == '"') {
                    // This quote either closes the field or is the first of a doubled one; the
                    // next byte decides, even if it comes in another chunk. The field "a""b" in
                    // its outer quotes is read as a"b.
                    quotePending = true;
                    continue;
                }
                // The run up to the next quote is taken whole.
                const auto *quote = static_cast<const char *>(std::memchr(data + i, '"', size_t(size - i)));
                const qint64 end = quote ? quote - data : size;
                // Delimiters and line breaks are plain data here, but the line count still has to
                // move on.
                m_line += std::count(data + i, data + end, '\n');
                takeRun(data + i, end - i);
                // The loop's own step then lands on the quote, or on the end of the chunk.
                i = end - 1;
                continue;
            }
            if (c == '"') {
                noteByte(c);
                put(&c, 1);
                quotePending = false;
                continue;
            }
            // The pending quote closed the field, and the current byte is now handled as outside
            // quotes. Text after the closing quote is joined to the field: "ab"c gives abc.
            inQuotes = false;
            quotePending = false;
        }
        if (c != '\r' && c != '\n')
            m_afterCR = false;
        if (c == '"') {
            noteByte(c);
            // A quote opens a quoted field at its very start only; in ab"c it is an ordinary
            // character.
            if (!fieldEmpty() || quotedField) {
                put(&c, 1);
            } else {
                inQuotes = true;
                quotedField = true;
            }
        } else if (c == delimiter) {
            noteByte(c);
            endField();
        } else if (c == '\r' || c == '\n') {
            // CR, LF and CR LF each end a line.
            const bool secondHalf = c == '\n' && m_afterCR;
            // Kept as a member, so that a CR LF cut by a chunk end still counts as one line end.
            m_afterCR = c == '\r';
            if (secondHalf)
                continue;
            // An empty line makes no record. A line of just two quotes does, with one empty field,
            // because quotedField is set.
            if (!m_ends.isEmpty() || !fieldEmpty() || quotedField || m_overflow)
                endRecord();
            // Counted after endRecord(), so that the record is reported on its own line.
            ++m_line;
            continue;
        } else {
            qint64 end = i + 1;
            while (end < size) {
                const char d = data[end];
                if (d == delimiter || d == '"' || d == '\r' || d == '\n')
                    break;
                ++end;
            }
            takeRun(data + i, end - i);
            i = end - 1;
        }
    }
}

void CSVImporter::takeRun(const char *run, qint64 n)
{
    // A quoted field has set the line at its opening quote; an unquoted run that begins with
    // blanks gets it from its first other byte.
    if (m_recordLine == 0) {
        for (qint64 k = 0; k < n; ++k) {
            if (run[k] != ' ' && run[k] != '\t' && run[k] != '\r' && run[k] != '\n') {
                m_recordLine = m_line - std::count(run + k, run + n, '\n');
                break;
            }
        }
    }
    m_recordBytes += n;
    put(run, n);
}

// Fields are joined in m_text and told apart by their end offsets: the record ab,,c is stored as
// abc with the ends 2, 2 and 3. A record over the limit collects no ends, as nothing of it will be
// inserted.
void CSVImporter::endField()
{
    put(nullptr, 0); // a record of many empty fields counts too
    if (m_overflow)
        m_text.resize(0);
    else
        m_ends.append(m_text.size());
    m_fieldStart = m_text.size();
    quotedField = false;
}

void CSVImporter::endRecord()
{
    // A record over the limit is reported and left out, and every piece of its state is reset so
    // that the next one starts afresh.
    if (m_overflow) {
        w.noteSkip(m_recordLine ? m_recordLine : m_line,
                   QStringLiteral("the record is longer than %1").arg(importSizeText(maxRecord)));
        m_overflow = false;
        m_recordLine = 0;
        m_recordBytes = 0;
        m_text.resize(0);
        m_ends.clear();
        m_fieldStart = 0;
        quotedField = false;
        return;
    }
    endField();
    // The fields are views into one buffer that every record reuses.
    QVarLengthArray<QByteArrayView, 16> fields;
    qsizetype start = 0;
    // Each field runs from the previous end to its own; equal ends give an empty field.
    for (qsizetype end : std::as_const(m_ends)) {
        fields.append(QByteArrayView(m_text.constData() + start, end - start));
        start = end;
    }
    const qint64 line = m_recordLine ? m_recordLine : m_line;
    const qint64 bytes = m_recordBytes;
    m_recordLine = 0;
    m_recordBytes = 0;
    QList<QByteArray> copy;
    if (ready) {
        insert(fields.constData(), int(fields.size()), line);
    } else {
        // The buffer is used again for the next record, so a record held for the sample needs
        // bytes of its own.
        for (const QByteArrayView &f : std::as_const(fields))
            copy.append(f.toByteArray());
    }
    // Must come after insert(), whose fields point into this buffer.
    m_text.resize(0);
    m_ends.clear();
    m_fieldStart = 0;
    if (ready)
        return;
    pending.append(copy);
    m_pendingLines.append(line);
    m_pendingBytes += bytes;
    // The sample is bounded in bytes too, so that a few huge records do not hold the memory.
    if (pending.size() >= sampleRecords || m_pendingBytes > importMaxSample)
        setup();
}

void CSVImporter::finish()
{
    // The order matters, since each step may leave work for the next: the held first bytes and
    // half pair can still add text, that text can form a last record without a line end, and that
    // record belongs in the sample before setup() looks at it.
    if (first && !m_head.isEmpty())
        start();
    if (!m_highSurrogate.isNull())
        decodeAndScan(nullptr, 0);
    if (!fieldEmpty() || !m_ends.isEmpty() || quotedField || m_overflow) {
        endRecord();
    }
    if (!ready)
        setup(true);
    // Such a column fails SQLite's integrity check under its type, which would round the value.
    bool kept = false;
    for (int i = 0; i < m_keptText.size(); ++i) {
        if (!m_keptText[i])
            continue;
        kept = true;
        w.notes.append(QStringLiteral("Column %1 holds values its type %2 would change: they are stored as text, and "
                                      "the column is declared without a type")
                           .arg(m_names[i], types[i] == typeInteger ? QStringLiteral("INTEGER") : QStringLiteral("REAL")));
    }
    // Declared again because only now is it known which columns must go without a type.
    if (kept)
        w.declare("data", definition(true));
}

bool CSVImporter::numberLike(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    // strchr also finds the terminator of its string, so a NUL byte needs the second test.
    for (char c : text)
        if (!std::strchr("0123456789+-.eE", c) || c == 0)
            return false;
    return true;
}

void CSVImporter::setup(bool atEnd)
{
    // Input without any record creates no table.
    if (pending.isEmpty()) {
        ready = true;
        return;
    }
    const QList<QByteArray> &head = pending.first();
    QList<QString> candidates;
    for (const QByteArray &f : head)
        candidates.append(decoded(f));
    // A single record counts as a header only at the end of the input; one huge record that fills
    // the sample by itself is taken as data.
    bool header = pending.size() >= 2 || atEnd;
    QSet<QString> seen;
    for (qsizetype i = 0; header && i < candidates.size(); ++i) {
        const QString &name = candidates[i];
        // An empty, repeated or numeric name makes the whole first record data: "id,colour" is a
        // header, "1,red" is not.
        if (name.isEmpty() || seen.contains(name) || (numberLike(name.toUtf8()) && importParseDouble(name.toUtf8())))
            header = false;
        seen.insert(name);
    }
    ncols = 0;
    for (const auto &r : pending)
        ncols = std::max(ncols, int(r.size()));

    m_names.clear();
    for (int i = 0; i < ncols; ++i) {
        // Columns beyond a short header, and all columns without a header, pass an empty name and
        // get a numbered one.
        const QString name = header && i < candidates.size() ? trimmedBlanks(candidates[i]) : QString();
        m_names.append(uniqueName(name, i));
    }

    const qsizetype firstData = header ? 1 : 0;
    types.clear();
    for (int col = 0; col < ncols; ++col) {
        bool looked = false;
        // The type starts as integer and only widens, to real and then to text, where the loop
        // stops: 1 and 2.5 make a REAL column. Empty fields have no say, and a column with nothing
        // else becomes text.
        CellKind kind = CellKind::integer;
        for (qsizetype r = firstData; r < pending.size() && kind != CellKind::text; ++r) {
            if (col >= pending[r].size() || pending[r][col].isEmpty())
                continue;
            looked = true;
            const CellKind k = cellKind(decoded(pending[r][col]).toUtf8());
            if (k == CellKind::text || (k == CellKind::real && kind == CellKind::integer))
                kind = k;
        }
        types.append(!looked || kind == CellKind::text ? typeText : kind == CellKind::integer ? typeInteger : typeReal);
    }

    // The rows go into columns that convert nothing, so that a later value that breaks the
    // sample's type stays as written; the types are declared when the file is closed.
    if (!w.exec(definition(false)))
        throw ImportError(w.lastError);
    w.declare("data", definition(true));
    // The table has to exist before a statement on it can be prepared.
    prepareInsert();
    ready = true;
    QList<QList<QByteArray>> sample;
    // The sample is moved into locals, which releases its memory when this call returns.
    sample.swap(pending);
    QList<qint64> lines;
    lines.swap(m_pendingLines);
    m_pendingBytes = 0;
    // Starts after the header, if there is one; lines keeps the same index as the records, so a
    // failed row is reported where it stood.
    for (qsizetype r = firstData; r < sample.size(); ++r) {
        QVarLengthArray<QByteArrayView, 16> fields;
        for (const QByteArray &f : std::as_const(sample[r]))
            fields.append(f);
        insert(fields.constData(), int(fields.size()), lines[r]);
    }
}

// Compares without case, as SQLite does for column names: "Name" and "name" both pass as a header,
// and the second becomes "name_2". An unnamed third column is "col3".
QString CSVImporter::uniqueName(const QString &wanted, int index) const
{
    const QString name = wanted.isEmpty() ? QStringLiteral("col%1").arg(index + 1) : wanted;
    auto taken = [this](const QString &n) {
        for (const QString &t : m_names)
            if (t.compare(n, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    QString chosen = name;
    for (int n = 2; taken(chosen); ++n)
        chosen = name + QStringLiteral("_") + QString::number(n);
    return chosen;
}

// Gives the CREATE statement in two forms: without types for the table the rows go into, and with
// types for the final declaration, where columns marked in m_keptText still have none. That list
// may be shorter than the columns, and a missing entry counts as false.
QByteArray CSVImporter::definition(bool declared) const
{
    QByteArray create = "CREATE TABLE \"data\" (";
    for (int i = 0; i < ncols; ++i) {
        if (i)
            create += ", ";
        create += importQuoted(m_names[i].toUtf8());
        if (declared && !m_keptText.value(i))
            create += types[i] == typeInteger ? " INTEGER" : types[i] == typeReal ? " REAL" : " TEXT";
    }
    return create + ')';
}

// Has one placeholder per column, so it is needed again whenever widen() changes their number.
void CSVImporter::prepareInsert()
{
    QByteArray insertSQL = "INSERT INTO \"data\" VALUES (";
    for (int i = 0; i < ncols; ++i)
        insertSQL += i ? ",?" : "?";
    stmt = w.prepare(insertSQL + ')');
    if (!stmt)
        throw ImportError(w.lastError);
}

// A record wider than every record of the sample adds text columns rather than lose fields.
void CSVImporter::widen(int columns)
{
    // The name is made before ncols grows, so a table of three columns gains "col4". Rows already
    // stored read as NULL there, and m_names, types and ncols must grow together.
    while (ncols < columns) {
        m_names.append(uniqueName(QString(), ncols));
        types.append(typeText);
        if (!w.execOwn("ALTER TABLE \"data\" ADD COLUMN " + importQuoted(m_names.last().toUtf8())))
            throw ImportError(w.lastError);
        ++ncols;
    }
    w.declare("data", definition(true));
    prepareInsert();
}

void CSVImporter::insert(const QByteArrayView *fieldViews, int count, qint64 line)
{
    if (!stmt)
        return;
    if (count > ncols)
        widen(count);
    sqlite3_reset(stmt);
    // Parameters left unbound are NULL, which is how a short record fills its missing columns;
    // without clearing they would repeat the previous row's values.
    sqlite3_clear_bindings(stmt);
    // Texts are bound without a copy: fields, and converted forms in `held`, outlive the step.
    QVarLengthArray<QByteArray, 8> held;
    for (int i = 0; i < count; ++i) {
        const QByteArray f = QByteArray::fromRawData(fieldViews[i].data(), fieldViews[i].size());
        const int p = i + 1;
        const bool utf8 = validUtf8(f);
        // Growing the array moves the byte arrays but not the heap data they point to, so pointers
        // already bound stay good.
        if (!utf8)
            held.append(utf8Form(f));
        const QByteArray &value = utf8 ? f : held.back();
        if (types[i] != typeText) {
            // An empty field becomes NULL in a number column, while a text column keeps an empty
            // string.
            if (f.isEmpty())
                continue;
            bool keptText = false;
            switch (cellKind(value)) {
            case CellKind::integer:
                // cellKind() returned integer because this same parse succeeded, so the result can
                // be used unchecked.
                keptText = importBindInt(stmt, p, *importParseInt(value),
                                         types[i] == typeReal ? ImportAffinity::real : ImportAffinity::integer);
                break;
            case CellKind::real:
                sqlite3_bind_double(stmt, p, *importParseDouble(value));
                continue;
            case CellKind::text:
                sqlite3_bind_text64(stmt, p, value.constData(), sqlite3_uint64(value.size()), SQLITE_STATIC, SQLITE_UTF8);
                // A text that a number type would convert, as 007 to 7, marks the column to be
                // declared without one.
                keptText = importReadsAsNumber(value);
                break;
            }
            if (keptText) {
                // The list is made only when a first value needs it, and grows again if the table
                // has been widened since.
                if (m_keptText.size() <= i)
                    m_keptText.resize(ncols);
                m_keptText[i] = true;
            }
            continue;
        }
        sqlite3_bind_text64(stmt, p, value.constData(), sqlite3_uint64(value.size()), SQLITE_STATIC, SQLITE_UTF8);
    }
    // Only stored rows count towards the next commit. A row that SQLite refuses is noted with its
    // line, and the import goes on.
    if (w.step(stmt)) {
        if (++rows % importCommitRows == 0)
            w.commitAndBegin();
    } else {
        w.noteSkip(line, w.lastError);
    }
}

} // namespace vostrel
