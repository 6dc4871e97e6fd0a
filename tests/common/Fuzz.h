#pragma once

// Fuzz-style inputs for parsers of outside data: every truncation of a few fixtures, then
// seeded mutations of them (bytes changed, dropped, repeated, and bytes that parsers tend to
// trip on put in). The same seed gives the same inputs, so a failure can be replayed.

#include <QByteArray>
#include <QList>

#include <functional>
#include <random>

namespace vostrel::test {

inline QByteArray mutated(const QByteArray &base, std::mt19937 &random)
{
    static const QByteArray tricky[] = { QByteArray(1, '\0'), "\n", "\r\n", "%", "%%", "\"", "\\", "/", "//", "*",
        "[", "]", "?", "~", ";", "$(", "\xff", "\xed\xa0\x80", "\xef\xbf\xbf", "\xe2\x86\xb5", "1e-320", "-", "..",
        "%f", "%F", "%u", "=", "\t", " " };
    QByteArray out = base;
    const int steps = 1 + int(random() % 4);
    for (int k = 0; k < steps; ++k) {
        const qsizetype at = out.isEmpty() ? 0 : qsizetype(random() % quint32(out.size() + 1));
        switch (random() % 5) {
        case 0: // one byte changed
            if (at < out.size())
                out[at] = char(random());
            break;
        case 1: // a run dropped
            out.remove(at, qsizetype(random() % 8));
            break;
        case 2: // a run repeated
            out.insert(at, out.mid(at, qsizetype(random() % 16)));
            break;
        default:
            out.insert(at, tricky[random() % std::size(tricky)]);
            break;
        }
    }
    return out;
}

// Calls `use` with every truncation of each fixture, then with `mutations` mutated fixtures.
inline void fuzzInputs(const QList<QByteArray> &fixtures, int mutations, unsigned seed,
    const std::function<void(const QByteArray &)> &use)
{
    for (const QByteArray &fixture : fixtures)
        for (qsizetype n = 0; n <= fixture.size(); ++n)
            use(fixture.left(n));
    if (fixtures.isEmpty())
        return;
    std::mt19937 random(seed);
    for (int i = 0; i < mutations; ++i)
        use(mutated(fixtures.at(qsizetype(random() % quint32(fixtures.size()))), random));
}

} // namespace vostrel::test
