#pragma once

// The rename mask language: text with placeholders in square brackets ([N] name, [E]
// extension, [C] counter, [Y][y][M][D][h][m][s] parts of the modification date, [P] parent
// folder, ranges such as [N2-5]) and the five case rules of the multi-rename tool. Pure
// functions: nothing is read from disk. Texts are handled in user-perceived characters, so a
// range never splits an emoji or a letter with its combining marks.
//
// A local file name is bytes: the engine works on its lossless text form (platform
// pathIdentity), where each invalid byte is a lone surrogate that no rule changes.

#include "engine/files/FileItem.h"

#include <QString>

#include <optional>

namespace vostrel {

enum class CaseMode { keep, upper, lower, first, words };

inline constexpr CaseMode kAllCaseModes[] = { CaseMode::keep, CaseMode::upper, CaseMode::lower, CaseMode::first,
    CaseMode::words };
QString toString(CaseMode mode);
std::optional<CaseMode> caseModeFromString(const QString &text);

namespace RenameEngine {

// Counter and date widths are held to this many characters either way, so a token such as
// [C1:99999999] cannot build a name longer than a file name may be.
inline constexpr qint64 kMaxWidth = 255;

// The name the engine works on: the lossless text of the entry's last path component.
QString nameOf(const FileItem &item);

QString expand(const QString &mask, const FileItem &item, qint64 index, qint64 start, qint64 step, qint64 digits);
QString applyCase(const QString &name, CaseMode mode);

} // namespace RenameEngine

} // namespace vostrel
