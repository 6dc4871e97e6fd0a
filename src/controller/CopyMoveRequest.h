#pragma once

#include "engine/files/FileItem.h"
#include "engine/transfer/TransferJob.h"

#include <QList>
#include <QString>

namespace vostrel {

// What the copy/move question shows: the kind (copy or move), the items in pane order and the
// proposed destination text, which the user may edit.
struct CopyMoveRequest
{
    TransferKind kind = TransferKind::copy;
    QList<FileItem> items;
    QString dest;

    bool operator==(const CopyMoveRequest &) const = default;
};

} // namespace vostrel
