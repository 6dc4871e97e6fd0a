#pragma once

#include <exception>

namespace vostrel::DeleteBlock {

// The error says the system refused for lack of permission (EACCES, EPERM).
bool isPermission(const std::exception &error);
bool isPermission(int errorNumber);

} // namespace vostrel::DeleteBlock
