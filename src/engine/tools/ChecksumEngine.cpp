#include "engine/tools/ChecksumEngine.h"

#include "engine/files/Fmt.h"
#include "engine/files/VFS.h"
#include "engine/tools/NaturalOrder.h"
#include "engine/transfer/TransferTypes.h"
#include "platform/FolderChain.h"
#include "platform/FolderScan.h"
#include "platform/OpenFolder.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace vostrel::ChecksumEngine {

namespace {

bool isLocalFile(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

bool isHex(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

QByteArray trimmed(QByteArrayView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.sliced(from, to - from).toByteArray();
}

// The escaped name form of sha256sum: "\\" for a backslash, "\n" and "\r" for line breaks.
std::optional<QByteArray> unescape(const QByteArray &name)
{
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size())
            return std::nullopt;
        switch (name[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

QByteArray escape(const QByteArray &name)
{
    QByteArray out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

QString reportName(const QByteArray &name)
{
    return singleLine(displayName(name));
}

} // namespace

QString displayName(const QByteArray &name)
{
    return platform::displayPath(name);
}

namespace {

// A folder of a picked tree whose files are hashed: kept open from the walk on while only a
// few are (a tree of thousands of folders would run out of descriptors), otherwise opened
// again one component at a time from the tree's top, never following a link.
struct Folder
{
    std::shared_ptr<platform::OpenFolder> open;
    // The top of its tree (kept open), and its names below it.
    std::shared_ptr<platform::OpenFolder> top;
    QList<QByteArray> below;

    std::shared_ptr<platform::OpenFolder> reach() const
    {
        if (open)
            return open;
        std::shared_ptr<platform::OpenFolder> at = top;
        for (qsizetype i = 0; at && i < below.size(); ++i)
            at = platform::OpenFolder::open(at->at(below[i]), false);
        return at;
    }
};

inline constexpr int kFoldersKeptOpen = 64;

// A file to hash: a picked file by its path (a link is followed, as the user chose it), a file
// found in a picked folder by its folder and its name there, so that a tree of any depth is
// reached. The listing only names a found file's kind; its status is read with the others, on
// several threads, before hashing, and the file opened is the one that status describes.
// A folder of a picked tree that could not be read is one too, with its reason, so that the
// report says what was not hashed.
struct Source
{
    int folder = -1;
    QByteArray leaf;
    // "/"-separated as Entry::name; below a picked folder the whole path is the prefix's and
    // this, a picked file's prefix is its path.
    QByteArray name;
    int prefix = 0;
    // The name as reports show it (found files only: it is their sort key).
    QString shown;
    int unreadable = 0;
};

struct Sources
{
    QList<Folder> folders;
    QList<QByteArray> prefixes;
    // A vector: its growth moves the entries, where a list of this type would copy them.
    std::vector<Source> files;

    QByteArray pathOf(const Source &source) const
    {
        return source.folder < 0 ? prefixes[source.prefix] : prefixes[source.prefix] + source.name;
    }

    void unread(const QByteArray &name, int prefix, int error)
    {
        files.push_back(Source { -1, {}, name, prefix, {}, error ? error : EIO });
    }

    // The files below a picked folder, named from `name` (the picked folder's own) down, each
    // folder's before those of its subfolders, and the folders that could not be read. Only a
    // few folders on the way down stay open, so no depth runs out of descriptors.
    void collect(const std::shared_ptr<platform::OpenFolder> &top, const QByteArray &name, int prefix)
    {
        struct Level
        {
            QList<QByteArray> subfolders;
            qsizetype next = 0;
            QByteArray name;
            QList<QByteArray> below;
        };
        platform::FolderChain chain;
        std::vector<Level> levels;
        const auto enter = [&](std::shared_ptr<platform::OpenFolder> dir, const QByteArray &entry, Level level) {
            const platform::FolderListing listing = platform::listOpenFolder(dir->fd());
            if (listing.error)
                unread(level.name, prefix, listing.error);
            // Room grows by half at least: a reserve of exactly one folder more would move
            // every file found so far, into fresh pages, once per folder.
            if (const size_t want = files.size() + size_t(listing.entries.size()); want > files.capacity())
                files.reserve(std::max(want, files.capacity() + files.capacity() / 2));
            int folder = -1;
            for (const platform::FolderEntry &e : listing.entries) {
                // The entry itself, never its target: links are not followed.
                if (e.kind == platform::EntryKind::directory)
                    level.subfolders.append(e.name);
                if (e.kind != platform::EntryKind::regular)
                    continue;
                if (folder < 0) {
                    folder = int(folders.size());
                    folders.append(Folder { folders.size() < kFoldersKeptOpen ? dir : nullptr, top, level.below });
                }
                files.push_back(Source { folder, e.name, level.name + '/' + e.name, prefix, {}, 0 });
            }
            chain.push(std::move(dir), entry);
            levels.push_back(std::move(level));
        };
        enter(top, {}, Level { {}, 0, name, {} });
        while (!levels.empty()) {
            Level &level = levels.back();
            if (level.next == level.subfolders.size()) {
                levels.pop_back();
                if (levels.empty())
                    break;
                if (const int rc = chain.pop()) {
                    // The rest of the folder above is out of reach.
                    unread(levels.back().name, prefix, rc);
                    levels.back().next = levels.back().subfolders.size();
                }
                continue;
            }
            const QByteArray sub = level.subfolders[level.next++];
            int error = 0;
            auto child = platform::OpenFolder::open(chain.last()->at(sub), false, &error);
            if (!child) {
                // A folder swapped for a link or gone since the listing is not entered.
                if (error != ELOOP && error != ENOTDIR && error != ENOENT)
                    unread(level.name + '/' + sub, prefix, error);
                continue;
            }
            enter(std::move(child), sub, Level { {}, 0, level.name + '/' + sub, level.below + QList<QByteArray> { sub } });
        }
    }
};

// The files of the picked items in the order the report lists them.
Sources sources(const QList<FileItem> &items)
{
    Sources result;
    for (const FileItem &item : items) {
        if (!isLocalFile(item.url()) || item.isParentUp())
            continue;
        if (!item.isDirectory()) {
            result.prefixes.append(platform::nativePath(item.url()));
            result.files.push_back(
                Source { -1, {}, platform::lastComponent(item.url()), int(result.prefixes.size() - 1), {}, 0 });
            continue;
        }
        if (item.isSymlink())
            continue;
        const QByteArray root = platform::cleanPath(platform::nativePath(item.url()));
        const qsizetype slash = root.lastIndexOf('/');
        result.prefixes.append(slash <= 0 ? QByteArray("/") : root.left(slash + 1));
        const int prefix = int(result.prefixes.size() - 1);
        int error = 0;
        const auto top = platform::OpenFolder::open(root, false, &error);
        Sources found;
        found.folders = std::move(result.folders);
        if (top)
            found.collect(top, root.mid(slash + 1), prefix);
        else
            found.unread(root.mid(slash + 1), prefix, error);
        result.folders = std::move(found.folders);
        // The names are compared as shown; the files are moved once, into their places.
        std::vector<std::pair<QString, size_t>> keyed;
        keyed.reserve(found.files.size());
        for (size_t i = 0; i < found.files.size(); ++i)
            keyed.emplace_back(displayName(found.files[i].name), i);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return tools::naturalCompare(a.first, b.first) < 0; });
        result.files.reserve(result.files.size() + keyed.size());
        for (auto &k : keyed) {
            result.files.push_back(std::move(found.files[k.second]));
            result.files.back().shown = std::move(k.first);
        }
    }
    return result;
}

} // namespace

QList<Entry> expand(const QList<FileItem> &items)
{
    const Sources found = sources(items);
    QList<Entry> result;
    for (const Source &source : found.files)
        if (!source.unreadable)
            result.append(Entry { platform::localURL(found.pathOf(source)), source.name });
    return result;
}

namespace {

// The helpers of create(); only its own work runs here, and none of it waits on this pool.
Q_GLOBAL_STATIC(QThreadPool, hashPool)

// One read buffer per thread for the whole run: a fresh megabyte for every small file costs
// more than hashing the file.
char *chunkBuffer()
{
    thread_local const std::unique_ptr<char[]> buffer(new char[size_t(kChunk)]);
    return buffer.get();
}

// From this size on, a second thread reads ahead while this one hashes: copying a file out of
// the page cache costs about a third of hashing it, and the two then overlap.
constexpr qint64 kReadAheadFrom = 4 * kChunk;

QString hashReadingAhead(platform::RegularReader &file, IncrementalHash &digest, ProgressState &state)
{
    constexpr int kSlots = 4;
    std::unique_ptr<char[]> slots[kSlots];
    for (auto &slot : slots)
        slot.reset(new char[size_t(kChunk)]);
    qint64 lengths[kSlots] = {};
    std::mutex lock;
    std::condition_variable changed;
    int filled = 0;
    bool stop = false;
    bool ended = false;
    QString readError;

    std::thread reader([&] {
        for (int at = 0;; at = (at + 1) % kSlots) {
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return stop || filled < kSlots; });
                if (stop)
                    return;
            }
            // The slot is free: the hashing side only touches filled slots.
            const qint64 n = file.read(slots[at].get(), kChunk);
            {
                std::lock_guard guard(lock);
                if (n < 0)
                    readError = file.errorString();
                if (n <= 0)
                    ended = true;
                else {
                    lengths[at] = n;
                    ++filled;
                }
            }
            changed.notify_all();
            if (n <= 0)
                return;
        }
    });
    const auto stopReader = qScopeGuard([&] {
        {
            std::lock_guard guard(lock);
            stop = true;
        }
        changed.notify_all();
        reader.join();
    });

    for (int at = 0;; at = (at + 1) % kSlots) {
        if (state.cancelled.get())
            throw CancelledError();
        qint64 n = 0;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return filled > 0 || ended; });
            if (filled == 0)
                break;
            n = lengths[at];
        }
        digest.update(QByteArrayView(slots[at].get(), n));
        state.add(n);
        {
            std::lock_guard guard(lock);
            --filled;
        }
        changed.notify_all();
    }
    if (!readError.isEmpty())
        throw VFSError(readError);
    return digest.finish();
}

} // namespace

