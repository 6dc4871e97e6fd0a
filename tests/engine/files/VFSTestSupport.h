#pragma once

// What tests of the file systems share.

#include "engine/files/VFS.h"

#include <QString>

#include <functional>
#include <optional>

namespace vostrel::test {

// The message of the file-system error the work throws; none when it succeeds.
inline std::optional<QString> failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const VFSError &error) {
        return error.message;
    }
    return std::nullopt;
}

} // namespace vostrel::test
