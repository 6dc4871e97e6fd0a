#pragma once

#include "remote/UnavailableVFS.h"

namespace vostrel {

// The file system inside archives ("arc" URLs). Archive browsing is not built yet.
class ArchiveVFS : public UnavailableVFS
{
public:
    ArchiveVFS();
};

} // namespace vostrel