namespace {

QString hashOpen(platform::RegularReader &file, HashAlgo algo, ProgressState &state)
{
    IncrementalHash digest(algo);
    if (file.size() >= kReadAheadFrom)
        return hashReadingAhead(file, digest, state);
    char *buffer = chunkBuffer();
    for (;;) {
        if (state.cancelled.get())
            throw CancelledError();
        const qint64 n = file.read(buffer, kChunk);
        if (n < 0)
            throw VFSError(file.errorString());
        if (n == 0)
            return digest.finish();
        digest.update(QByteArrayView(buffer, n));
        state.add(n);
    }
}

QString hashPath(const QByteArray &path, HashAlgo algo, ProgressState &state)
{
    std::unique_ptr<platform::RegularReader> file = platform::RegularReader::open(path);
    if (!file) {
        // Only a failed open pays for finding out why.
        const platform::FileFacts facts = platform::fileFacts(path);
        if (facts.kind != platform::FileKind::regular && facts.kind != platform::FileKind::missing
            && facts.kind != platform::FileKind::other)
            throw VFSError(QStringLiteral("not a regular file"));
        throw VFSError(QStringLiteral("cannot open"));
    }
    return hashOpen(*file, algo, state);
}

} // namespace

QString hash(const QUrl &url, HashAlgo algo, ProgressState &state)
{
    return hashPath(platform::nativePath(url), algo, state);
}

