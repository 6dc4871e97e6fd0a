#pragma once

// The armed event source of one pane's folder. Owns its notification descriptor and closes
// it when destroyed. Main thread only.

#include <QObject>

class QSocketNotifier;

namespace vostrel {

class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    // Takes over a descriptor from platform::openDirectoryEvents.
    explicit FolderWatcher(int fd, QObject *parent = nullptr);
    ~FolderWatcher() override;

Q_SIGNALS:
    // Something in the folder changed, or the folder itself went away; once per batch.
    void changed();

private:
    int m_fd;
    QSocketNotifier *m_notifier;
};

} // namespace vostrel
