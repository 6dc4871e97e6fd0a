// Archives: entering one (listing through bsdtar, index, root items), extracting a member, and
// unpacking a whole archive as the Unpack command does (timed beside `bsdtar -xf ARCHIVE -C
// DEST`; the program's run prints the note of what it left out).
#include "BenchCommand.h"

#include "engine/files/VFS.h"
#include "platform/Paths.h"
#include "engine/archive/ArchiveSupport.h"
#include "engine/archive/ArchiveURL.h"
#include "engine/archive/ArchiveVFS.h"

#include <cstdio>

namespace vostrel::bench {

namespace {

int archiveList(const BenchArgs &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: vostrel-bench archive-list ARCHIVE\n");
        return 2;
    }
    try {
        const QUrl root = ArchiveURL::make(platform::localURL(args[0]), QString());
        const QList<FileItem> items = ArchiveVFS::listNow(root);
        std::printf("%lld\n", static_cast<long long>(items.size()));
        return 0;
    } catch (const VFSError &e) {
        std::fprintf(stderr, "vostrel-bench: %s: %s\n", args[0].constData(), qPrintable(e.message));
        return 1;
    }
}

int extract(const BenchArgs &args)
{
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: vostrel-bench extract ARCHIVE MEMBER DEST\n");
        return 2;
    }
    try {
        ArchiveSupport::extractNow({args[1]}, platform::localURL(args[0]), platform::localURL(args[2]));
        return 0;
    } catch (const VFSError &e) {
        std::fprintf(stderr, "vostrel-bench: %s: %s\n", args[0].constData(), qPrintable(e.message));
        return 1;
    }
}

int unpack(const BenchArgs &args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vostrel-bench unpack ARCHIVE DEST\n");
        return 2;
    }
    try {
        const QString note = ArchiveSupport::extractAllNow(platform::localURL(args[0]), platform::localURL(args[1]));
        if (!note.isEmpty())
            std::printf("%s\n", qPrintable(note));
        return 0;
    } catch (const VFSError &e) {
        std::fprintf(stderr, "vostrel-bench: %s: %s\n", args[0].constData(), qPrintable(e.message));
        return 1;
    }
}

const BenchCommand archiveListCommand("archive-list", "ARCHIVE", archiveList);
const BenchCommand extractCommand("extract", "ARCHIVE MEMBER DEST", extract);
const BenchCommand unpackCommand("unpack", "ARCHIVE DEST", unpack);

} // namespace

} // namespace vostrel::bench
