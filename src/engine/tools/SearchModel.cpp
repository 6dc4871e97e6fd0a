#include "engine/tools/SearchModel.h"

#include "platform/FolderScan.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"
#include "engine/files/Process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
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
        self->setStatus(QStringLiteral("Found %1 — %2 files checked…").arg(self->m_results.size()).arg(scanned));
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
    text += QString::number(m_results.size()) + QStringLiteral(" found");
    if (k > 0)
        text += QStringLiteral(", ") + QString::number(k) + QStringLiteral(" matches");
    if (scanned)
        text += QStringLiteral(" in ") + QString::number(*scanned) + QStringLiteral(" files");
    text += QString::asprintf(" (%.1f s)", double(started.elapsed()) / 1000.0);
    if (unreadable > 0)
        text += QStringLiteral(" — ") + QString::number(unreadable) + QStringLiteral(" folders could not be read");
    if (!failure.isEmpty())
        text += QStringLiteral(" — ") + failure;
    setStatus(text);
}

// ---- The local walk ----------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

struct Ancestry
{
    quint64 device;
    quint64 inode;
    std::shared_ptr<const Ancestry> parent;
};

struct FolderTask
{
    QByteArray path;
    int depth = 0;
    std::shared_ptr<const Ancestry> ancestors;
};

