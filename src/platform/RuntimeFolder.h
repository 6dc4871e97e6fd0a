#pragma once

// Where this user's sockets and locks live. Never a fixed name in a folder other users may
// write to: any of them could make that name first (a folder, a file, a link) and keep us
// from starting, or swap the folder under our sockets.

#include <QString>

namespace vostrel::platform {

// $XDG_RUNTIME_DIR when it names a real folder (no link) of ours with mode 0700, as the
// session makes it; empty otherwise.
QString sessionRuntimeFolder();

// sessionRuntimeFolder(), else "vostrel-run" in the user's cache folder ($XDG_CACHE_HOME or
// ~/.cache), made with mode 0700 if missing. Empty when there is none fit for use: the cache
// folder is not ours or others may write to it, or "vostrel-run" is not a real folder of
// ours, or others may open it; `failure` then says why in one line for the user.
QString privateRuntimeFolder(QString *failure = nullptr);

} // namespace vostrel::platform
