#pragma once

// The system calls of the transfer engine's file copy, as small named functions on file
// descriptors and byte paths. Functions that can fail return 0 (or a count) and the system's
// error number (negated for counts).

#include "platform/FileSystem.h"
#include "platform/OpenFolder.h"

#include <QByteArray>

namespace vostrel::platform {

// Opens a regular file for reading (not through a link); never blocks on a FIFO and reads no
// device: anything but a regular file gives -ENODEV. Returns the descriptor or -errno; `st`
// gets the opened file's status and `blocks` its allocated 512-byte units.
int openRegularForCopy(const QByteArray &path, FileStat *st, qint64 *blocks = nullptr);
// A new partial file: created exclusively, not through a link, readable by the owner only
// until the copy is complete. Returns the descriptor or -errno.
int createPartialFile(const QByteArray &path);
// Makes dst share src's data blocks (reflink file systems). 0 or errno.
int cloneInto(int dstFd, int srcFd);
// Copies up to n bytes inside the kernel from the current offsets. Bytes copied (0 at the
// end of the source) or -errno.
qint64 copyRange(int srcFd, int dstFd, qint64 n);
// The data run of a file at or after `from`: its first byte in *start and the first byte of
// the hole after it in *end; the descriptor's offset is left at *start. 0, ENXIO when only a
// hole is left, or another errno (a file system that cannot tell holes says the whole rest is
// data).
int nextDataRun(int fd, qint64 from, qint64 *start, qint64 *end);
// Moves the descriptor's offset; 0 or errno.
int seekTo(int fd, qint64 offset);
// Sets the file's length (a hole at the end stays a hole); 0 or errno.
int setLength(int fd, qint64 length);
// Read and write for file systems where copyRange is not possible. Bytes read or -errno; 0 or
// errno for the write of the whole buffer.
qint64 readChunk(int fd, char *buffer, qint64 n);
int writeAll(int fd, const char *data, qint64 n);
// Sets permission bits and modification time of an open file.
int setModeAndTime(int fd, quint32 mode, qint64 sec, qint32 nsec);
// Closes; 0 or errno (a deferred write error shows here).
int closeFile(int fd);
// rename(2): replaces an existing target in one step.
int replaceEntry(const QByteArray &from, const QByteArray &to);
// Moves within one volume without ever replacing: EEXIST when the target exists, EXDEV
// across volumes (no copy is made).
int renameWithoutReplacing(const QByteArray &from, const QByteArray &to);
// The stored text of a symbolic link.
int readLinkText(const QByteArray &path, QByteArray &text);
int makeSymlink(const QByteArray &text, const QByteArray &path);
// One folder (the parent must exist); EEXIST when something is there.
int makeFolder(const QByteArray &path);
// The same, for its owner only: a copied folder stays so until its content is in and the
// caller gives it its final mode.
int makeOwnerFolder(const QByteArray &path);
// Permission bits and modification time of a path (links followed).
int setPathModeAndTime(const QByteArray &path, quint32 mode, qint64 sec, qint32 nsec);
// Removes an empty folder only.
int removeEmptyFolder(const QByteArray &path);
// Removes a file or link (not a folder).
int removeFileEntry(const QByteArray &path);
// The same calls on entries by their place in an open folder (see OpenFolder.h): the copy
// of a tree works through these, so that its depth has no limit.
int openRegularForCopy(At at, FileStat *st, qint64 *blocks = nullptr);
// Opens a regular file, or what a link leads to, for reading (never a FIFO or device); the
// descriptor or -errno, and its size in *size.
int openRegularToRead(At at, qint64 *size);
int createPartialFile(At at);
int replaceEntry(At from, At to);
// Without the atomic no-replace rename a file is hard-linked and unlinked, and a folder
// renamed after checking that the name is free; EXDEV across volumes.
int renameWithoutReplacing(At from, At to);
int readLinkText(At at, QByteArray &text);
int makeSymlink(const QByteArray &text, At at);
int makeOwnerFolder(At at);
int removeEmptyFolder(At at);
int removeFileEntry(At at);
// Flushes the file system that holds the open file or folder.
int syncFileSystem(int fd);

// Flushes the file system that holds the entry to disk (a link is not followed: the folder
// that holds it is used, so a link that leads nowhere here is no failure).
int syncFileSystemOf(const QByteArray &path);

} // namespace vostrel::platform
