#include "engine/panes/FolderWatcher.h"

#include "platform/DirectoryEvents.h"

#include <QSocketNotifier>

namespace vostrel {

FolderWatcher::FolderWatcher(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (platform::drainDirectoryEvents(m_fd))
            Q_EMIT changed();
    });
}

FolderWatcher::~FolderWatcher()
{
    // The notifier must stop watching before its descriptor is closed.
    delete m_notifier;
    platform::closeDirectoryEvents(m_fd);
}

} // namespace vostrel
