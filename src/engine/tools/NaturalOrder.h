#pragma once

// The order file browsers use for names: case-insensitive, and runs of digits compared by
// their value, so "file2" comes before "file10" and "x.999" before "x.1000".

#include <QString>
#include <QStringView>

namespace vostrel::tools {

inline int naturalCompare(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit();
        const bool digitB = b[j].isDigit();
        const qsizetype si = i;
        const qsizetype sj = j;
        while (i < a.size() && a[i].isDigit() == digitA)
            ++i;
        while (j < b.size() && b[j].isDigit() == digitB)
            ++j;
        QStringView ra = a.sliced(si, i - si);
        QStringView rb = b.sliced(sj, j - sj);
        if (digitA && digitB) {
            while (ra.size() > 1 && ra[0] == u'0')
                ra = ra.sliced(1);
            while (rb.size() > 1 && rb[0] == u'0')
                rb = rb.sliced(1);
            if (ra.size() != rb.size())
                return ra.size() < rb.size() ? -1 : 1;
            if (const int c = ra.compare(rb))
                return c;
        } else {
            if (const int c = QString::localeAwareCompare(ra.toString().toCaseFolded(), rb.toString().toCaseFolded()))
                return c;
        }
    }
    return (i < a.size()) - (j < b.size());
}

} // namespace vostrel::tools
