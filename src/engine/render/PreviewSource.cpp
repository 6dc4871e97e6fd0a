/*
 * Forwards questions about remote files and code pages to the remote cache and the code
 * highlighter, unless another provider has been put in their place. Each interface has one
 * process-wide atomic slot: install() writes it, and shared() reads it on every call, falling back
 * to a built-in object while it is null. The slot holds a plain pointer, so an installed provider
 * must outlive its use.
 */
#include "engine/render/PreviewSource.h"

#include "engine/files/VFS.h"
#include "platform/AppIdentity.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "engine/remote/RemoteCache.h"
#include "engine/render/CodePreview.h"

#include <QCryptographicHash>
#include <QDir>

#include <atomic>

namespace vostrel {

namespace {

// The provider a later subsystem installed, else the built-in default. Read from any thread.
template <typename T> std::atomic<T *> &installed()
{
    static std::atomic<T *> provider { nullptr };
    return provider;
}

template <typename T> T &installedOrDefault()
{
    // Built on the first call even when a provider is installed, so T must be
    // default-constructible.
    static T fallback;
    T *provider = installed<T>().load();
    return provider ? *provider : fallback;
}

} // namespace

bool RemoteFetcher::isReady(const FileItem &item) const
{
    return RemoteCache::shared().isReady(item);
}

QUrl RemoteFetcher::localURL(const FileItem &item) const
{
    return RemoteCache::shared().localURL(item);
}

QCoro::Task<void> RemoteFetcher::ensure(FileItem item, bool force, bool urgent)
{
    co_await RemoteCache::shared().ensure(std::move(item), force, urgent);
}

QUrl RemoteFetcher::root()
{
    return RemoteCache::root();
}

RemoteFetcher &RemoteFetcher::shared()
{
    return installedOrDefault<RemoteFetcher>();
}

void RemoteFetcher::install(RemoteFetcher *fetcher)
{
    installed<RemoteFetcher>().store(fetcher);
}

bool CodePageSource::isCode(const QUrl &url, const QString &name, const QString &ext) const
{
    return CodePreview::isCode(url, name, ext);
}

std::optional<QUrl> CodePageSource::htmlURL(const QUrl &url, const QString &name, const QString &ext) const
{
    return CodePreview::htmlURL(url, name, ext);
}

bool CodePageSource::isScript(const QUrl &url, const QString &ext)
{
    if (!ext.isEmpty() || !url.isLocalFile())
        return false;
    const auto head = platform::readRegularFile(platform::nativePath(url), 4096);
    // A failed read counts as no script. A head of "#!/bin/sh" passes, but not if a NUL follows
    // within the bytes read.
    return head && head->startsWith("#!") && !head->contains('\0');
}

CodePageSource &CodePageSource::shared()
{
    return installedOrDefault<CodePageSource>();
}

void CodePageSource::install(CodePageSource *source)
{
    // The former provider is not deleted, and references that shared() gave out earlier still
    // point to it.
    installed<CodePageSource>().store(source);
}

} // namespace vostrel