qint64 size(const QUrl &url)
{
    return platform::regularFileSize(platform::nativePath(url)).value_or(0);
}

QList<ListEntry> parseList(const QByteArray &text, HashAlgo algo, int *skipped)
{
    QList<ListEntry> result;
    int notRead = 0;
    const int digits = hashalgo::hexDigits(algo);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        const QByteArrayView raw = QByteArrayView(text).sliced(start, end - start);
        start = end + 1;
        // Blanks before the first field mean nothing; after it they may belong to a name.
        qsizetype from = 0;
        while (from < raw.size() && isBlank(raw[from]))
            ++from;
        const QByteArray line = raw.sliced(from).toByteArray();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (raw.size() > kMaxLineBytes) {
            ++notRead;
            continue;
        }
        if (algo == HashAlgo::crc32) {
            const QByteArray plain = trimmed(line);
            const qsizetype space = plain.lastIndexOf(' ');
            if (space >= 0 && plain.size() - space - 1 == 8 && isHex(QByteArrayView(plain).sliced(space + 1))) {
                result.append({ QString::fromLatin1(plain.mid(space + 1)).toLower(), trimmed(plain.left(space)) });
                continue;
            }
        }
        // A leading backslash says that the name is written escaped.
        const bool escaped = algo != HashAlgo::crc32 && line.startsWith('\\');
        const QByteArray body = escaped ? line.mid(1) : line;
        qsizetype gap = 0;
        while (gap < body.size() && body[gap] != ' ' && body[gap] != '\t')
            ++gap;
        const QByteArray hashText = body.left(gap);
        if (gap == body.size() || hashText.size() != digits || !isHex(hashText)) {
            ++notRead;
            continue;
        }
        QByteArray name;
        if (gap + 2 <= body.size() && body[gap] == ' ' && (body[gap + 1] == ' ' || body[gap + 1] == '*'))
            name = body.mid(gap + 2); // the form sha256sum writes: the name is the rest, as it is
        else
            name = trimmed(QByteArrayView(body).sliced(gap)); // other writers' separators
        if (escaped) {
            const std::optional<QByteArray> plain = unescape(name);
            if (!plain) {
                ++notRead;
                continue;
            }
            name = *plain;
        }
        if (name.isEmpty()) {
            ++notRead;
            continue;
        }
        result.append({ QString::fromLatin1(hashText).toLower(), name });
    }
    if (skipped)
        *skipped = notRead;
    return result;
}

