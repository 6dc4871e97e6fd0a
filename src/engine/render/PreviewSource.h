#pragma once

// What the preview panel, the quick view and the panel sizing need from their neighbours: the
// pane a table shows, the remote-file cache and the highlighted code pages. Each is a small
// interface here so that the pane table, the remote cache and the viewer can provide them.

#include "engine/files/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace vostrel {

// The pane behind one pane table, as the preview panel's controller sees it. Main thread only.
// It may outlive its table: a fetch that ends after the table is gone still clears the row's
// busy mark through it.
class PreviewSource
{
public:
    virtual ~PreviewSource() = default;

    // The listing in display order, the parent entry and folders included.
    virtual QList<FileItem> items() const = 0;
    virtual std::optional<QString> cursorID() const = 0;
    virtual void setCursorID(const QString &id) = 0;
    virtual std::optional<int> indexOfID(const QString &id) const = 0;
    // Marks or unmarks the entry (never the parent entry) and redraws its row.
    virtual void toggleMark(const FileItem &item) = 0;
    virtual int markedCount() const = 0;
    // Adds the id to, or removes it from, the entries drawn as busy while they are fetched.
    virtual void setDownloading(const QString &id, bool downloading) = 0;
    virtual void showToast(const QString &text) = 0;
    // Puts one file on the clipboard, as image data when it is an image; true when it was.
    virtual bool writeToPasteboard(const QUrl &file) = 0;
    // The pane table: its window's screen frames the panel, and it takes the keyboard back.
    virtual QWidget *table() const = 0;
};

// The local copies of remote files. The default is the remote file cache; tests put in their
// own.
class RemoteFetcher
{
public:
    virtual ~RemoteFetcher() = default;

    // True when the item's local copy is complete for the item as it is now.
    virtual bool isReady(const FileItem &item) const;
    // Where the item's local copy lives, whether or not it exists.
    virtual QUrl localURL(const FileItem &item) const;
    // Fetches the item's local copy unless it is ready and force is off; returns when the fetch
    // has ended, successful or not.
    virtual QCoro::Task<void> ensure(FileItem item, bool force, bool urgent);

    // The remote cache folder, created when missing.
    static QUrl root();

    static RemoteFetcher &shared();
    // Replaces the process-wide fetcher (not owned; nullptr restores the default).
    static void install(RemoteFetcher *fetcher);
};

// Syntax-highlighted pages of code files. The default asks the highlighter: a file counts as
// code by its extension, its name, or a "#!" line, and its page is cached under the remote
// cache folder. May be asked from worker threads.
class CodePageSource
{
public:
    virtual ~CodePageSource() = default;

    virtual bool isCode(const QUrl &url, const QString &name, const QString &ext) const;
    virtual std::optional<QUrl> htmlURL(const QUrl &url, const QString &name, const QString &ext) const;

    static CodePageSource &shared();
    static void install(CodePageSource *source);

protected:
    // A local file without extension whose first 4,096 bytes begin with "#!" and hold no NUL.
    static bool isScript(const QUrl &url, const QString &ext);
};

} // namespace vostrel
