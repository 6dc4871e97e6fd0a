/*
 * Maps a file-name extension to a MIME type and sorts that type into the broad classes of
 * TypeClass. A caller first gets a type from typeForExtension() and then passes it to
 * conformsTo(), which compares images and movies by name prefix and the other classes against the
 * names from namesFor(). Both ways also look at the type's ancestors, so a specialised format
 * counts as what it derives from. Classes overlap: image/svg+xml is both image and svg.
 */
#include "engine/render/PreviewType.h"

#include <QMimeDatabase>
#include <QStringList>

namespace vostrel {

namespace {

QStringList namesFor(TypeClass cls)
{
    switch (cls) {
    case TypeClass::pdf:
        return { "application/pdf" };
    case TypeClass::svg:
        return { "image/svg+xml", "image/svg+xml-compressed" };
    case TypeClass::text:
    case TypeClass::sourceCode:
        // Every source language the database knows derives from plain text.
        return { "text/plain" };
    case TypeClass::html:
        return { "text/html", "application/xhtml+xml" };
    case TypeClass::rtf:
        return { "application/rtf", "text/rtf" };
    case TypeClass::spreadsheet:
        return { "application/vnd.oasis.opendocument.spreadsheet",
            "application/vnd.oasis.opendocument.spreadsheet-template", "application/vnd.ms-excel",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.template", "application/vnd.apple.numbers",
            "application/x-gnumeric" };
    case TypeClass::presentation:
        return { "application/vnd.oasis.opendocument.presentation",
            "application/vnd.oasis.opendocument.presentation-template", "application/vnd.ms-powerpoint",
            "application/vnd.openxmlformats-officedocument.presentationml.presentation",
            "application/vnd.openxmlformats-officedocument.presentationml.slideshow", "application/vnd.apple.keynote" };
    case TypeClass::compositeContent:
        return { "application/pdf", "application/rtf", "application/msword",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
            "application/vnd.oasis.opendocument.text", "application/vnd.apple.pages", "application/x-mimearchive" };
    case TypeClass::xml:
        return { "application/xml", "text/xml" };
    case TypeClass::json:
        return { "application/json" };
    // These two are matched by prefix in conformsTo(), so they have no names here; an empty list
    // would match nothing.
    case TypeClass::image:
    case TypeClass::movie:
        break;
    }
    return {};
}

bool hasPrefix(const QMimeType &type, const QString &prefix)
{
    if (type.name().startsWith(prefix))
        return true;
    for (const QString &parent : type.allAncestors())
        if (parent.startsWith(prefix))
            return true;
    return false;
}

} // namespace

std::optional<QMimeType> typeForExtension(const QString &ext)
{
    if (ext.isEmpty())
        return std::nullopt;
    static const QMimeDatabase db;
    // Only the name is matched, so the "x.pdf" made up for "PDF" need not exist.
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext.toLower(), QMimeDatabase::MatchExtension);
    // A name without a match yields the default type, application/octet-stream, which is itself
    // valid and so needs its own test.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type;
}

bool conformsTo(const QMimeType &type, TypeClass cls)
{
    if (cls == TypeClass::image)
        return hasPrefix(type, QStringLiteral("image/"));
    if (cls == TypeClass::movie)
        return hasPrefix(type, QStringLiteral("video/"));
    // One match is enough. inherits() also follows parent types, so text/x-csrc passes for both
    // text and sourceCode through text/plain.
    for (const QString &name : namesFor(cls))
        if (type.inherits(name))
            return true;
    return false;
}

} // namespace vostrel