std::optional<QByteArray> listLine(HashAlgo algo, const ListEntry &entry)
{
    const QByteArray hex = entry.hash.toLatin1();
    const bool breaks = entry.name.contains('\n') || entry.name.contains('\r');
    if (algo == HashAlgo::crc32) {
        // An SFV line has no escape: the reader trims a name's ends and takes a line that
        // starts with ";" or "#" for a comment. "./" keeps such a start inside the name.
        if (breaks || entry.name.isEmpty() || isBlank(entry.name.back()))
            return std::nullopt;
        const bool guard = isBlank(entry.name.front()) || entry.name.startsWith(';') || entry.name.startsWith('#');
        return (guard ? "./" + entry.name : entry.name) + ' ' + hex;
    }
    if (breaks || entry.name.contains('\\'))
        return '\\' + hex + "  " + escape(entry.name);
    return hex + "  " + entry.name;
}

QByteArray listContent(HashAlgo algo, const QList<ListEntry> &entries)
{
    QByteArray out;
    if (algo == HashAlgo::crc32)
        out += "; generated by Vostrel\n";
    for (const ListEntry &entry : entries)
        if (const std::optional<QByteArray> line = listLine(algo, entry))
            out += *line + '\n';
    return out;
}

bool isUnsafeName(const QByteArray &name)
{
    if (name.startsWith('/'))
        return true;
    const QList<QByteArray> parts = name.split('/');
    return std::any_of(parts.begin(), parts.end(), [](const QByteArray &p) { return p == ".."; });
}

