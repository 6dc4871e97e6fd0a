#pragma once

#include "engine/tools/SearchHit.h"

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
    // False while size and date are still to be read: a search by name alone reads them only
    // for the rows shown (SearchModel::withFacts), as a status read per result is most of its
    // time.
    bool factsRead = true;

    friend bool operator==(const SearchResult &, const SearchResult &) = default;
};

} // namespace vostrel
