#pragma once

#include "tools/SearchHit.h"

#include <QDateTime>
#include <QList>
#include <QUrl>
#include <QUuid>

namespace vostrel {

// One found file or folder.
struct SearchResult
{
    QUuid id = QUuid::createUuid();
    QUrl url;
    qint64 size = 0; // 0 when unknown and for folders
    QDateTime date; // invalid when unknown
    bool isDirectory = false;
    QList<SearchHit> hits; // at most 200, in file order
    qint64 hitCount = 0;

    friend bool operator==(const SearchResult &, const SearchResult &) = default;
};

} // namespace vostrel