Report create(const QList<FileItem> &items, HashAlgo algo, ProgressState &state, int threads)
{
    Report report;
    const Sources found = sources(items);
    const std::vector<Source> &entries = found.files;
    const qsizetype total = qsizetype(entries.size());
    if (threads <= 0)
        threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    // A pool thread per helper: a run never queues more helpers than the pool can run at once.
    hashPool()->setMaxThreadCount(std::max(hashPool()->maxThreadCount(), threads - 1));
    const int count = int(std::clamp<qsizetype>(total, 1, threads));
    // Runs body(i) for every entry, spread over the calling thread and the engine's own pool;
    // stops early when body says so. The helpers wait for nothing, and the calling thread takes
    // entries too, so the run ends even while the pool is busy with another run.
    auto spread = [&](const std::function<bool(qsizetype)> &body) {
        std::atomic<qsizetype> next { 0 };
        std::atomic<bool> stop { false };
        auto work = [&] {
            while (!stop.load()) {
                const qsizetype i = next.fetch_add(1);
                if (i >= total)
                    return;
                if (!body(i))
                    stop = true;
            }
        };
        QSemaphore finished;
        for (int t = 1; t < count; ++t)
            hashPool()->start([&work, &finished] {
                work();
                finished.release();
            });
        work();
        finished.acquire(count - 1);
    };

    // Files are worked on folder by folder, so that a folder opened again for its files is open
    // once per pass, while they are read; the report keeps its own order.
    std::vector<qsizetype> folderOrder(size_t(entries.size()));
    std::iota(folderOrder.begin(), folderOrder.end(), qsizetype(0));
    std::stable_sort(folderOrder.begin(), folderOrder.end(),
        [&](qsizetype a, qsizetype b) { return entries[a].folder < entries[b].folder; });
    struct Reached
    {
        std::mutex lock;
        std::shared_ptr<platform::OpenFolder> folder;
        qsizetype left = 0;
    };
    const std::unique_ptr<Reached[]> reached(new Reached[size_t(found.folders.size())]);
    auto countUses = [&] {
        for (const Source &e : entries)
            if (e.folder >= 0)
                reached[size_t(e.folder)].left = 0;
        for (const Source &e : entries)
            if (e.folder >= 0)
                ++reached[size_t(e.folder)].left;
    };
    // Runs work with the open folder of a found file (nothing when it cannot be reached); the
    // folder is closed after its last file of the pass.
    auto inFolder = [&](const Source &e, const auto &work) {
        Reached &at = reached[size_t(e.folder)];
        std::shared_ptr<platform::OpenFolder> folder;
        {
            std::lock_guard guard(at.lock);
            if (!at.folder)
                at.folder = found.folders[e.folder].reach();
            folder = at.folder;
        }
        const auto closeWhenDone = qScopeGuard([&at] {
            std::lock_guard guard(at.lock);
            if (--at.left == 0)
                at.folder.reset();
        });
        return work(folder.get());
    };

    // Sizes for the progress total, and for a found file the status the file opened must still
    // have: a status read each for thousands of files adds up, so they are read in parallel.
    std::vector<qint64> sizes(size_t(entries.size()), 0);
    std::vector<std::optional<platform::FileStat>> stats(size_t(entries.size()));
    countUses();
    spread([&](qsizetype k) {
        const qsizetype i = folderOrder[size_t(k)];
        const Source &e = entries[i];
        if (e.unreadable)
            return true;
        if (e.folder < 0) {
            sizes[size_t(i)] = platform::regularFileSize(found.pathOf(e)).value_or(0);
            return true;
        }
        std::optional<platform::FileStat> st = inFolder(e,
            [&](platform::OpenFolder *folder) { return folder ? folder->entryStatus(e.leaf, false) : std::nullopt; });
        if (st && st->isRegular())
            sizes[size_t(i)] = st->size;
        stats[size_t(i)] = std::move(st);
        return true;
    });
    state.setTotal(std::accumulate(sizes.begin(), sizes.end(), qint64(0)));
    if (entries.empty()) {
        report.lines.append(QStringLiteral("Nothing to hash (only local files are supported)."));
        return report;
    }

    struct Outcome
    {
        bool done = false;
        bool hashed = false;
        QString line;
        QString hash;
    };
    std::vector<Outcome> outcomes(size_t(entries.size()));
    countUses();
    spread([&](qsizetype k) {
        if (state.cancelled.get())
            return false;
        const qsizetype i = folderOrder[size_t(k)];
        const Source &e = entries[i];
        Outcome &out = outcomes[size_t(i)];
        const QString name = e.folder < 0 && e.shown.isEmpty() ? reportName(e.name) : singleLine(e.shown);
        const auto fail = [&](const QString &error) {
            out.line = QStringLiteral("ERROR  ") + name + QStringLiteral(": ") + error;
            out.done = true;
            return true;
        };
        if (e.unreadable)
            return fail(QStringLiteral("the folder cannot be read: ") + platform::errorText(e.unreadable));
        if (!listLine(algo, { QString(), e.name })) {
            if (e.folder >= 0)
                inFolder(e, [](platform::OpenFolder *) { return 0; });
            return fail(QStringLiteral("an SFV list cannot hold a name with a line break or a blank at its end"));
        }
        state.setFile(name, sizes[size_t(i)]);
        try {
            if (e.folder < 0) {
                out.hash = hashPath(found.pathOf(e), algo, state);
            } else {
                out.hash = inFolder(e, [&](platform::OpenFolder *folder) {
                    // A file that is no longer the regular file the listing met is not opened.
                    const std::optional<platform::FileStat> &listed = stats[size_t(i)];
                    const auto file = folder && listed
                        ? platform::RegularReader::openAt(folder->fd(), e.leaf.constData(), *listed)
                        : nullptr;
                    if (!file) {
                        const auto now = folder ? platform::statusAt(folder->at(e.leaf), false) : std::nullopt;
                        throw VFSError(now && !now->isRegular() && !now->isSymlink()
                                ? QStringLiteral("not a regular file")
                                : QStringLiteral("cannot open"));
                    }
                    return hashOpen(*file, algo, state);
                });
            }
        } catch (const CancelledError &) {
            return false;
        } catch (const std::exception &error) {
            return fail(errorText(error));
        }
        out.line = out.hash + QStringLiteral("  ") + name;
        out.hashed = true;
        out.done = true;
        return true;
    });

    // The report ends at the first file a cancelled run did not finish.
    report.lines.reserve(total);
    report.results.reserve(total);
    report.resultPaths.reserve(total);
    for (qsizetype i = 0; i < total; ++i) {
        Outcome &out = outcomes[size_t(i)];
        if (!out.done) {
            report.cancelled = true;
            break;
        }
        report.lines.append(std::move(out.line));
        if (!out.hashed) {
            ++report.failed;
            continue;
        }
        report.results.append({ std::move(out.hash), entries[i].name });
        report.resultPaths.append(found.pathOf(entries[i]));
        ++report.ok;
    }
    report.cancelled = report.cancelled || state.cancelled.get();
    return report;
}

