#include "engine/tools/DiffEngine.h"

#include "platform/WorkPool.h"

#include <QHashFunctions>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace vostrel {

namespace {

bool isMark(QChar c)
{
    const auto cat = c.category();
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
}

struct Stopped
{
};

// A table of n entries for a comparison, whose pages are asked to be large before they are
// first written: for a large file the faults of fresh small pages cost more than the work.
template <class T> std::vector<T> table(size_t n, const T &fill)
{
    std::vector<T> v;
    v.reserve(n);
    platform::adviseLargePages(v.data(), qsizetype(n * sizeof(T)));
    v.resize(n, fill);
    return v;
}

// Lines per task where the work on lines is shared out between threads.
constexpr size_t kPieceLines = 16384;

// Linear-space Myers over integer classes, marking the matched elements of both sides.
class Myers
{
public:
    Myers(const std::vector<int> &a, const std::vector<int> &b, std::vector<char> &keptA, std::vector<char> &keptB,
        const DiffEngine::StopCheck &stop, int costBound)
        : m_a(a)
        , m_b(b)
        , m_keptA(keptA)
        , m_keptB(keptB)
        , m_stop(stop)
    {
        const size_t diags = a.size() + b.size() + 3;
        m_fd.assign(diags, 0);
        m_bd.assign(diags, 0);
        m_offset = int(b.size()) + 1;
        if (costBound > 0) {
            m_tooExpensive = costBound;
        } else {
            // About the square root of the diagonal count, and never below a bound that keeps
            // ordinary edits (thousands of changed lines) exact.
            int bound = 1;
            for (size_t d = diags; d != 0; d >>= 2)
                bound <<= 1;
            m_tooExpensive = std::max(4096, bound);
        }
    }

    void run() { compareseq(0, int(m_a.size()), 0, int(m_b.size())); }

private:
    int &fd(int k) { return m_fd[size_t(k + m_offset)]; }
    int &bd(int k) { return m_bd[size_t(k + m_offset)]; }

    void compareseq(int xoff, int xlim, int yoff, int ylim)
    {
        while (xoff < xlim && yoff < ylim && m_a[size_t(xoff)] == m_b[size_t(yoff)]) {
            m_keptA[size_t(xoff++)] = 1;
            m_keptB[size_t(yoff++)] = 1;
        }
        while (xoff < xlim && yoff < ylim && m_a[size_t(xlim - 1)] == m_b[size_t(ylim - 1)]) {
            m_keptA[size_t(--xlim)] = 1;
            m_keptB[size_t(--ylim)] = 1;
        }
        if (xoff == xlim || yoff == ylim)
            return; // the rest of the other side is all deletions or all insertions
        if (m_stop && m_stop())
            throw Stopped {};
        const auto [xmid, ymid] = midpoint(xoff, xlim, yoff, ylim);
        compareseq(xoff, xmid, yoff, ymid);
        compareseq(xmid, xlim, ymid, ylim);
    }

    // A point on an optimal path (or, past the cost bound, on a good one) that splits the box.
    // The loops work on plain pointers: through the vectors every store to a diagonal would
    // make the compiler fetch the sequences' addresses again.
    std::pair<int, int> midpoint(int xoff, int xlim, int yoff, int ylim)
    {
        const int *const __restrict A = m_a.data();
        const int *const __restrict B = m_b.data();
        int *const __restrict FD = m_fd.data() + m_offset;
        int *const __restrict BD = m_bd.data() + m_offset;
        const int dmin = xoff - ylim, dmax = xlim - yoff;
        const int fmid = xoff - yoff, bmid = xlim - ylim;
        int fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        const bool odd = (fmid - bmid) & 1;
        FD[fmid] = xoff;
        BD[bmid] = xlim;
        for (int c = 1;; ++c) {
            if ((c & 255) == 0 && m_stop && m_stop())
                throw Stopped {};
            if (fmin > dmin)
                FD[--fmin - 1] = -1;
            else
                ++fmin;
            if (fmax < dmax)
                FD[++fmax + 1] = -1;
            else
                --fmax;
            for (int d = fmax; d >= fmin; d -= 2) {
                const int tlo = FD[d - 1], thi = FD[d + 1];
                int x = tlo >= thi ? tlo + 1 : thi;
                int y = x - d;
                while (x < xlim && y < ylim && A[x] == B[y]) {
                    ++x;
                    ++y;
                }
                FD[d] = x;
                if (odd && bmin <= d && d <= bmax && BD[d] <= x)
                    return { x, y };
            }
            if (bmin > dmin)
                BD[--bmin - 1] = INT_MAX;
            else
                ++bmin;
            if (bmax < dmax)
                BD[++bmax + 1] = INT_MAX;
            else
                --bmax;
            for (int d = bmax; d >= bmin; d -= 2) {
                const int tlo = BD[d - 1], thi = BD[d + 1];
                int x = tlo < thi ? tlo : thi - 1;
                int y = x - d;
                while (xoff < x && yoff < y && A[x - 1] == B[y - 1]) {
                    --x;
                    --y;
                }
                BD[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= FD[d])
                    return { x, y };
            }
            if (c >= m_tooExpensive)
                return heuristicSplit(xoff, xlim, yoff, ylim, fmin, fmax, bmin, bmax);
        }
    }

