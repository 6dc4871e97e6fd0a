// vostrel-bench checksum ALGO FILE...: the checksum dialog's create run, headless; prints its
// report. vostrel-bench split FILE DIR BYTES and combine FIRSTPART DESTDIR: the engines as the
// dialogs run them. Each exits non-zero on an error.

#include "BenchCommand.h"

#include "engine/files/LocalVFS.h"
#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/tools/ChecksumEngine.h"
#include "engine/tools/SplitEngine.h"
#include "engine/transfer/TransferTypes.h"

#include <QDir>

#include <cstdio>

namespace vostrel::bench {

namespace {

// Three commands that check their arguments, turn paths into local URLs and call an engine
// directly. Wrong arguments return 2 and a failed run returns 1. checksum looks up all its files
// first and then hashes them in one create() call, judging success from the report, whereas split
// and combine learn of failure from exceptions, which they print to stderr.
std::optional<HashAlgo> algoNamed(const QByteArray &name)
{
    // Both sides are lowercased and lose their hyphens, so "SHA-256" and "sha256" name the same
    // algorithm.
    const QString wanted = QString::fromLatin1(name).toLower().remove(u'-');
    for (HashAlgo algo : hashalgo::allCases)
        if (hashalgo::rawValue(algo).toLower().remove(u'-') == wanted)
            return algo;
    return std::nullopt;
}

int checksumCommand(const BenchArgs &args)
{
    // The empty check comes first because args[0] may not be read from an empty list.
    const std::optional<HashAlgo> algo = args.isEmpty() ? std::nullopt : algoNamed(args[0]);
    if (!algo || args.size() < 2) {
        std::fprintf(stderr, "usage: vostrel-bench checksum crc32|md5|sha1|sha256|sha512 FILE...\n");
        return 2;
    }
    QList<FileItem> items;
    for (const QByteArray &path : args.mid(1)) {
        // A folder's files are named from the folder that holds it, so the path is made whole.
        const QByteArray whole = path.startsWith('/') ? path : QDir::currentPath().toUtf8() + '/' + path;
        const std::optional<FileItem> item = LocalVFS::item(platform::localURL(platform::cleanPath(whole)));
        if (!item) {
            std::fprintf(stderr, "%s: not found\n", path.constData());
            // One missing path ends the run before anything is hashed, so no partial report is
            // printed.
            return 1;
        }
        items.append(*item);
    }
    ProgressState state;
    const ChecksumEngine::Report report = ChecksumEngine::create(items, *algo, state);
    const QByteArray text = report.text().toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    // A report without results counts as a failure too, even though its failed count is 0.
    return report.failed == 0 && !report.results.isEmpty() ? 0 : 1;
}

int splitCommand(const BenchArgs &args)
{
    bool ok = false;
    // With a wrong argument count ok stays false, and toLongLong clears it for text such as "10k"
    // or a number too large for 64 bits, so the next test covers all these cases as well as sizes
    // below 1.
    const qint64 bytes = args.size() == 3 ? args[2].toLongLong(&ok) : 0;
    if (!ok || bytes < 1) {
        std::fprintf(stderr, "usage: vostrel-bench split FILE DIR BYTES\n");
        return 2;
    }
    try {
        // Nothing here sets the flag, and the empty callback drops the progress reports.
        Flag cancel;
        SplitEngine::split(platform::localURL(platform::cleanPath(args[0])), bytes,
                           platform::localURL(platform::cleanPath(args[1])), cancel, [](qint64) {});
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", errorText(error).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

int combineCommand(const BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench combine FIRSTPART DESTDIR\n");
        return 2;
    }
    try {
        // Only the first part is named on the command line; collectParts supplies the list to join
        // and the output name, which is appended to DESTDIR below.
        const SplitEngine::Parts found
            = SplitEngine::collectParts({ platform::localURL(platform::cleanPath(args[0])) });
        // Thrown inside the try block, so an empty list is reported by the same handler as an
        // engine error and also returns 1.
        if (found.parts.isEmpty())
            throw VFSError(QStringLiteral("no parts found"));
        Flag cancel;
        SplitEngine::combine(found.parts,
                             platform::appendingName(platform::localURL(platform::cleanPath(args[1])), found.outName),
                             cancel, [](qint64) {});
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", errorText(error).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

const BenchCommand checksum("checksum", "ALGO FILE...", checksumCommand);
const BenchCommand split("split", "FILE DIR BYTES", splitCommand);
const BenchCommand combine("combine", "FIRSTPART DESTDIR", combineCommand);

} // namespace

} // namespace vostrel::bench
