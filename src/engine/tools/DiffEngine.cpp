#include "engine/tools/DiffEngine.h"

#include <QHashFunctions>


#include <algorithm>
#include <climits>
#include <vector>

namespace vostrel {

namespace {

bool isMark(QChar c)
{
    const auto cat = c.category();
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
}

struct Stopped {};

// Linear-space Myers over integer classes, marking the matched elements of both sides.
class Myers
{
public:
    Myers(const std::vector<int> &a, const std::vector<int> &b, std::vector<char> &keptA, std::vector<char> &keptB,
        const DiffEngine::StopCheck &stop, int costBound)
        : m_a(a), m_b(b), m_keptA(keptA), m_keptB(keptB), m_stop(stop)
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
    std::pair<int, int> midpoint(int xoff, int xlim, int yoff, int ylim)
    {
        const int dmin = xoff - ylim, dmax = xlim - yoff;
        const int fmid = xoff - yoff, bmid = xlim - ylim;
        int fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        const bool odd = (fmid - bmid) & 1;
        fd(fmid) = xoff;
        bd(bmid) = xlim;
        for (int c = 1;; ++c) {
            if ((c & 255) == 0 && m_stop && m_stop())
                throw Stopped {};
            if (fmin > dmin)
                fd(--fmin - 1) = -1;
            else
                ++fmin;
            if (fmax < dmax)
                fd(++fmax + 1) = -1;
            else
                --fmax;
            for (int d = fmax; d >= fmin; d -= 2) {
                const int tlo = fd(d - 1), thi = fd(d + 1);
                int x = tlo >= thi ? tlo + 1 : thi;
                int y = x - d;
                while (x < xlim && y < ylim && m_a[size_t(x)] == m_b[size_t(y)]) {
                    ++x;
                    ++y;
                }
                fd(d) = x;
                if (odd && bmin <= d && d <= bmax && bd(d) <= x)
                    return { x, y };
            }
            if (bmin > dmin)
                bd(--bmin - 1) = INT_MAX;
            else
                ++bmin;
            if (bmax < dmax)
                bd(++bmax + 1) = INT_MAX;
            else
                --bmax;
            for (int d = bmax; d >= bmin; d -= 2) {
                const int tlo = bd(d - 1), thi = bd(d + 1);
                int x = tlo < thi ? tlo : thi - 1;
                int y = x - d;
                while (xoff < x && yoff < y && m_a[size_t(x - 1)] == m_b[size_t(y - 1)]) {
                    --x;
                    --y;
                }
                bd(d) = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd(d))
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

QList<DiffRow> DiffEngine::compute(const QStringList &a, const QStringList &b, bool ignoreWS, bool ignoreCase,
    const StopCheck &stop, int costBound)
{
    const qsizetype n = a.size(), m = b.size();
    // Classes: equal normalised lines share one integer. An open-addressing table of slots
    // (hash, class) over the normalised lines, kept here (mostly the input lines, shared): one
    // probe reads one slot, and a string is compared only on an equal hash. The table is far
    // larger than the caches, so the slot of a line some lines ahead is fetched early.
    std::vector<QString> keys;
    keys.reserve(size_t(n + m));
    for (const QString &line : a)
        keys.push_back(normalise(line, ignoreWS, ignoreCase));
    for (const QString &line : b)
        keys.push_back(normalise(line, ignoreWS, ignoreCase));
    std::vector<quint32> hashes(keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
        hashes[k] = quint32(qHash(keys[k], 0));
    size_t capacity = 16;
    while (capacity < keys.size() + keys.size() / 2)
        capacity <<= 1;
    struct Slot
    {
        quint32 hash = 0;
        int cls = -1;
    };
    std::vector<Slot> table(capacity);
    std::vector<int> classOfKey(keys.size());
    std::vector<size_t> firstKey; // per class: its first line in keys
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (k + kAhead < keys.size())
            __builtin_prefetch(&table[hashes[k + kAhead] & (capacity - 1)]);
        for (size_t at = hashes[k] & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
            Slot &slot = table[at];
            if (slot.cls < 0) {
                slot = { hashes[k], int(firstKey.size()) };
                firstKey.push_back(k);
                classOfKey[k] = slot.cls;
                break;
            }
            if (slot.hash == hashes[k] && keys[firstKey[size_t(slot.cls)]] == keys[k]) {
                classOfKey[k] = slot.cls;
                break;
            }
        }
    }
    std::vector<int> ca(classOfKey.begin(), classOfKey.begin() + n), cb(classOfKey.begin() + n, classOfKey.end());
    std::vector<int> countA(firstKey.size(), 0), countB(firstKey.size(), 0);
    for (const int c : ca)
        ++countA[size_t(c)];
    for (const int c : cb)
        ++countB[size_t(c)];

    std::vector<char> keptA(static_cast<size_t>(n), 0), keptB(static_cast<size_t>(m), 0);
    // Lines whose class the other side lacks can never match: leave them out of the search.
    std::vector<int> sa, sb, mapA, mapB;
    for (qsizetype i = 0; i < n; ++i)
        if (countB[size_t(ca[size_t(i)])] > 0) {
            sa.push_back(ca[size_t(i)]);
            mapA.push_back(int(i));
        }
    for (qsizetype j = 0; j < m; ++j)
        if (countA[size_t(cb[size_t(j)])] > 0) {
            sb.push_back(cb[size_t(j)]);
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

    QList<DiffRow> rows;
    rows.reserve(std::max(n, m));
    auto emit = [&](DiffRow::Kind kind, std::optional<qsizetype> i, std::optional<qsizetype> j) {
        DiffRow row;
        row.id = int(rows.size());
        row.kind = kind;
        if (i) {
            row.leftNo = int(*i + 1);
            row.leftText = a[*i];
        }
        if (j) {
            row.rightNo = int(*j + 1);
            row.rightText = b[*j];
        }
        rows.append(std::move(row));
    };
    qsizetype i = 0, j = 0;
    std::vector<qsizetype> removed, inserted;
    while (i < n || j < m) {
        if (i < n && j < m && keptA[size_t(i)] && keptB[size_t(j)]) {
            emit(DiffRow::Kind::same, i++, j++);
            continue;
        }
        removed.clear();
        inserted.clear();
        while (i < n && (!keptA[size_t(i)] || j == m))
            removed.push_back(i++);
        while (j < m && (!keptB[size_t(j)] || i == n))
            inserted.push_back(j++);
        const size_t rows_ = std::max(removed.size(), inserted.size());
        for (size_t k = 0; k < rows_; ++k) {
            const bool hasL = k < removed.size(), hasR = k < inserted.size();
            emit(hasL && hasR ? DiffRow::Kind::changed : hasL ? DiffRow::Kind::removed : DiffRow::Kind::added,
                hasL ? std::optional(removed[k]) : std::nullopt, hasR ? std::optional(inserted[k]) : std::nullopt);
        }
    }
    return rows;
}

} // namespace vostrel
