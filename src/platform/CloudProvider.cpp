/*
 * Keeps the process's single cloud provider in one owning slot, which starts with the provider
 * that refuses requests.
 */
#include "platform/CloudProvider.h"

#include <cerrno>

namespace vostrel::platform {

namespace {
std::unique_ptr<CloudProvider> &slot()
{
    static std::unique_ptr<CloudProvider> provider = std::make_unique<NoCloudProvider>();
    return provider;
}
} // namespace

CloudProvider &CloudProvider::current()
{
    return *slot();
}

void CloudProvider::setCurrent(std::unique_ptr<CloudProvider> provider)
{
    // Null puts the refusing provider back. The old provider is destroyed here, so references from
    // current() end.
    slot() = provider ? std::move(provider) : std::make_unique<NoCloudProvider>();
}

int NoCloudProvider::startDownloading(const QByteArray &)
{
    return ENOTSUP;
}

int NoCloudProvider::evict(const QByteArray &)
{
    return ENOTSUP;
}

} // namespace vostrel::platform
