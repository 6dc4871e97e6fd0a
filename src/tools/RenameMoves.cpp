/*
 * Renames a group of entries in two passes, so that names can be swapped or passed on within the
 * group: first each to a unique hidden name in its own folder, then from there to its new name. An
 * entry refused its new name goes back to its old one; if that is taken by now, the finished moves
 * are undone by calling perform() on their reversal.
 */
#include "tools/RenameMoves.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <QUuid>

namespace vostrel::RenameMoves {

namespace {

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QString shownName(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return platform::displayPath(slash < 0 ? path : path.mid(slash + 1));
}

QByteArray hiddenName(const QByteArray &path)
{
    QByteArray folder = folderOf(path);
    if (!folder.endsWith('/'))
        folder += '/';
    return folder + kHiddenPrefix + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

struct Staged
{
    Move move;
    QByteArray hidden;
    int errorLine = -1;
};

} // namespace

Outcome perform(const QList<Move> &moves)
{
    Outcome out;
    QList<Staged> staged;
    // For a to b and b to a, a direct rename of a would find b taken; with both hidden first, both
    // names are free for the second pass.
    for (const Move &move : moves) {
        const QByteArray hidden = hiddenName(move.from);
        if (const int rc = platform::renameNoReplace(move.from, hidden)) {
            out.errors.append(shownName(move.from) + QStringLiteral(": ") + platform::errorText(rc));
            out.failed.append(move);
            continue;
        }
        staged.append(Staged { move, hidden });
    }

    QList<Staged> stranded;
    for (Staged &s : staged) {
        const int rc = platform::renameNoReplace(s.hidden, s.move.to);
        if (rc == 0) {
            out.done.append(s.move);
            continue;
        }
        s.errorLine = int(out.errors.size());
        out.errors.append(shownName(s.move.from) + QStringLiteral(": ") + platform::errorText(rc));
        out.failed.append(s.move);
        if (platform::renameNoReplace(s.hidden, s.move.from) != 0)
            stranded.append(s);
    }
    if (stranded.isEmpty())
        return out;

    // An old name was taken by another entry of the group: undo the finished moves, then the
    // stranded entries can go home.
    QList<Move> back;
    // With x to a and a to b, where b belongs to an outsider, x already sits at a; undoing that
    // move frees a for the stranded entry.
    for (auto it = out.done.crbegin(); it != out.done.crend(); ++it)
        back.append(Move { it->to, it->from });
    const Outcome undone = perform(back);
    QList<Move> stillDone;
    for (const Move &m : undone.failed)
        stillDone.append(Move { m.to, m.from });
    // A move that was undone now counts as failed; one whose undo failed stays in done.
    for (const Move &m : out.done) {
        if (!stillDone.contains(m))
            out.failed.append(m);
    }
    out.done = stillDone;
    out.errors += undone.errors;
    for (const Staged &s : stranded) {
        if (const int rc = platform::renameNoReplace(s.hidden, s.move.from)) {
            out.errors[s.errorLine] += QStringLiteral("; it could not go back (%1) and is now named \u201C%2\u201D")
                                           .arg(platform::errorText(rc), shownName(s.hidden));
        }
    }
    return out;
}

} // namespace vostrel::RenameMoves