namespace {

// A list's entry as found below the list's folder: the folders on the way are entered one at a
// time without following a link, so that no name leads out of that folder; the entry itself
// may be a link to a file, as a name the user picked may be.
struct Named
{
    std::shared_ptr<platform::OpenFolder> holder;
    QByteArray leaf;
    std::optional<platform::FileStat> own; // nothing: missing
    std::optional<platform::FileStat> target; // what a link leads to; nothing: a dangling link
    bool throughLink = false; // a folder on the way is a link
    int error = 0; // a folder on the way could not be opened (not for a missing one)
};

Named named(const std::shared_ptr<platform::OpenFolder> &base, const QByteArray &name)
{
    Named out;
    QList<QByteArray> parts = name.split('/');
    out.leaf = parts.takeLast();
    if (out.leaf.isEmpty())
        out.leaf = ".";
    std::shared_ptr<platform::OpenFolder> at = base;
    for (const QByteArray &part : std::as_const(parts)) {
        if (!at)
            return out;
        if (part.isEmpty() || part == ".")
            continue;
        int error = 0;
        auto next = platform::OpenFolder::open(at->at(part), false, &error);
        if (!next) {
            const auto st = at->entryStatus(part);
            if (st && st->isSymlink())
                out.throughLink = true;
            else if (st && st->isDirectory())
                out.error = error;
            return out;
        }
        at = std::move(next);
    }
    if (!at)
        return out;
    out.own = at->entryStatus(out.leaf);
    if (out.own)
        out.target = out.own->isSymlink() ? at->entryStatus(out.leaf, true) : out.own;
    out.holder = std::move(at);
    return out;
}

} // namespace

