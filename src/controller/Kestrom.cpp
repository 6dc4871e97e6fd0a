#include "controller/Kestrom.h"

namespace vostrel {

QString dialogId(const Dialog &dialog)
{
    return std::visit([](const auto &d) { return QString::fromLatin1(d.id); }, dialog);
}

} // namespace vostrel
