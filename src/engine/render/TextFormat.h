#pragma once

// Pretty forms of JSON, XML and SQL texts for the viewer's Beautify switch. Pure functions that
// never fail loudly: no pretty form is an empty optional, and the viewer shows the raw text.

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace vostrel {

class TextFormat
{
public:
    TextFormat() = delete;

    // The pretty form by extension (any case): JSON family, "sql" up to 2 MiB, or xmlExts.
    // `original`, when given, holds the bytes the text was decoded from; XML is then read from
    // them in the encoding the document declares.
    static std::optional<QString> beautify(const QString &text, const QString &ext, QByteArrayView original = {});
    // Whether beautify has a form for files of this extension (any case) at all.
    static bool hasForm(const QString &ext);
    // Takes the pieces of a UTF-8 form as they are made; false stops the making.
    using Sink = std::function<bool(QByteArrayView)>;
    // Re-indents JSON by its brackets without parsing it; none unless the text starts with an
    // object or array, or when indentation would make it grow past all reason. Only layout
    // changes: the form holds the text's words, numbers, strings and punctuation in their order,
    // a blank between two of them that blanks kept apart. With comments set, "//" and "/*"
    // comments are copied as they stand (beautify reads them in every JSON file).
    static std::optional<QString> json(QStringView text, bool comments = false);
    // json's form of the text these bytes hold (UTF-8, else Latin-1), in UTF-8, handed to `write`
    // piece by piece as it is made; false when there is none, and then nothing was written unless
    // `write` refused.
    static bool jsonBytesTo(QByteArrayView bytes, bool comments, const Sink &write);
    // Pretty-prints well-formed XML with four spaces per level; none when it does not parse.
    // Entities stay references and nothing outside the text is ever loaded.
    // Elements that hold text beside elements keep their inside as it stands.
    static std::optional<QString> xml(const QString &text);
    // The same from the document's bytes, read in the encoding they declare.
    static std::optional<QString> xmlBytes(QByteArrayView bytes);
    // xmlBytes's form in UTF-8, handed to `write` piece by piece as it is made (nothing is held
    // whole); false when there is none, and then nothing was written unless `write` refused.
    static bool xmlBytesTo(QByteArrayView bytes, const Sink &write);
    // Lays SQL out clause by clause; changes only white space.
    static std::optional<QString> sql(QStringView text);

    static const QSet<QString> &xmlExts();
};

} // namespace vostrel
