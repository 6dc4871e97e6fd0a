// The "archive by content" group: an archive of every format we pack, copied to a name with
// no archive extension, is still recognised by its first bytes and listed; a text file is not.
// The group has one failure scope: the first error ends it with one failed check.

#include "selftest/SelfTest.h"

#include "engine/files/FileItem.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/archive/ArchiveVFS.h"
#include "selftest/ReportText.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace vostrel {

namespace {

using ArchiveSupport::PackFormat;

struct Format
{
    PackFormat format;
    const char *raw;
};

constexpr Format kFormats[] = {
    {PackFormat::zip, "zip"}, {PackFormat::tgz, "tar.gz"}, {PackFormat::tbz, "tar.bz2"},
    {PackFormat::txz, "tar.xz"}, {PackFormat::tar, "tar"},
};

void writeOrThrow(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VFSError(path + QStringLiteral(": ") + file.errorString());
}

} // namespace

QCoro::Task<void> SelfTest::archiveSniffChecks()
{
    header(QStringLiteral("archive by content"));
    const QString W = workRoot();
    const QString sniff = W + QStringLiteral("/sniff");
    try {
        if (!QDir().mkpath(sniff))
            throw VFSError(sniff + QStringLiteral(": cannot make the folder"));
        writeOrThrow(sniff + QStringLiteral("/in.txt"), "x");
        ArchiveVFS vfs;
        for (const Format &f : kFormats) {
            const QString raw = QString::fromLatin1(f.raw);
            const QString archive = W + QStringLiteral("/sn.") + raw;
            const QString odd = W + QStringLiteral("/odd-") + raw + QStringLiteral(".dat");
            // Built before the await: the coroutine frame cannot keep an initializer list's array.
            const QStringList packed{QStringLiteral("in.txt")};
            co_await ArchiveSupport::pack(packed, platform::localURL(sniff), platform::localURL(archive), f.format);
            QFile source(archive);
            if (!source.copy(odd))
                throw VFSError(odd + QStringLiteral(": ") + source.errorString());
            check(ArchiveSupport::looksLikeArchive(platform::localURL(odd)),
                  QStringLiteral("sniff .") + raw + QStringLiteral(" renamed to .dat"));
            const QList<FileItem> items = co_await vfs.list(ArchiveURL::make(platform::localURL(odd), QString()));
            QStringList names;
            for (const FileItem &item : items)
                names.append(item.fileName());
            check(names == QStringList{QStringLiteral("in.txt")}, QStringLiteral("list .") + raw + QStringLiteral(" renamed to .dat"));
        }
        check(!ArchiveSupport::looksLikeArchive(platform::localURL(sniff + QStringLiteral("/in.txt"))),
              QStringLiteral("plain text is not an archive"));
    } catch (const VFSError &error) {
        check(false, QStringLiteral("sniff setup: ") + error.message);
    } catch (const std::exception &error) {
        check(false, QStringLiteral("sniff setup: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace vostrel

