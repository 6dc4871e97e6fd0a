// The remote search: one find (with grep) over SSH. The arguments travel as data: NUL-separated,
// base64-encoded into a constant shell line, and handed to find (and the text to grep) by
// xargs -0, so neither the login shell nor sh ever parses a mask, a text or a path. Output
// comes back NUL-terminated and is read as raw bytes.

#include "engine/tools/SearchModel.h"

#include "engine/files/Process.h"
#include "engine/files/VFS.h"
#include "engine/remote/SFTPVFS.h"
#include "engine/remote/SSHClient.h"
#include "engine/remote/SSHTarget.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace vostrel {

namespace {

void names(QList<QByteArray> &out, const QStringList &patterns)
{
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        if (i > 0)
            out.append("-o");
        out.append("-iname");
        out.append(patterns[i].toUtf8());
    }
}

QUrl remoteURL(const SSHTarget &target, const QByteArray &path)
{
    QUrl url = target.url(QStringLiteral("/"));
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QString firstLine(const QString &text)
{
    const qsizetype end = text.indexOf(u'\n');
    return (end < 0 ? text : text.left(end)).trimmed();
}

} // namespace

QList<QByteArray> SearchModel::remoteCommand(const Params &p)
{
    const SearchMask mask(p.mask, p.skipJunk);
    QList<QByteArray> w;
    // The home folder ("/~") is where the remote command starts: its paths go relative, behind
    // "./" so that none can look like an option.
    QByteArray path = SFTPVFS::remoteBytes(p.dir);
    if (path == "/~")
        path = ".";
    else if (path.startsWith("/~/"))
        path = "./" + path.mid(3);
    w.append(path);
    if (!p.subfolders)
        w << "-maxdepth" << "1";
    if (!mask.pruneDirs.isEmpty()) {
        w << "(" << "-type" << "d" << "(";
        names(w, mask.pruneDirs);
        w << ")" << "-prune" << ")" << "-o";
    }
    QList<QByteArray> cond;
    if (!p.includeDirs || !p.text.isEmpty() || p.minSize || p.maxSize)
        cond << "-type" << "f";
    if (!mask.include.isEmpty()) {
        cond << "(";
        names(cond, mask.include);
        cond << ")";
    }
    for (const QString &e : mask.exclude)
        cond << "!" << "-iname" << e.toUtf8();
    if (p.minSize)
        cond << "-size" << "+" + QByteArray::number(qMax<qint64>(*p.minSize - 1, 0)) + "c";
    if (p.maxSize && *p.maxSize < std::numeric_limits<qint64>::max())
        cond << "-size" << "-" + QByteArray::number(qMax<qint64>(*p.maxSize, -1) + 1) + "c";
    // A negative age would give find an invalid "--N"; nothing is younger than now either way.
    if (p.maxAgeDays)
        cond << "-mtime" << "-" + QByteArray::number(qMax(*p.maxAgeDays, 0));
    if (!cond.isEmpty())
        w << "(" << cond << ")";
    // grep takes a line break in its pattern for the start of another pattern; no line holds
    // one, so such a text is in no file, as the local search finds.
    if (!p.text.isEmpty() && p.text.contains(u'\n'))
        w << (p.notContaining ? "-print0" : "-false");
    else
        w << "-print0";
    return w;
}

QList<QByteArray> SearchModel::remoteGrep(const Params &p)
{
    if (p.text.isEmpty() || p.text.contains(u'\n'))
        return {};
    QList<QByteArray> w { "grep", "-IH" };
    if (!p.caseSensitive)
        w << "-i";
    w << (p.regex ? "-E" : "-F");
    if (p.wholeWords)
        w << "-w";
    w << (p.notContaining ? "-L" : "-n") << "--null";
    return w;
}

QString SearchModel::remoteShellLine(const Params &params)
{
    const QList<QByteArray> find = remoteCommand(params);
    const QList<QByteArray> grep = remoteGrep(params);
    // The text goes first, so that sh can take it off before find gets the rest.
    QByteArray input;
    if (!grep.isEmpty())
        input += params.text.toUtf8() + '\0';
    for (const QByteArray &word : find)
        input += word + '\0';
    // Base64 holds only letters, digits, "+", "/" and "=": inert in every shell. The text never
    // becomes one of find's arguments (where ";" or "{}" would end or break -exec): xargs hands
    // the found names to grep, and sh gives grep the text as a quoted parameter. grep's options
    // come from a fixed set. Errors are not discarded: they reach us on standard error. head
    // keeps one record past the cap, so that the reader can tell that the cap was reached.
    const QString data = QStringLiteral("printf %s '%1' | base64 -d").arg(QString::fromLatin1(input.toBase64()));
    QString run = QStringLiteral("xargs -0 find");
    if (!grep.isEmpty())
        run = QStringLiteral("xargs -0 sh -c 't=$1; shift; find \"$@\" | xargs -0 -r %1 -e \"$t\" --' sh")
                  .arg(QString::fromLatin1(grep.join(' ')));
    return QStringLiteral("%1 | %2 | head -z -n %3").arg(data, run).arg(kRemoteCap + 1);
}