    // The furthest point either search has reached; both halves are strictly smaller, so the
    // recursion ends, and every path through it is a valid edit script.
    std::pair<int, int> heuristicSplit(int xoff, int xlim, int yoff, int ylim, int fmin, int fmax, int bmin, int bmax)
    {
        int fxybest = -1, fxbest = xoff;
        for (int d = fmax; d >= fmin; d -= 2) {
            int x = std::min(fd(d), xlim);
            int y = x - d;
            if (ylim < y) {
                x = ylim + d;
                y = ylim;
            }
            if (fxybest < x + y) {
                fxybest = x + y;
                fxbest = x;
            }
        }
        int bxybest = INT_MAX, bxbest = xlim;
        for (int d = bmax; d >= bmin; d -= 2) {
            int x = std::max(xoff, bd(d));
            int y = x - d;
            if (y < yoff) {
                x = yoff + d;
                y = yoff;
            }
            if (x + y < bxybest) {
                bxybest = x + y;
                bxbest = x;
            }
        }
        if ((xlim + ylim) - bxybest < fxybest - (xoff + yoff))
            return { fxbest, fxybest - fxbest };
        return { bxbest, bxybest - bxbest };
    }

    const std::vector<int> &m_a;
    const std::vector<int> &m_b;
    std::vector<char> &m_keptA;
    std::vector<char> &m_keptB;
    const DiffEngine::StopCheck &m_stop;
    std::vector<int> m_fd, m_bd;
    int m_offset = 0;
    int m_tooExpensive = 4096;
};

} // namespace

QString DiffEngine::normalise(const QString &line, bool ignoreWS, bool ignoreCase)
{
    QString s;
    if (ignoreWS) {
        s.reserve(line.size());
        bool pendingBlank = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            // A blank that carries a combining mark is a character of its own, not a separator.
            const bool separator = (c == u' ' || c == u'\t') && !(i + 1 < line.size() && isMark(line[i + 1]));
            if (separator) {
                pendingBlank = !s.isEmpty();
                continue;
            }
            if (pendingBlank)
                s += u' ';
            pendingBlank = false;
            s += c;
        }
    } else {
        s = line;
    }
    if (ignoreCase)
        s = s.toLower();
    // Below U+0300 nothing composes or decomposes: such a line is its own canonical form, and
    // most lines are, so they are passed on without a copy.
    if (std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x300; }))
        return s;
    return s.normalized(QString::NormalizationForm_C);
}

namespace {

bool below300(QChar c)
{
    return c.unicode() < 0x300;
}

// The rows of a comparison whose lines have been made into keys (equal comparison forms, equal
// keys) with their hashes: the left side's n keys, then the right side's m.
template <class Key>
QList<DiffRow> rowsOf(qsizetype n, qsizetype m, const std::vector<Key> &keys, const std::vector<quint32> &hashes,
    const DiffEngine::StopCheck &stop, int costBound)
{
    // Classes: equal keys share one integer. An open-addressing table of slots (hash, class): one
    // probe reads one slot, and keys are compared only on an equal hash. The table is far
    // larger than the caches, so the slot of a line some lines ahead is fetched early.
    const size_t total = size_t(n + m);
    size_t capacity = 16;
    while (capacity < total + total / 2)
        capacity <<= 1;
    // A slot holds its class (-1: free); the class's hash and first line are kept per class.
    std::vector<int> slots = table<int>(capacity, -1);
    std::vector<int> classOfKey = table<int>(total, 0);
    std::vector<quint32> classHash;
    std::vector<size_t> firstKey;
    classHash.reserve(total);
    firstKey.reserve(total);
    platform::adviseLargePages(classHash.data(), qsizetype(total * sizeof(quint32)));
    platform::adviseLargePages(firstKey.data(), qsizetype(total * sizeof(size_t)));
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < total; ++k) {
        if (k + kAhead < total)
            __builtin_prefetch(&slots[hashes[k + kAhead] & (capacity - 1)]);
        for (size_t at = hashes[k] & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
            const int cls = slots[at];
            if (cls < 0) {
                slots[at] = classOfKey[k] = int(firstKey.size());
                firstKey.push_back(k);
                classHash.push_back(hashes[k]);
                break;
            }
            if (classHash[size_t(cls)] == hashes[k] && keys[firstKey[size_t(cls)]] == keys[k]) {
                classOfKey[k] = cls;
                break;
            }
        }
    }
    const int *ca = classOfKey.data(), *cb = classOfKey.data() + n;
    // Per class: 1 when some line of the left side has it, 2 of the right, 3 of both.
    std::vector<quint8> sides(firstKey.size(), 0);
    for (qsizetype i = 0; i < n; ++i)
        sides[size_t(ca[i])] |= 1;
    for (qsizetype j = 0; j < m; ++j)
        sides[size_t(cb[j])] |= 2;

