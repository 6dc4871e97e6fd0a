#pragma once

// The file-type questions the previews ask: which type an extension names, and whether that
// type is an image, a PDF, a movie, a text-like document and so on. Answers come from the
// shared MIME database by extension only, so asking never opens the file.

#include <QMimeType>
#include <QString>

#include <optional>

namespace vostrel {

enum class TypeClass {
    pdf,
    image,
    svg,
    movie,
    text,
    html,
    rtf,
    spreadsheet,
    presentation,
    compositeContent,
    xml,
    json,
    sourceCode,
};

// The type of a file-name extension (compared in lower case); nothing when the extension is
// empty or names no known type. Safe on any thread.
std::optional<QMimeType> typeForExtension(const QString &ext);

// Whether a type is of a class or derives from one that is.
bool conformsTo(const QMimeType &type, TypeClass cls);

} // namespace vostrel
