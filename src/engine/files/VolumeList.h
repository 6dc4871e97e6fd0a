#pragma once

// The mounted volumes the drive menu and the drive bar offer, one list per process, kept
// current from the system's mount notifications. Main thread only.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace vostrel {

class VolumeList : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QUrl> urls READ urls NOTIFY urlsChanged)

public:
    // The list of the process, created on first use and never released; it follows the
    // system's mount table.
    static VolumeList &shared();

    // A list read from the given mount table file, not following any changes (tests).
    explicit VolumeList(const QByteArray &mountTable, QObject *parent = nullptr);

    // The root volume and the volumes of the user's media and mount folders, in the order
    // the mount table gives them.
    const QList<QUrl> &urls() const { return m_urls; }
    void setURLs(const QList<QUrl> &urls);

    // Reads the mount table away from the main thread and then installs what it found. Reads
    // are not coordinated: the last one to finish wins.
    QCoro::Task<void> refresh();

Q_SIGNALS:
    void urlsChanged();

private:
    QByteArray m_mountTable;
    QList<QUrl> m_urls;
};

} // namespace vostrel