QList<SearchResult> SearchModel::parseRemote(const QByteArray &output, const SSHTarget &target, const QString &literal,
    bool *capped)
{
    QList<SearchResult> out;
    QHash<QByteArray, qsizetype> seen;
    int records = 0;
    if (capped)
        *capped = false;
    qsizetype i = 0;
    const qsizetype n = output.size();
    while (i < n) {
        qsizetype nul = output.indexOf('\0', i);
        // After the last NUL, names may stand alone on lines, as grep prints a file without
        // matching lines; a piece without its line feed was cut off by the cap or a stop.
        if (nul < 0)
            nul = output.indexOf('\n', i);
        if (nul < 0)
            break;
        if (records == kRemoteCap) {
            if (capped)
                *capped = true;
            break;
        }
        ++records;
        QByteArray path = output.mid(i, nul - i);
        i = nul + 1;
        std::optional<SearchHit> hit;
        // grep -n --null: the line number and the line follow, up to a line feed. Paths from
        // find begin with "/" or ".", never with a digit.
        if (i < n && output[i] >= '0' && output[i] <= '9') {
            qsizetype end = output.indexOf('\n', i);
            if (end < 0)
                end = n;
            const QByteArray rest = output.mid(i, end - i);
            i = end + 1;
            const qsizetype colon = rest.indexOf(':');
            bool ok = false;
            const int line = colon > 0 ? rest.left(colon).toInt(&ok) : 0;
            if (ok) {
                QString text = QString::fromUtf8(rest.mid(colon + 1));
                qsizetype a = 0, b = text.size();
                while (a < b && text[a].isSpace() && text[a] != u'\n' && text[a] != u'\r')
                    ++a;
                while (b > a && text[b - 1].isSpace() && text[b - 1] != u'\n' && text[b - 1] != u'\r')
                    --b;
                text = text.mid(a, b - a);
                if (text.size() > 300)
                    text = text.left(300);
                hit = SearchHit{line, text, literal};
            }
        }
        if (path.isEmpty())
            continue;
        if (path == ".")
            path = "/~";
        else if (path.startsWith("./"))
            path = "/~/" + path.mid(2);
        // find only prints what lies below its absolute or "./" start; anything else is forged.
        if (!path.startsWith('/'))
            continue;
        auto it = seen.find(path);
        if (it == seen.end()) {
            SearchResult r;
            r.url = remoteURL(target, path);
            it = seen.insert(path, out.size());
            out.append(std::move(r));
        }
        if (hit) {
            SearchResult &r = out[*it];
            ++r.hitCount;
            if (r.hits.size() < kMaxHits)
                r.hits.append(*hit);
        }
    }
    return out;
}

void SearchModel::startRemote(const Params &params, const std::shared_ptr<Flag> &flag, const QElapsedTimer &started)
{
    const QString scheme = params.dir.scheme();
    const auto target = SSHTarget::fromURL(params.dir);
    if ((scheme != QLatin1String("sftp") && scheme != QLatin1String("ssh")) || !target) {
        setSearching(false);
        setStatus(QStringLiteral("Not a searchable location"));
        return;
    }
    auto run = std::make_shared<Running>();
    run->flag = flag;
    run->started = started;
    run->remote = true;
    run->box = std::make_shared<ProcessBox>();
    m_running = run;
    const QString literal = params.regex ? QString() : params.text;
    const QString line = remoteShellLine(params);
    auto client = SSHClient::shared(*target);
    QPointer<SearchModel> self(this);
    // The watcher: a stop or a newer start sets the flag, and the ssh process goes at once.
    auto *watcher = new QTimer(this);
    watcher->setInterval(150);
    connect(watcher, &QTimer::timeout, watcher, [run, watcher] {
        if (run->flag->get()) {
            run->box->cancel();
            run->box->kill();
            watcher->stop();
        }
    });
    watcher->start();
    auto job = [](QPointer<SearchModel> self, std::shared_ptr<Running> run, std::shared_ptr<SSHClient> client,
                   QString line, SSHTarget target, QString literal, QByteArray root,
                   QPointer<QTimer> watcher) -> QCoro::Task<void> {
        QByteArray output;
        QString failure;
        try {
            const ProcessResult result = co_await client->run(line, run->box, SSHClient::kLongCommandLimitMs);
            output = result.out;
            // 255 is ssh's own failure (no connection, refused login): its words say why. find's
            // and grep's complaints (an unreadable folder, a bad pattern) are said as well.
            if (!run->flag->get()) {
                failure = firstLine(result.errString());
                if (failure.isEmpty() && result.status == 255)
                    failure = QStringLiteral("ssh: command failed (255)");
            }
        } catch (const VFSError &e) {
            failure = e.message;
        }
        if (watcher)
            watcher->deleteLater();
        if (!self || self->m_running != run || run->ended)
            co_return;
        run->ended = true;
        bool capped = false;
        self->m_results = parseRemote(output, target, literal, &capped);
        // Cutting the output at the cap ends grep by a broken pipe, which is no fault.
        if (capped)
            failure.clear();
        // find names its start folder too; the local search never lists the folder it searches.
        self->m_results.removeIf([&](const SearchResult &r) { return SFTPVFS::remoteBytes(r.url) == root; });
        if (!self->m_results.isEmpty())
            Q_EMIT self->resultsAppended(0, int(self->m_results.size()));
        self->finish(run->flag, std::nullopt, run->started, 0, failure);
        if (capped)
            self->setStatus(self->m_status + QStringLiteral(" — first 5000 lines only"));
    };
    QByteArray root = SFTPVFS::remoteBytes(params.dir);
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    job(self, run, client, line, *target, literal, root, QPointer<QTimer>(watcher));
}

} // namespace vostrel