    std::vector<char> keptA(static_cast<size_t>(n), 0), keptB(static_cast<size_t>(m), 0);
    // Lines whose class the other side lacks can never match: leave them out of the search.
    std::vector<int> sa, sb, mapA, mapB;
    sa.reserve(size_t(n));
    mapA.reserve(size_t(n));
    sb.reserve(size_t(m));
    mapB.reserve(size_t(m));
    for (qsizetype i = 0; i < n; ++i)
        if (sides[size_t(ca[i])] == 3) {
            sa.push_back(ca[i]);
            mapA.push_back(int(i));
        }
    for (qsizetype j = 0; j < m; ++j)
        if (sides[size_t(cb[j])] == 3) {
            sb.push_back(cb[j]);
            mapB.push_back(int(j));
        }
    {
        std::vector<char> subA(sa.size(), 0), subB(sb.size(), 0);
        try {
            Myers(sa, sb, subA, subB, stop, costBound).run();
        } catch (const Stopped &) {
            return {};
        }
        for (size_t i = 0; i < subA.size(); ++i)
            keptA[size_t(mapA[i])] = subA[i];
        for (size_t j = 0; j < subB.size(); ++j)
            keptB[size_t(mapB[j])] = subB[j];
    }

    // The rows come in runs: kept pairs one to a row, and between them a block of removed
    // lines beside a block of added ones, paired up row by row. The runs are found first, so
    // that the list of rows is made once at its size and filled by several threads.
    struct Run
    {
        qsizetype row, x, y, removed, added;
        bool same;
    };
    std::vector<Run> runs;
    qsizetype rowCount = 0;
    {
        qsizetype x = 0, y = 0;
        while (x < n || y < m) {
            const qsizetype x0 = x, y0 = y;
            if (x < n && y < m && keptA[size_t(x)] && keptB[size_t(y)]) {
                while (x < n && y < m && keptA[size_t(x)] && keptB[size_t(y)])
                    ++x, ++y;
                runs.push_back({ rowCount, x0, y0, x - x0, y - y0, true });
                rowCount += x - x0;
                continue;
            }
            while (x < n && (!keptA[size_t(x)] || y == m))
                ++x;
            while (y < m && (!keptB[size_t(y)] || x == n))
                ++y;
            runs.push_back({ rowCount, x0, y0, x - x0, y - y0, false });
            rowCount += std::max(x - x0, y - y0);
        }
    }
    const qsizetype rowPieces = (rowCount + qsizetype(kPieceLines) - 1) / qsizetype(kPieceLines);
    QList<DiffRow> rows;
    rows.reserve(rowCount);
    platform::adviseLargePages(rows.data(), rowCount * qsizetype(sizeof(DiffRow)));
    rows.resize(rowCount);
    DiffRow *out = rows.data();
    platform::parallelFor(rowPieces, [&](qsizetype p) {
        const qsizetype from = p * qsizetype(kPieceLines), to = std::min(rowCount, from + qsizetype(kPieceLines));
        // The run that holds the piece's first row.
        auto run
            = std::upper_bound(runs.begin(), runs.end(), from, [](qsizetype r, const Run &x) { return r < x.row; }) - 1;
        for (qsizetype r = from; r < to; ++r) {
            if (r - run->row >= (run->same ? run->removed : std::max(run->removed, run->added)))
                ++run;
            const qsizetype k = r - run->row;
            DiffRow &row = out[r];
            row.id = int(r);
            const bool hasL = k < run->removed, hasR = k < run->added;
            row.kind = run->same ? DiffRow::Kind::same
                : hasL && hasR   ? DiffRow::Kind::changed
                : hasL           ? DiffRow::Kind::removed
                                 : DiffRow::Kind::added;
            if (hasL)
                row.leftNo = int(run->x + k + 1);
            if (hasR)
                row.rightNo = int(run->y + k + 1);
        }
    });
    return rows;
}

