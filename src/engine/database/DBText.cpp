/*
 * Turns raw bytes into two display texts. prettyJson lets Qt parse the text and hands the root to
 * writeValue, which recurses through objects and arrays, appends to one output string passed by
 * reference, and leaves keys and string values to writeString. hexDumpText stands apart and works
 * on bytes without interpreting them.
 */
#include "engine/database/DBText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <charconv>
#include <cmath>

namespace vostrel {

namespace {

void writeString(QString &out, const QString &s)
{
    out += u'"';
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
            else
                out += c;
        }
    }
    out += u'"';
}

// depth is the level of the value itself. The caller has already indented the line, so a nested
// container pads its members and its closing bracket: at depth 1 these get four and two blanks.
void writeValue(QString &out, const QJsonValue &v, int depth)
{
    const QString pad(2 * (depth + 1), u' ');
    const QString closePad(2 * depth, u' ');
    switch (v.type()) {
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.isEmpty()) {
            out += QStringLiteral("{}");
            return;
        }
        out += QStringLiteral("{\n");
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) { // QJsonObject keeps its keys sorted
            if (!first)
                out += QStringLiteral(",\n");
            first = false;
            out += pad;
            writeString(out, it.key());
            out += QStringLiteral(" : ");
            writeValue(out, it.value(), depth + 1);
        }
        out += u'\n' + closePad + u'}';
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out += QStringLiteral("[]");
            return;
        }
        out += QStringLiteral("[\n");
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i)
                out += QStringLiteral(",\n");
            out += pad;
            writeValue(out, a.at(i), depth + 1);
        }
        out += u'\n' + closePad + u']';
        return;
    }
    case QJsonValue::String:
        writeString(out, v.toString());
        return;
    case QJsonValue::Bool:
        out += v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // A whole number prints without fraction or exponent, so 3.0 becomes 3. toInteger returns
        // a stored integer unrounded, which keeps digits beyond 2^53. The bound lies just under
        // 2^63, so the cast cannot overflow.
        if (std::floor(d) == d && std::fabs(d) < 9.2e18) {
            out += QString::number(v.toInteger(qint64(d)));
            return;
        }
        char buf[64];
        // Without a format argument to_chars gives the shortest text that reads back as the same
        // double: 0.1 stays 0.1.
        const auto res = std::to_chars(buf, buf + sizeof buf, d);
        out += QString::fromLatin1(buf, int(res.ptr - buf));
        return;
    }
    default:
        out += QStringLiteral("null");
    }
}

} // namespace

std::optional<QString> prettyJson(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return std::nullopt;
    QString out;
    writeValue(out, doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()), 0);
    return out;
}

QString hexDumpText(const QByteArray &data)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (qsizetype off = 0; off < data.size(); off += 16) {
        out += QStringLiteral("%1  ").arg(quint32(off), 8, 16, QChar(u'0')).toUpper();
        QString chars;
        for (int i = 0; i < 16; ++i) {
            if (off + i < data.size()) {
                const quint8 b = quint8(data[off + i]);
                out += QChar(hex[b >> 4]);
                out += QChar(hex[b & 15]);
                out += u' ';
                // Bytes outside printable ASCII become a dot, so that one byte takes one column.
                chars += (b >= 32 && b <= 126) ? QChar(b) : QChar(u'.');
            } else {
                // Positions past the end take three blanks, as wide as a byte. With 17 bytes the
                // second line has one byte and fifteen fillers, and its bars still line up.
                out += QStringLiteral("   ");
            }
            if (i == 7)
                out += u' ';
        }
        out += QStringLiteral(" |") + chars + QStringLiteral("|\n");
    }
    return out;
}

} // namespace vostrel
