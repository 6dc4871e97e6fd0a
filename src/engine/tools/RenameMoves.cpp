#include "engine/tools/RenameMoves.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <QSet>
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
    // A move that is no link of a chain (its new name is no other entry's old name, and no
    // other entry wants its old name) goes straight to its new name, never replacing, in one
    // rename; the links of chains, swaps and rotations go through hidden names.
    QSet<QByteArray> froms, tos;
    froms.reserve(moves.size());
    tos.reserve(moves.size());
    for (const Move &move : moves) {
        froms.insert(move.from);
        tos.insert(move.to);
    }
    QList<Move> direct;
    QList<Staged> staged;
    for (const Move &move : moves) {
        if (!froms.contains(move.to) && !tos.contains(move.from)) {
            direct.append(move);
            continue;
        }
        const QByteArray hidden = hiddenName(move.from);
        if (const int rc = platform::renameNoReplace(move.from, hidden)) {
            out.errors.append(shownName(move.from) + QStringLiteral(": ") + platform::errorText(rc));
            out.failed.append(move);
            continue;
        }
        staged.append(Staged { move, hidden });
    }

    // No direct move takes or frees a name another move needs, so none strands anyone.
    for (const Move &move : direct) {
        if (const int rc = platform::renameNoReplace(move.from, move.to)) {
            out.errors.append(shownName(move.from) + QStringLiteral(": ") + platform::errorText(rc));
            out.failed.append(move);
            continue;
        }
        out.done.append(move);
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
    for (auto it = out.done.crbegin(); it != out.done.crend(); ++it)
        back.append(Move { it->to, it->from });
    const Outcome undone = perform(back);
    QList<Move> stillDone;
    for (const Move &m : undone.failed)
        stillDone.append(Move { m.to, m.from });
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