// The rows of n left and m right lines. `plainKey(k)` gives line k's key where the line is its
// own comparison form, and nothing otherwise; `madeKey(k)` makes it then. The keys and their
// hashes are made a piece of lines per task; a piece keeps the keys it made (a moved string
// keeps its characters where they are, so the views into them stay put).
template <class Key, class PlainKey, class MadeKey>
QList<DiffRow> rowsByKeys(qsizetype n, qsizetype m, const PlainKey &plainKey, const MadeKey &madeKey,
    const DiffEngine::StopCheck &stop, int costBound)
{
    using Made = std::invoke_result_t<MadeKey, size_t>;
    const size_t total = size_t(n + m);
    const size_t pieces = (total + kPieceLines - 1) / kPieceLines;
    std::vector<std::vector<Made>> made(pieces);
    std::vector<Key> keys = table<Key>(total, Key());
    std::vector<quint32> hashes = table<quint32>(total, 0);
    platform::parallelFor(qsizetype(pieces), [&](qsizetype p) {
        const size_t from = size_t(p) * kPieceLines, to = std::min(total, from + kPieceLines);
        std::vector<Made> &own = made[size_t(p)];
        for (size_t k = from; k < to; ++k) {
            if (const std::optional<Key> plain = plainKey(k)) {
                keys[k] = *plain;
            } else {
                own.push_back(madeKey(k));
                keys[k] = own.back();
            }
            hashes[k] = quint32(qHash(keys[k], 0));
        }
    });
    return rowsOf(n, m, keys, hashes, stop, costBound);
}

} // namespace

QList<DiffRow> DiffEngine::compute(
    const QStringList &a, const QStringList &b, bool ignoreWS, bool ignoreCase, const StopCheck &stop, int costBound)
{
    const qsizetype n = a.size();
    // Most lines are their own normal form (no option, nothing at or above U+0300), and are
    // looked at where they are; only the others are copied.
    const bool asIs = !ignoreWS && !ignoreCase;
    auto lineAt = [&](size_t k) -> const QString & { return k < size_t(n) ? a[qsizetype(k)] : b[qsizetype(k) - n]; };
    auto plainKey = [&](size_t k) -> std::optional<QStringView> {
        const QString &line = lineAt(k);
        if (asIs && std::all_of(line.cbegin(), line.cend(), below300))
            return QStringView(line);
        return std::nullopt;
    };
    auto madeKey = [&](size_t k) { return normalise(lineAt(k), ignoreWS, ignoreCase); };
    return rowsByKeys<QStringView>(n, b.size(), plainKey, madeKey, stop, costBound);
}

QList<DiffRow> DiffEngine::computeLines(
    const DiffLines &a, const DiffLines &b, bool ignoreWS, bool ignoreCase, const StopCheck &stop, int costBound)
{
    const qsizetype n = a.size();
    // A key is the UTF-8 form of a line's normal form: for a plain line (read as UTF-8, nothing
    // at or above U+0300) with no option that is its bytes as they lie in the file; the others
    // are decoded, normalised and encoded. UTF-8 maps strings one to one, so equal keys are
    // equal normal forms, as with the texts.
    const bool asIs = !ignoreWS && !ignoreCase;
    auto plainKey = [&](size_t k) -> std::optional<QByteArrayView> {
        const DiffLines &side = k < size_t(n) ? a : b;
        const qsizetype i = k < size_t(n) ? qsizetype(k) : qsizetype(k) - n;
        if (asIs && side.line(i).plain)
            return side.bytes(i);
        return std::nullopt;
    };
    auto madeKey = [&](size_t k) {
        const QString text = k < size_t(n) ? a.text(qsizetype(k)) : b.text(qsizetype(k) - n);
        return normalise(text, ignoreWS, ignoreCase).toUtf8();
    };
    return rowsByKeys<QByteArrayView>(n, b.size(), plainKey, madeKey, stop, costBound);
}

} // namespace vostrel
