#pragma once

// Turns a delimited text file, fed in chunks of any size, into the table "data".

#include "engine/database/ImportWriter.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

#include <optional>

namespace vostrel {

class CSVImporter
{
public:
    CSVImporter(SQLWriter &writer, char delimiter);

    // Picks the field delimiter from the first line of a sample.
    static char detectDelimiter(const QByteArray &sample);

    void feed(const char *data, qint64 size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    // Ends the current record if it holds anything.
    void endRecord();
    // Decides header, names and types from the sample, creates the table and inserts the sample.
    // At the end of the input a lone record that reads as a header is one: the table is empty.
    void setup(bool atEnd = false);
    // Ends the input: the unfinished last record, then the set-up if it never ran.
    void finish();

    SQLWriter &w;
    const char delimiter;
    bool inQuotes = false;
    bool quotePending = false;
    bool quotedField = false;
    QList<QList<QByteArray>> pending;
    QList<int> types;
    int ncols = 0;
    bool ready = false;
    sqlite3_stmt *stmt = nullptr;
    qint64 rows = 0;
    bool first = true;
    // A record longer than this is skipped; tests set a small one.
    qint64 maxRecord = importMaxUnit;

private:
    void endField();
    void widen(int columns);
    QByteArray definition(bool declared) const;
    QString uniqueName(const QString &wanted, int index) const;
    void prepareInsert();
    void start();
    void decodeAndScan(const char *data, qint64 size);
    void insert(const QByteArrayView *fields, int count, qint64 line);
    bool fieldEmpty() const { return m_text.size() == m_fieldStart; }
    void noteByte(char c);
    // Adds bytes to the current field, unless the record has grown too long to keep.
    void put(const char *bytes, qint64 n);
    // Appends a run of plain bytes to the field, as noteByte for each would.
    void takeRun(const char *run, qint64 n);
    void scan(const char *data, qint64 size);
    static bool numberLike(const QByteArray &text);

    qint64 m_line = 1;        // line of the byte being read
    qint64 m_recordLine = 0;  // line of the current record's first non-blank byte; 0 before it
    qint64 m_recordBytes = 0; // bytes held by the current record
    qint64 m_pendingBytes = 0;
    bool m_overflow = false; // the record grew past maxRecord: it is being skipped
    QList<qint64> m_pendingLines;
    QByteArray m_head; // the first bytes, until it is known whether they are a byte-order mark
    std::optional<QStringDecoder> m_utf16; // set when the file starts with a UTF-16 byte-order mark
    QChar m_highSurrogate; // the first half of a pair whose second half is in the next chunk
    bool m_afterCR = false; // the last byte outside quotes ended a line with CR
    QList<QString> m_names;
    QByteArray m_text;         // the current record's fields, one after the other
    qsizetype m_fieldStart = 0; // where the current field starts in m_text
    QList<qsizetype> m_ends;   // where each finished field of the record ends
    // Columns where a value had to stay text that their type would have made a number: the
    // finished file declares them without that type.
    QList<bool> m_keptText;
};

} // namespace vostrel
