#pragma once

// The Multi-Rename Tool's preview: new names for a group of local items from a name mask, an
// extension mask, an optional search and replace (plain or regular expression) and a case rule,
// each with its problem, and the moves that carry out the changed ones. Runs on any thread.

#include "engine/files/FileItem.h"
#include "engine/tools/RenameEngine.h"
#include "engine/tools/RenameMoves.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vostrel {

struct MultiRenamePreview
{
    // What the user has typed and chosen.
    struct Fields
    {
        QString nameMask = QStringLiteral("[N]");
        QString extMask = QStringLiteral("[E]");
        QString search;
        QString replace;
        bool useRegex = false;
        CaseMode caseMode = CaseMode::keep;
        qint64 start = 1;
        qint64 step = 1;
        qint64 digits = 2;
    };

    // One row. It names its item by position rather than holding a copy: a preview of a
    // hundred thousand items is made on every keystroke, and small rows keep that quick.
    struct Preview
    {
        qsizetype index = 0; // in the item list
        QString newName; // lossless text (see RenameEngine::nameOf)
        std::optional<QString> problem;
        bool changed = false;
    };

    // Steps a regular expression may take per name before its match is given up.
    static constexpr int kRegexMatchLimit = 200000;

    // The rows for these fields. `stale` is asked now and then; when it answers true the
    // computation gives up and the result is incomplete.
    static QList<Preview> previews(
        const QList<FileItem> &items, const Fields &fields, const std::function<bool()> &stale = {});
    // The new name of one item before problems are looked for (masks, replace, case).
    static QString newNameFor(const FileItem &item, qint64 index, const Fields &fields);
    // Search and replace on a whole name; an invalid pattern is searched for as plain text.
    static QString replaced(const QString &name, const QString &search, const QString &replace, bool useRegex);

    // The moves that carry out the changed rows.
    static QList<RenameMoves::Move> movesFor(const QList<FileItem> &items, const QList<Preview> &rows);
};

} // namespace vostrel
