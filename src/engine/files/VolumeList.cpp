/*
 * Keeps the process-wide volume list current: a watcher calls refresh() on each reported mount
 * change. A pool thread reads the mount table, then the coroutine resumes and hands the result to
 * setURLs(), which signals only when the list differs.
 */
#include "engine/files/VolumeList.h"

#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/WorkPool.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vostrel {

VolumeList &VolumeList::shared()
{
    static VolumeList *list = [] {
        auto *made = new VolumeList(platform::mountTablePath());
        auto *watcher = new platform::MountWatcher(made);
        QObject::connect(watcher, &platform::MountWatcher::changed, made, [made] { made->refresh(); });
        return made;
    }();
    return *list;
}

VolumeList::VolumeList(const QByteArray &mountTable, QObject *parent)
    : QObject(parent)
    , m_mountTable(mountTable)
{
    refresh();
}

void VolumeList::setURLs(const QList<QUrl> &urls)
{
    if (m_urls == urls)
        return;
    m_urls = urls;
    Q_EMIT urlsChanged();
}

QCoro::Task<void> VolumeList::refresh()
{
    // The list may be destroyed while the job runs; this pointer turns null then and the result is
    // dropped.
    QPointer<VolumeList> self(this);
    const QByteArray table = m_mountTable;
    // Captures a copy of the path, not the object, so the pool thread touches no members.
    auto read = [table] {
        QList<QUrl> urls;
        for (const QByteArray &point : platform::volumeMountPoints(platform::readMountTable(table)))
            urls.append(platform::localURL(point));
        return urls;
    };
    QFuture<QList<QUrl>> job = QtConcurrent::run(&platform::workPool(), read);
    const QList<QUrl> urls = co_await job;
    if (self)
        self->setURLs(urls);
}

} // namespace vostrel
