#pragma once

#include "remote/UnavailableVFS.h"

namespace vostrel {

// The file system of a remote host over SSH ("sftp"/"ssh" URLs). Remote folders are not
// built yet.
class SFTPVFS : public UnavailableVFS
{
public:
    SFTPVFS();
};

} // namespace vostrel
