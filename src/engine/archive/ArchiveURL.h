#pragma once

// The "arc" URL form of archive members: arc://<id>/<inner path>. The URL carries a short id
// instead of the archive's path; a process-wide registry maps ids to archive files. Ids mean
// nothing in another run.

#include <QString>
#include <QUrl>

#include <optional>

namespace vostrel {

class ArchiveURL
{
public:
    struct Parts
    {
        QUrl archive; // local file URL of the archive file
        QString inner; // components joined by "/", no leading or trailing "/"; empty at the root

        bool operator==(const Parts &) const = default;
    };

    // The URL of a member (or of the archive's root for an empty inner path). Registers the
    // archive under the next id "a1", "a2", … on first use. Any thread.
    static QUrl make(const QUrl &archive, const QString &inner);
    // The archive file and inner path of an "arc" URL whose id this run issued; nothing for
    // any other URL. Any thread.
    static std::optional<Parts> parse(const QUrl &url);

    ArchiveURL() = delete;
};

} // namespace vostrel
