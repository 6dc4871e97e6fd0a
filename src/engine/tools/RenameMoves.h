#pragma once

// Moves a group of entries to new names in one go. A move onto a name that another entry of the
// group holds goes through a hidden temporary name in its own folder (".vsr-<UUID>"), so names
// can be swapped and rotated within the group; every other move is one rename. No move
// ever replaces an entry. An entry whose move fails goes back under its old name; when another
// entry of the group has taken that name meanwhile, the group's finished moves are undone first
// so it can. Only an entry that still cannot go back stays hidden, and its line says so.

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace vostrel::RenameMoves {

struct Move
{
    QByteArray from;
    QByteArray to;
    bool operator==(const Move &) const = default;
};

struct Outcome
{
    QList<Move> done; // in the order done; the entries now live under `to`
    QList<Move> failed; // not done; the entry is under `from` (or hidden, see errors)
    QStringList errors; // "<old name>: <reason>", one per failed move
};

// The name prefix of the temporary names.
inline constexpr char kHiddenPrefix[] = ".vsr-";

Outcome perform(const QList<Move> &moves);

} // namespace vostrel::RenameMoves
