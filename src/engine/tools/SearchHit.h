#pragma once

#include <QHashFunctions>
#include <QString>

namespace vostrel {

// One matching line of a file.
struct SearchHit
{
    int line = 0; // 1-based
    QString text; // the line, or a window of it around the match, trimmed
    QString matched; // what matched, at most 200 user-perceived characters

    friend bool operator==(const SearchHit &, const SearchHit &) = default;
};

inline size_t qHash(const SearchHit &hit, size_t seed = 0)
{
    return qHashMulti(seed, hit.line, hit.text, hit.matched);
}

} // namespace vostrel
