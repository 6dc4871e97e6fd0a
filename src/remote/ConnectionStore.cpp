#include "remote/ConnectionStore.h"

namespace vostrel {

ConnectionStore &ConnectionStore::shared()
{
    static ConnectionStore *store = new ConnectionStore(); // lives as long as the process
    return *store;
}

void ConnectionStore::setProfiles(const QList<ConnectionProfile> &profiles)
{
    if (m_profiles == profiles)
        return;
    m_profiles = profiles;
    Q_EMIT profilesChanged();
}

} // namespace vostrel
