#pragma once

// Cloud file providers: folders whose files may be present on the disk or only as
// placeholders that the system downloads on demand. This system has no such provider, so
// the standing provider reports no cloud folder, no cloud path, and refuses downloads and
// evictions; the controller's rules for cloud items run over whichever provider is in place.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace vostrel::platform {

class CloudProvider
{
public:
    virtual ~CloudProvider() = default;

    // The provider in place for the process (replaced only by tests).
    static CloudProvider &current();
    static void setCurrent(std::unique_ptr<CloudProvider> provider);

    // The local folder of the user's cloud drive, or nothing when there is none.
    virtual std::optional<QByteArray> driveRoot() const = 0;
    // Whether a local path lies in a folder that a cloud provider serves.
    virtual bool isCloudPath(const QByteArray &path) const = 0;
    // Asks the provider to fetch the content of a placeholder. 0, or the system's error
    // number.
    virtual int startDownloading(const QByteArray &path) = 0;
    // Asks the provider to drop the local copy and keep the item in the cloud. 0, or the
    // system's error number.
    virtual int evict(const QByteArray &path) = 0;
    // Where the user grants the program access to the cloud drive, when there is such a place.
    virtual std::optional<QUrl> accessSettingsURL() const = 0;
};

// The provider of a system without cloud file providers.
class NoCloudProvider : public CloudProvider
{
public:
    std::optional<QByteArray> driveRoot() const override { return std::nullopt; }
    bool isCloudPath(const QByteArray &) const override { return false; }
    int startDownloading(const QByteArray &path) override;
    int evict(const QByteArray &path) override;
    std::optional<QUrl> accessSettingsURL() const override { return std::nullopt; }
};

} // namespace vostrel::platform
