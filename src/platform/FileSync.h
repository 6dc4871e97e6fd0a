#pragma once

// Durable replacement of a file by a finished temporary beside it.

#include <QByteArray>

namespace vostrel::platform {

// Flushes a file's data to the disk; 0 or the errno.
int syncDescriptor(int fd);
// Renames over an existing file in one step (the target, if any, is replaced); 0 or the errno.
int replaceFile(const QByteArray &from, const QByteArray &to);

} // namespace vostrel::platform

namespace vostrel::platform {

// Makes a new empty file named ".vsr-" + six random characters in the target's folder, with
// the permissions a new file of the user gets; the open descriptor, or -errno.
int createSibling(const QByteArray &target, QByteArray &tempPath);
int closeDescriptor(int fd);
void removeFile(const QByteArray &path);

} // namespace vostrel::platform

namespace vostrel::platform {

// Flushes a finished file (links not followed) and then the folder that holds it, so that a
// rename that follows cannot reach the disk before the data; 0 or the errno.
int syncFileAndFolder(const QByteArray &path);

} // namespace vostrel::platform
