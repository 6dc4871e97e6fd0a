#pragma once

// The small steps that the parts of the transfer worker share: the run loop, the local copy,
// the move across volumes and the Trash.

#include "engine/transfer/TransferEngine.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>

namespace vostrel {

namespace transfersteps {

constexpr auto kPausePoll = std::chrono::milliseconds(100);

QString nameOf(const QUrl &url);
[[noreturn]] void fail(int error);
// "<what> <path>: <reason>": a failure deep inside a folder names the entry and the cause.
[[noreturn]] void failAt(const char *what, const QByteArray &path, int error);
bool sameEntry(const std::optional<platform::FileStat> &a, const platform::FileStat &b);
QByteArray parentPath(const QByteArray &path);
// A hidden name for an entry that waits beside its place while another takes it. Not a
// partial name: after a crash it stays for the user instead of being cleared away.
QString asideName();
// Puts the folder `from` in the place of the file or link `to`, both on one volume. The old
// entry waits under a hidden name until the folder is there and comes back when it cannot
// go; 0 or the failing step's error number.
int folderInPlaceOf(platform::At from, platform::At to, platform::At aside);
bool isLocalURL(const QUrl &url);
QString errorLine(const QUrl &src, const std::exception &e);
// How a line names an entry of a picked item: the item's name and the path below it
// ("pick/sub/w"), so that a failure deep in a tree says where; the entry's own name where it
// is the picked item itself or lies elsewhere.
QString nameBelow(const QUrl &picked, const QUrl &entry);
// "<pick/sub/entry>: <reason>" for an entry of a picked item.
QString errorLine(const QUrl &picked, const QUrl &entry, const std::exception &e);
// A source that cannot be looked at: "Source not found" only when it is not there, else the
// system's reason (a path too long says so).
[[noreturn]] void failSource(int error);
// The entry would replace the very thing it is, or what it leads to: a link written over its
// own target leaves a link to itself and the data gone. By device and inode, never by path.
bool replacesItself(platform::At src, const platform::FileStat &s, platform::At dst);

} // namespace transfersteps

// Entries of the item failed and each has its line already: the item adds none of its own.
struct TransferEngine::EntriesFailed : std::exception
{
};

} // namespace vostrel
