#pragma once

#include <QString>

namespace vostrel {

// One password or passphrase prompt of ssh that waits for the user.
struct AskpassRequest
{
    QString id;
    QString target;
    QString prompt; // as ssh wrote it

    bool operator==(const AskpassRequest &) const = default;
};

} // namespace vostrel
