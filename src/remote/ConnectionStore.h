#pragma once

// The saved connections, one store per process. Loading them from the user defaults and the
// connections dialog belong to the SSH subsystem, which is not built yet: until then the list
// starts empty. Main thread only.

#include "remote/ConnectionProfile.h"

#include <QList>
#include <QObject>

namespace vostrel {

class ConnectionStore : public QObject
{
    Q_OBJECT

public:
    static ConnectionStore &shared();

    // In saved order.
    const QList<ConnectionProfile> &profiles() const { return m_profiles; }
    void setProfiles(const QList<ConnectionProfile> &profiles);

Q_SIGNALS:
    void profilesChanged();

private:
    ConnectionStore() = default;

    QList<ConnectionProfile> m_profiles;
};

} // namespace vostrel