// A plain ASCII text can be looked for in the raw bytes: it has the same bytes in UTF-8,
// Windows-1250 and Latin-1. Files without it are no match and need no decoding.
struct RawFilter
{
    QByteArray needle; // empty: no filter
    bool caseSensitive = true;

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
        return f;
    }

    static char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

    // False only when the file cannot match.
    bool mayMatch(const QByteArray &bytes) const
    {
        if (needle.isEmpty())
            return true;
        const char *data = bytes.constData();
        const size_t size = size_t(bytes.size());
        const size_t n = size_t(needle.size());
        if (caseSensitive)
            return memmem(data, size, needle.constData(), n) != nullptr;
        const char first = needle[0];
        const char firstUpper = first >= 'a' && first <= 'z' ? char(first - 32) : first;
        for (size_t i = 0; i + n <= size; ++i) {
            const char c = data[i];
            if (c != first && c != firstUpper)
                continue;
            size_t k = 1;
            while (k < n && lower(data[i + k]) == needle[qsizetype(k)])
                ++k;
            if (k == n)
                return true;
        }
        // Unicode case folding lets some non-ASCII letters match ASCII ones (the Kelvin sign
        // and k): such files are decoded and scanned.
        for (size_t i = 0; i < size; ++i)
            if (uchar(data[i]) >= 0x80)
                return true;
        return false;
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

// The content of a file for a text search, or nothing when it cannot be read or is binary (a
// NUL in its first block without a UTF-16 byte order mark): a binary file costs one block.
std::optional<QByteArray> textContent(const QByteArray &path, qint64 limit)
{
    const std::unique_ptr<platform::RegularReader> file = platform::RegularReader::open(path);
    if (!file)
        return std::nullopt;
    const qint64 size = std::min(file->size(), limit);
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 got = 0;
    auto fill = [&](qint64 upTo) {
        while (got < upTo) {
            const qint64 n = file->read(bytes.data() + got, upTo - got);
            if (n <= 0)
                return n == 0;
            got += n;
        }
        return true;
    };
    if (!fill(std::min(size, kSniffBytes)))
        return std::nullopt;
    const bool bom = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!bom && memchr(bytes.constData(), 0, size_t(got)))
        return std::nullopt;
    if (got == std::min(size, kSniffBytes) && !fill(size))
        return std::nullopt;
    bytes.resize(got);
    return bytes;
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
        queue.push_back({platform::nativePath(p.dir), 0, nullptr});
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
        auto last = Clock::now();
        {
            std::unique_lock lock(m);
            while (!(queue.empty() && active == 0)) {
                cv.wait_for(lock, std::chrono::milliseconds(50));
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
            folder(task);
            std::lock_guard lock(m);
            --active;
            if (active == 0 && queue.empty())
                cv.notify_all();
        }
    }

    bool stopping() const { return stopped.load(std::memory_order_relaxed); }

    void folder(const FolderTask &task)
    {
        // The start folder may be reached through a link; links below it are entries, never entered.
        platform::FolderListing listing = platform::listFolder(task.path, task.depth == 0);
        if (listing.error != 0 && listing.entries.isEmpty()) {
            ++unreadable;
            return;
        }
        // A folder already on its own path (a bind mount of an ancestor) would never end.
        for (auto a = task.ancestors; a; a = a->parent)
            if (a->device == listing.device && a->inode == listing.inode)
                return;
        auto here = std::make_shared<const Ancestry>(Ancestry{listing.device, listing.inode, task.ancestors});
        const QByteArray prefix = task.path.endsWith('/') ? task.path : task.path + '/';
        QList<SearchResult> found;
        QList<FolderTask> subfolders;
        for (const platform::FolderEntry &e : std::as_const(listing.entries)) {
            if (stopping())
                return;
            const QByteArray path = prefix + e.name;
            const SearchMask::Name name = SearchMask::lowerName(e.name);
            if (e.kind == platform::EntryKind::directory) {
                if (mask.prunes(name))
                    continue;
                if (p.includeDirs && !matcher && !sizeLimit && mask.takes(name)) {
                    const auto st = cutoff ? platform::linkStatus(path) : std::nullopt;
                    const QDateTime date = st ? dateOf(*st) : QDateTime();
                    if (!cutoff || (date.isValid() && date >= *cutoff)) {
                        SearchResult r;
                        r.url = platform::localURL(path);
                        r.date = date;
                        r.isDirectory = true;
                        r.factsRead = cutoff.has_value();
                        found.append(std::move(r));
                    }
                }
                if (p.subfolders)
                    subfolders.append({path, task.depth + 1, here});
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
                r.url = platform::localURL(path);
                r.factsRead = false;
                found.append(std::move(r));
                continue;
            }
            const auto st = platform::linkStatus(path);
            const qint64 size = st ? st->size : 0;
            const QDateTime date = st ? dateOf(*st) : QDateTime();
            if ((p.minSize && size < *p.minSize) || (p.maxSize && size > *p.maxSize))
                continue;
            if (cutoff && (!date.isValid() || date < *cutoff))
                continue;
            SearchResult r;
            r.url = platform::localURL(path);
            r.size = size;
            r.date = date;
            if (matcher) {
                if (!st || !st->isRegular() || size > SearchModel::kMaxContentSize)
                    continue;
                if (!searchContent(path, r))
                    continue;
            }
            found.append(std::move(r));
        }
        std::lock_guard lock(m);
        pending.append(std::move(found));
        // Pushed in reverse, so that the folders come off the stack in listing order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            queue.push_back(std::move(*it));
        if (!subfolders.isEmpty())
            cv.notify_all();
    }

    bool searchContent(const QByteArray &path, SearchResult &r) const
    {
        if (stopping())
            return false;
        const auto bytes = textContent(path, SearchModel::kMaxContentSize);
        if (!bytes)
            return false;
        const bool bom = bytes->startsWith("\xFF\xFE") || bytes->startsWith("\xFE\xFF");
        if (!bom && !filter.mayMatch(*bytes))
            return false;
        const auto text = TextMatcher::decode(*bytes);
        if (!text)
            return false;
        const TextMatcher::Scan scan = matcher->scan(*text, SearchModel::kMaxHits);
        if (p.notContaining)
            return scan.count == 0;
        if (scan.count == 0)
            return false;
        r.hitCount = scan.count;
        r.hits = scan.hits;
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
    std::condition_variable cv;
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
        if (const auto st = platform::linkStatus(platform::nativePath(r.url))) {
            r.size = r.isDirectory ? 0 : st->size;
            r.date = dateOf(*st);
        }
    }
    return &r;
}

} // namespace vostrel