Report verify(const QUrl &list, HashAlgo algo, ProgressState &state)
{
    Report report;
    const QByteArray listPath = platform::nativePath(list);
    const qsizetype slash = listPath.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : listPath.left(slash);
    QByteArray text;
    const platform::FileFacts listFacts = platform::fileFacts(listPath);
    if (listFacts.kind == platform::FileKind::regular && listFacts.size <= kMaxListBytes)
        if (const std::optional<QByteArray> read = platform::readRegularFile(listPath, kMaxListBytes + 1);
            read && read->size() <= kMaxListBytes)
            text = *read;
    int skipped = 0;
    const QList<ListEntry> entries = parseList(text, algo, &skipped);
    const std::shared_ptr<platform::OpenFolder> base = platform::OpenFolder::open(folder, true);

    qint64 total = 0;
    for (const ListEntry &e : entries) {
        if (isUnsafeName(e.name))
            continue;
        const Named found = named(base, e.name);
        if (found.target && found.target->isRegular())
            total += found.target->size;
    }
    state.setTotal(total);

    if (entries.isEmpty() && skipped == 0)
        report.lines.append(QStringLiteral("No checksums found in ") + reportName(platform::lastComponent(list)));
    // A line that could not be read names a file that was never checked.
    if (skipped > 0) {
        report.lines.append(QStringLiteral("ERROR     %1 line(s) of the list could not be read").arg(skipped));
        report.failed += skipped;
    }

    for (const ListEntry &e : entries) {
        if (state.cancelled.get()) {
            report.cancelled = true;
            break;
        }
        const QString name = reportName(e.name);
        const auto error = [&](const QString &why) {
            report.lines.append(QStringLiteral("ERROR     ") + name + QStringLiteral(": ") + why);
            ++report.failed;
        };
        if (isUnsafeName(e.name)) {
            error(QStringLiteral("unsafe path"));
            continue;
        }
        const Named found = named(base, e.name);
        state.setFile(name, found.target && found.target->isRegular() ? found.target->size : 0);
        if (found.throughLink) {
            error(QStringLiteral("unsafe path (a folder on the way is a link)"));
            continue;
        }
        if (found.error) {
            error(platform::errorText(found.error));
            continue;
        }
        if (!found.own || !found.target) {
            report.lines.append(QStringLiteral("MISSING   ") + name);
            ++report.missing;
            continue;
        }
        if (!found.target->isRegular()) {
            error(QStringLiteral("not a regular file"));
            continue;
        }
        QString actual;
        try {
            const auto file = found.own->isSymlink()
                ? platform::RegularReader::openFollowingAt(found.holder->fd(), found.leaf.constData(), *found.target)
                : platform::RegularReader::openAt(found.holder->fd(), found.leaf.constData(), *found.target);
            if (!file)
                throw VFSError(QStringLiteral("cannot open"));
            actual = hashOpen(*file, algo, state);
        } catch (const CancelledError &) {
            report.cancelled = true;
            break;
        } catch (const std::exception &error) {
            report.lines.append(QStringLiteral("ERROR     ") + name + QStringLiteral(": ") + errorText(error));
            ++report.failed;
            continue;
        }
        if (actual == e.hash) {
            report.lines.append(QStringLiteral("OK        ") + name);
            ++report.ok;
        } else {
            report.lines.append(QStringLiteral("FAILED    ") + name + QStringLiteral("\n          expected ") + e.hash
                                + QStringLiteral("\n          actual   ") + actual);
            ++report.failed;
        }
    }
    if (report.failed + report.missing > 0 || report.ok < 1)
        report.summary = QStringLiteral("%1 OK, %2 failed, %3 missing").arg(report.ok).arg(report.failed).arg(report.missing);
    else
        report.summary = QStringLiteral("All %1 file(s) OK").arg(report.ok);
    return report;
}

} // namespace vostrel::ChecksumEngine
