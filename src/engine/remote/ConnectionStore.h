#pragma once

// The saved connections, one store per process, kept under the setting "connections" as a
// JSON array (compact, one object per profile). Read once when the store is made; written
// only by save(). An element that cannot be read (a missing "name" or "host", a value of the
// wrong type) costs only itself: its raw JSON is set aside under "connections.unreadable"
// before anything can overwrite the list, and the other elements load. Main thread only.
//
// The store also reads the user's ssh configuration: the host aliases it defines, and one
// alias evaluated by ssh itself as a new, unsaved profile.

#include "engine/remote/ConnectionProfile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

namespace vostrel {

class ConnectionStore : public QObject
{
    Q_OBJECT

public:
    static ConnectionStore &shared();

    // In saved order.
    const QList<ConnectionProfile> &profiles() const { return m_profiles; }
    void setProfiles(const QList<ConnectionProfile> &profiles);
    // Writes the list under "connections".
    void save();

    struct Decoded
    {
        QList<ConnectionProfile> profiles;
        // The compact JSON of each element that could not be read; the whole text as one
        // JSON string when it was no JSON array at all.
        QList<QByteArray> unreadable;
    };
    static Decoded decode(const QByteArray &json);
    static QByteArray encode(const QList<ConnectionProfile> &profiles);
    // What is set aside under "connections.unreadable" (a JSON array), oldest first.
    static QList<QByteArray> unreadableKept();

    // The host aliases of ~/.ssh/config and the files its Include lines name, in order of
    // first appearance, without patterns. Reads files only.
    static QStringList sshConfigHosts();
    // A new, unsaved profile for an alias, from what ssh evaluates for it less what it
    // evaluates for a host no specific block names. Never fails: when ssh cannot evaluate the
    // configuration (it fails, or gives no answer within the time limit) the profile holds
    // only the alias and problem, when given, gets one line that says why.
    static QCoro::Task<ConnectionProfile> profileFromSSHConfig(
        QString alias, std::shared_ptr<QString> problem = nullptr);
    // The ssh program the import runs (tests point it elsewhere).
    static QString &sshProgram();
    // How long the import waits for ssh -G (tests shorten it).
    static int &sshEvaluateLimitMs();
    static constexpr const char *kProbeHost = "vostrel-probe.invalid";

Q_SIGNALS:
    void profilesChanged();

private:
    ConnectionStore();

    QList<ConnectionProfile> m_profiles;
};

} // namespace vostrel
