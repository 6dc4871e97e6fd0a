#pragma once

// An SSH backend that answers from a script instead of a server.

#include "engine/remote/SSHClient.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace vostrel::test {

// The scripted SSH side: which targets answer a check, what commands print or how they fail,
// and how closing a connection ends. Installed for the lifetime of the object.
struct FakeSSH
{
    FakeSSH();
    ~FakeSSH();

    static inline QList<SSHTarget> live;
    static inline QStringList commands; // every command run, in order
    static inline QString output; // what each command prints
    static inline std::optional<QString> failure; // else each command fails with this
    static inline std::optional<QString> disconnectFailure;
    static inline QHash<QString, QString> disconnectFailures; // by host, before the one above
    static inline QList<SSHTarget> disconnected;
};

} // namespace vostrel::test
