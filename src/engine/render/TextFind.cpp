#include "engine/render/TextFind.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vostrel::textfind {

// A query that starts with an ASCII character (most do) is looked for by that character in both
// cases, eight units at a time, and only those places are compared whole; any other query, and
// the three letters that have non-ASCII case partners (the Kelvin sign, the long s and the dotted
// capital I), go the library's way.
qsizetype next(QStringView text, QStringView query, qsizetype from)
{
    const char16_t first = query.front().unicode();
    const char16_t lower = (first >= u'A' && first <= u'Z') ? char16_t(first | 0x20) : first;
    if (first >= 0x80 || lower == u'k' || lower == u's' || lower == u'i')
        return text.indexOf(query, from, Qt::CaseInsensitive);
    const bool letter = lower >= u'a' && lower <= u'z';
    const auto *d = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype last = text.size() - query.size(); // the last place a match can start
    const QStringView rest = query.sliced(1);
    const auto matchesAt = [&](qsizetype i) {
        return QStringView(d + i + 1, rest.size()).compare(rest, Qt::CaseInsensitive) == 0;
    };
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i fold = _mm_set1_epi16(letter ? 0x20 : 0);
    const __m128i want = _mm_set1_epi16(short(lower));
    for (; i + 8 <= last + 1; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(units, fold), want)));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (matchesAt(i + bit / 2))
                return i + bit / 2;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i <= last; ++i) {
        const char16_t c = letter ? char16_t(d[i] | 0x20) : d[i];
        if (c == lower && matchesAt(i))
            return i;
    }
    return -1;
}

} // namespace vostrel::textfind
