#include "engine/tools/SearchModel.h"

#include "engine/files/Fmt.h"
#include "engine/files/Process.h"
#include "platform/FolderScan.h"
#include "platform/OpenFolder.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

namespace vostrel {

SearchModel::SearchModel(QObject *parent)
    : QObject(parent)
{ }

SearchModel::~SearchModel()
{
    // Nobody is left to show the results: the workers may stop.
    m_cancelFlag->set(true);
    if (m_running && m_running->box)
        m_running->box->cancel();
}

std::optional<qint64> SearchModel::parseSize(const QString &input)
{
    auto trim = [](QString s) {
        qsizetype a = 0, b = s.size();
        while (a < b && (s[a] == u' ' || s[a] == u'\t'))
            ++a;
        while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t'))
            --b;
        return s.mid(a, b - a);
    };
    QString s = trim(input).toUpper();
    if (s.endsWith(u'B'))
        s.chop(1);
    if (s.isEmpty())
        return std::nullopt;
    double factor = 1024;
    const QChar last = s.back();
    if (last == u'K') {
        s.chop(1);
    } else if (last == u'M') {
        factor = 1048576;
        s.chop(1);
    } else if (last == u'G') {
        factor = 1073741824;
        s.chop(1);
    }
    s = trim(s.replace(u',', u'.'));
    for (QChar c : std::as_const(s))
        if (c.isSpace())
            return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(s, &ok);
    if (!ok || std::isnan(value) || value < 0)
        return std::nullopt;
    const double bytes = value * factor;
    // Anything that does not fit a signed 64-bit count is no size.
    if (!(bytes < 9223372036854775807.0))
        return std::nullopt;
    return qint64(bytes);
}

void SearchModel::setSearching(bool on)
{
    if (m_searching == on)
        return;
    m_searching = on;
    Q_EMIT searchingChanged(on);
}

void SearchModel::setStatus(const QString &text)
{
    m_status = text;
    Q_EMIT statusChanged(text);
}

void SearchModel::start(const Params &params)
{
    m_cancelFlag->set(true);
    if (m_running) {
        m_running->ended = true;
        if (m_running->box)
            m_running->box->cancel();
        m_running.reset();
    }
    m_results.clear();
    Q_EMIT resultsReset();
    m_searchedDir = params.dir;

    std::optional<TextMatcher> matcher;
    if (!params.text.isEmpty()) {
        matcher = TextMatcher::make(params.text, params.regex, params.caseSensitive, params.wholeWords);
        if (!matcher) {
            setSearching(false);
            setStatus(QStringLiteral("Invalid regular expression"));
            return;
        }
    }
    setSearching(true);
    setStatus(QStringLiteral("Searching…"));
    auto flag = std::make_shared<Flag>();
    m_cancelFlag = flag;
    QElapsedTimer started;
    started.start();
    if (params.dir.scheme() == QLatin1String("file")) {
        auto run = std::make_shared<Running>();
        run->flag = flag;
        run->started = started;
        m_running = run;
        startLocal(params, std::move(matcher));
    } else {
        startRemote(params, flag, started);
    }
}

void SearchModel::stop()
{
    m_cancelFlag->set(true);
    const auto run = m_running;
    if (!run || run->ended)
        return;
    if (run->remote) {
        // The remote job publishes what the killed command printed.
        if (run->box) {
            run->box->cancel();
            run->box->kill();
        }
        return;
    }
    run->ended = true;
    finish(run->flag, run->scanned, run->started);
}

void SearchModel::startLocal(const Params &params, std::optional<TextMatcher> matcher)
{
    const auto run = m_running;
    QPointer<SearchModel> self(this);
    QCoreApplication *app = QCoreApplication::instance();
    auto deliver = [self, run](QList<SearchResult> portion, qint64 scanned) {
        if (!self || self->m_running != run || run->ended)
            return;
        run->scanned = scanned;
        if (!portion.isEmpty()) {
            const int first = int(self->m_results.size());
            self->m_results.append(std::move(portion));
            Q_EMIT self->resultsAppended(first, int(self->m_results.size()) - first);
        }
        self->setStatus(QStringLiteral("Found %1 — %2 files checked…")
                            .arg(Fmt::grouped(self->m_results.size()), Fmt::grouped(scanned)));
    };
    platform::workPool().start([params, matcher, run, self, app, deliver] {
        const Walked walked = scanLocal(params, matcher, *run->flag, [app, deliver](QList<SearchResult> portion, qint64 n) {
            QMetaObject::invokeMethod(app, [deliver, portion = std::move(portion), n]() mutable { deliver(std::move(portion), n); },
                Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(app, [self, run, walked] {
            if (!self || self->m_running != run || run->ended)
                return;
            run->ended = true;
            self->finish(run->flag, run->scanned, run->started, walked.unreadableFolders);
        }, Qt::QueuedConnection);
    });
}

void SearchModel::finish(const std::shared_ptr<Flag> &flag, std::optional<qint64> scanned, const QElapsedTimer &started,
    int unreadable, const QString &failure)
{
    setSearching(false);
    qint64 k = 0;
    for (const SearchResult &r : std::as_const(m_results))
        k += r.hitCount;
    QString text = flag->get() ? QStringLiteral("Stopped — ") : QStringLiteral("Done — ");
    const auto counted = [](qint64 n, const char *one, const char *many) {
        return Fmt::grouped(n) + u' ' + QLatin1String(n == 1 ? one : many);
    };
    text += Fmt::grouped(m_results.size()) + QStringLiteral(" found");
    if (k > 0)
        text += QStringLiteral(", ") + counted(k, "match", "matches");
    if (scanned)
        text += QStringLiteral(" in ") + counted(*scanned, "file", "files");
    text += QStringLiteral(" (") + Fmt::decimal(double(started.elapsed()) / 1000.0) + QStringLiteral(" s)");
    if (unreadable > 0)
        text += QStringLiteral(" — ") + counted(unreadable, "folder", "folders") + QStringLiteral(" could not be read");
    if (!failure.isEmpty())
        text += QStringLiteral(" — ") + failure;
    setStatus(text);
}

// ---- The local walk ----------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// A folder being searched and the folders above it: each holds only its own name (the start
// folder its whole path), so a folder costs the same at any depth, and the path is made only
// for a folder that holds a result.
struct Ancestry
{
    quint64 device;
    quint64 inode;
    QByteArray name;
    std::shared_ptr<const Ancestry> parent;

    // The folder's path with a "/" at its end.
    QByteArray prefix() const
    {
        // A start folder written with its "/" (the root itself) gets none added.
        auto slash = [](const Ancestry *a) { return a->parent || !a->name.endsWith('/') ? 1 : 0; };
        qsizetype size = 0;
        for (const Ancestry *a = this; a; a = a->parent.get())
            size += a->name.size() + slash(a);
        QByteArray out(size, Qt::Uninitialized);
        char *end = out.data() + size;
        for (const Ancestry *a = this; a; a = a->parent.get()) {
            if (slash(a))
                *--end = '/';
            end -= a->name.size();
            memcpy(end, a->name.constData(), size_t(a->name.size()));
        }
        return out;
    }
};

// A folder to search: the open folder that holds it and its name there (the start folder by
// its path alone), so that no path is handed to the system however deep the folder lies.
struct FolderTask
{
    std::shared_ptr<platform::OpenFolder> parent;
    QByteArray name;
    int depth = 0;
    std::shared_ptr<const Ancestry> ancestors;
};

// A plain ASCII text can be looked for in the raw bytes: it has the same bytes in UTF-8,
// Windows-1250 and Latin-1. Files without it are no match and need no decoding.
struct RawFilter
{
    QByteArray needle; // empty: no filter; lower case when the case is ignored
    bool caseSensitive = true;
    // The byte of the needle looked for first: the one least common in text.
    qsizetype anchor = 0;
    // Unicode case folding lets two non-ASCII letters match ASCII ones: the Kelvin sign K and k,
    // the long s and s (no other character folds to an ASCII one). A file that holds one of
    // them in UTF-8 is decoded and scanned when the needle has its letter.
    bool foldsK = false, foldsS = false;

    static RawFilter make(const SearchModel::Params &p)
    {
        RawFilter f;
        if (p.text.isEmpty() || p.regex || p.notContaining)
            return f;
        for (QChar c : p.text)
            if (c.unicode() >= 0x80 || c.unicode() == 0)
                return f;
        f.caseSensitive = p.caseSensitive;
        f.needle = p.caseSensitive ? p.text.toLatin1() : p.text.toLatin1().toLower();
        f.foldsK = !f.caseSensitive && f.needle.contains('k');
        f.foldsS = !f.caseSensitive && f.needle.contains('s');
        int best = INT_MAX;
        for (qsizetype i = 0; i < f.needle.size(); ++i) {
            const int cost = f.costOf(f.needle[i]);
            if (cost < best) {
                best = cost;
                f.anchor = i;
            }
        }
        return f;
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

    // How often a byte turns up in text and code, roughly: the commonest first. A letter
    // ignoring case is looked for in both cases.
    int costOf(char c) const
    {
        static constexpr std::string_view common = " etaoinsrhldcu\nmfp,g(.)_;=wyb\"v-k0/1\t*x:2j>q<z";
        const size_t at = common.find(lower(c));
        const int base = at == std::string_view::npos ? 0 : int(common.size() - at);
        return caseSensitive || !isLetter(c) ? base : 2 * base + 1;
    }

    bool equalAt(const char *at) const
    {
        const char *want = needle.constData();
        const qsizetype n = needle.size();
        if (caseSensitive)
            return memcmp(at, want, size_t(n)) == 0;
        for (qsizetype k = 0; k < n; ++k)
            if (lower(at[k]) != want[k])
                return false;
        return true;
    }

    // False only when the file cannot match.
    bool mayMatch(const char *data, size_t size) const
    {
        if (needle.isEmpty())
            return true;
        const size_t n = size_t(needle.size()), at = size_t(anchor);
        if (size >= n) {
            // Every place of the anchor byte where the whole needle fits is a candidate.
            const char *from = data + at, *const to = data + size - (n - 1 - at);
            const char a = needle[anchor];
            if (caseSensitive || !isLetter(a)) {
                while (from < to) {
                    const char *hit = static_cast<const char *>(memchr(from, a, size_t(to - from)));
                    if (!hit)
                        break;
                    if (equalAt(hit - at))
                        return true;
                    from = hit + 1;
                }
            } else {
                // Both cases of the letter, each found by its own scan and kept until passed.
                const char up = char(a - 32);
                auto find = [&](const char *start, char c) {
                    const void *hit = memchr(start, c, size_t(to - start));
                    return hit ? static_cast<const char *>(hit) : to;
                };
                const char *lowHit = find(from, a), *upHit = find(from, up);
                while (lowHit < to || upHit < to) {
                    const char *hit = std::min(lowHit, upHit);
                    if (equalAt(hit - at))
                        return true;
                    if (hit == lowHit)
                        lowHit = hit + 1 < to ? find(hit + 1, a) : to;
                    else
                        upHit = hit + 1 < to ? find(hit + 1, up) : to;
                }
            }
        }
        const std::string_view text(data, size);
        return (foldsK && text.find("\xE2\x84\xAA") != std::string_view::npos)
            || (foldsS && text.find("\xC5\xBF") != std::string_view::npos);
    }
};

// In UTC: a local time costs a time-zone lookup per result, and only the rows shown are ever
// turned into local time.
QDateTime dateOf(const platform::FileStat &st)
{
    return QDateTime::fromMSecsSinceEpoch(st.mtimeSec * 1000 + st.mtimeNsec / 1000000, Qt::UTC);
}

// The binary test looks at this much of a file, as grep looks at its first buffer.
constexpr qint64 kSniffBytes = 8192;
// A file up to this size is read in one go, the binary test after it.
constexpr qint64 kOneRead = 65536;

// The content of a file for a text search in a buffer of the thread's own (kept from file to
// file, so that no fresh memory is touched per file), or nothing when it cannot be read or is
// binary (a NUL in its first block without a UTF-16 byte order mark): a large binary file costs
// one block.
std::optional<QByteArrayView> textContent(platform::RegularReader &file, qint64 limit)
{
    thread_local QByteArray buffer;
    const qint64 size = std::min(file.size(), limit);
    if (buffer.size() < size)
        buffer.resize(std::max<qint64>(size, kOneRead));
    char *bytes = buffer.data();
    qint64 got = 0;
    auto fill = [&](qint64 upTo) {
        while (got < upTo) {
            const qint64 n = file.read(bytes + got, upTo - got);
            if (n <= 0)
                return n == 0;
            got += n;
        }
        return true;
    };
    const qint64 first = size <= kOneRead ? size : std::min(size, kSniffBytes);
    if (!fill(first))
        return std::nullopt;
    const QByteArrayView head(bytes, got);
    const bool bom = head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
    if (!bom && memchr(bytes, 0, size_t(std::min(got, kSniffBytes))))
        return std::nullopt;
    if (got == first && !fill(size))
        return std::nullopt;
    return QByteArrayView(bytes, got);
}

class Walk
{
public:
    Walk(const SearchModel::Params &params, const std::optional<TextMatcher> &matcher, const Flag &flag)
        : p(params)
        , matcher(matcher)
        , flag(flag)
        , mask(params.mask, params.skipJunk)
        , filter(RawFilter::make(params))
    {
        sizeLimit = p.minSize.has_value() || p.maxSize.has_value();
        if (p.maxAgeDays)
            cutoff = QDateTime::currentDateTime().addSecs(-qint64(*p.maxAgeDays) * 86400);
    }

    SearchModel::Walked run(const SearchModel::Emit &emit)
    {
        queue.push_back({ nullptr, platform::nativePath(p.dir), 0, nullptr });
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
        auto last = Clock::now();
        {
            std::unique_lock lock(m);
            while (!(queue.empty() && active == 0)) {
                idle.wait_for(lock, std::chrono::milliseconds(50));
                if (flag.get() && !stopped) {
                    stopped = true;
                    cv.notify_all();
                }
                if (stopped)
                    break;
                if (Clock::now() - last > std::chrono::milliseconds(250)) {
                    QList<SearchResult> portion = std::move(pending);
                    pending.clear();
                    const qint64 n = scanned.load();
                    lock.unlock();
                    emit(std::move(portion), n);
                    last = Clock::now();
                    lock.lock();
                }
            }
            done = true;
            cv.notify_all();
        }
        for (auto &t : workers)
            t.join();
        QList<SearchResult> portion;
        if (!stopped)
            portion = std::move(pending);
        emit(std::move(portion), scanned.load());
        return {unreadable.load()};
    }

private:
    void work()
    {
        for (;;) {
            FolderTask task;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [this] { return done || stopped || !queue.empty(); });
                if (done || stopped)
                    return;
                // Depth first keeps the queue short on wide trees.
                task = std::move(queue.back());
                queue.pop_back();
                ++active;
            }
            // A folder's first subfolder is searched next by the same thread: a deep chain of
            // folders then goes down without waking another thread for every level.
            for (std::optional<FolderTask> next = std::move(task); next && !stopping();)
                next = folder(std::move(*next));
            std::lock_guard lock(m);
            --active;
            if (active == 0 && queue.empty())
                idle.notify_all();
        }
    }

    bool stopping() const { return stopped.load(std::memory_order_relaxed); }

    // Searches the folder; gives back its first subfolder to search next.
    std::optional<FolderTask> folder(FolderTask task)
    {
        // The start folder may be reached through a link; links below it are entries, never entered.
        int error = 0;
        const std::shared_ptr<platform::OpenFolder> dir = task.parent
            ? platform::OpenFolder::open(task.parent->at(task.name), false, &error)
            : platform::OpenFolder::open(task.name, true, &error);
        // The folder above stays open only while folders it holds wait to be searched.
        task.parent.reset();
        platform::FolderListing listing;
        if (dir)
            listing = platform::listOpenFolder(dir->fd());
        else
            listing.error = error;
        if (listing.error != 0 && listing.entries.isEmpty()) {
            ++unreadable;
            return std::nullopt;
        }
        // A folder already on its own path (a bind mount of an ancestor) would never end.
        // Raw pointers: a counted step per ancestor would cost two atomic operations each.
        for (const Ancestry *a = task.ancestors.get(); a; a = a->parent.get())
            if (a->device == listing.device && a->inode == listing.inode)
                return std::nullopt;
        auto here = std::make_shared<const Ancestry>(
            Ancestry { listing.device, listing.inode, std::move(task.name), std::move(task.ancestors) });
        QByteArray prefix;
        auto pathOf = [&](const QByteArray &name) {
            if (prefix.isEmpty())
                prefix = here->prefix();
            return prefix + name;
        };
        // Statuses are read, and files opened, relative to the folder: no path lookup per file.
        auto statusOf = [&](const platform::FolderEntry &e) { return platform::statusAt(dir->at(e.name), false); };
        QList<SearchResult> found;
        QList<FolderTask> subfolders;
        for (const platform::FolderEntry &e : std::as_const(listing.entries)) {
            if (stopping())
                return std::nullopt;
            const SearchMask::Name name = SearchMask::lowerName(e.name);
            if (e.kind == platform::EntryKind::directory) {
                if (mask.prunes(name))
                    continue;
                if (p.includeDirs && !matcher && !sizeLimit && mask.takes(name)) {
                    const auto st = cutoff ? statusOf(e) : std::nullopt;
                    const QDateTime date = st ? dateOf(*st) : QDateTime();
                    if (!cutoff || (date.isValid() && date >= *cutoff)) {
                        SearchResult r;
                        r.url = platform::localURL(pathOf(e.name));
                        r.date = date;
                        r.isDirectory = true;
                        r.factsRead = cutoff.has_value();
                        found.append(std::move(r));
                    }
                }
                if (p.subfolders)
                    subfolders.append({ dir, e.name, task.depth + 1, here });
                continue;
            }
            ++scanned;
            if (!mask.takes(name))
                continue;
            if (matcher && e.kind != platform::EntryKind::regular)
                continue;
            if (!matcher && !sizeLimit && !cutoff) {
                // By name alone: size and date wait until the row is shown.
                SearchResult r;
                r.url = platform::localURL(pathOf(e.name));
                r.factsRead = false;
                found.append(std::move(r));
                continue;
            }
            const auto st = statusOf(e);
            const qint64 size = st ? st->size : 0;
            const QDateTime date = st ? dateOf(*st) : QDateTime();
            if ((p.minSize && size < *p.minSize) || (p.maxSize && size > *p.maxSize))
                continue;
            if (cutoff && (!date.isValid() || date < *cutoff))
                continue;
            SearchResult r;
            r.url = platform::localURL(pathOf(e.name));
            r.size = size;
            r.date = date;
            if (matcher) {
                if (!st || !st->isRegular() || size > SearchModel::kMaxContentSize)
                    continue;
                if (!searchContent(*dir, e.name, *st, r))
                    continue;
            }
            found.append(std::move(r));
        }
        std::optional<FolderTask> next;
        if (!subfolders.isEmpty()) {
            next = std::move(subfolders.front());
            subfolders.removeFirst();
        }
        if (found.isEmpty() && subfolders.isEmpty())
            return next;
        std::lock_guard lock(m);
        pending.append(std::move(found));
        // Pushed in reverse, so that the folders come off the stack in listing order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            queue.push_back(std::move(*it));
        for (qsizetype i = 0; i < subfolders.size(); ++i)
            cv.notify_one();
        return next;
    }

    bool searchContent(
        const platform::OpenFolder &dir, const QByteArray &name, const platform::FileStat &st, SearchResult &r) const
    {
        if (stopping())
            return false;
        const std::unique_ptr<platform::RegularReader> file
            = platform::RegularReader::openAt(dir.fd(), name.constData(), st);
        if (!file)
            return false;
        const auto bytes = textContent(*file, SearchModel::kMaxContentSize);
        if (!bytes)
            return false;
        const bool bom = bytes->startsWith("\xFF\xFE") || bytes->startsWith("\xFE\xFF");
        if (!bom && !filter.mayMatch(bytes->data(), size_t(bytes->size())))
            return false;
        // Plain ASCII text (most files) is its own decoding: it is searched where it was read.
        std::optional<TextMatcher::Scan> scan = bom ? std::nullopt : matcher->scanAscii(*bytes, SearchModel::kMaxHits);
        if (!scan) {
            const auto text = TextMatcher::decode(QByteArray::fromRawData(bytes->data(), bytes->size()));
            if (!text)
                return false;
            scan = matcher->scan(*text, SearchModel::kMaxHits);
        }
        if (p.notContaining)
            return scan->count == 0;
        if (scan->count == 0)
            return false;
        r.hitCount = scan->count;
        r.hits = std::move(scan->hits);
        return true;
    }

    const SearchModel::Params &p;
    const std::optional<TextMatcher> &matcher;
    const Flag &flag;
    const SearchMask mask;
    const RawFilter filter;
    bool sizeLimit = false;
    std::optional<QDateTime> cutoff;

    std::mutex m;
    // Idle threads wait for folders on cv; run() waits on idle for the end of the walk.
    std::condition_variable cv;
    std::condition_variable idle;
    std::deque<FolderTask> queue;
    int active = 0;
    bool done = false;
    std::atomic<bool> stopped {false};
    std::atomic<qint64> scanned {0};
    std::atomic<int> unreadable {0};
    QList<SearchResult> pending;
};

} // namespace

SearchModel::Walked SearchModel::scanLocal(const Params &params, const std::optional<TextMatcher> &matcher,
    const Flag &flag, const Emit &emit)
{
    Walk walk(params, matcher, flag);
    return walk.run(emit);
}

const SearchResult *SearchModel::withFacts(qsizetype row)
{
    if (row < 0 || row >= m_results.size())
        return nullptr;
    SearchResult &r = m_results[row];
    if (!r.factsRead) {
        r.factsRead = true;
        // A row deeper than the longest path the system takes is read from the folder that
        // holds it, reached a stretch at a time.
        const QByteArray path = platform::nativePath(r.url);
        std::optional<platform::FileStat> status;
        QByteArray name;
        if (path.size() < PATH_MAX)
            status = platform::linkStatus(path);
        else if (const auto holder = platform::OpenFolder::openHolder(path, &name))
            status = holder->entryStatus(name, false);
        if (const auto &st = status) {
            r.size = r.isDirectory ? 0 : st->size;
            r.date = dateOf(*st);
        }
    }
    return &r;
}

} // namespace vostrel
