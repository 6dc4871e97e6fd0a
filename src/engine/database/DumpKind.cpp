/*
 * Maps a source kind to its word and back; the words also go into the cache key, so changing one
 * renames cached files.
 */
#include "engine/database/DumpKind.h"

namespace vostrel {

QString toString(DumpKind kind)
{
    return kind == DumpKind::mysql ? QStringLiteral("mysql") : QStringLiteral("csv");
}

std::optional<DumpKind> dumpKindFromString(const QString &text)
{
    if (text == QLatin1String("mysql"))
        return DumpKind::mysql;
    if (text == QLatin1String("csv"))
        return DumpKind::csv;
    return std::nullopt;
}

} // namespace vostrel
