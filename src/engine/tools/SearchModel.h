#pragma once

// The engine behind a Find Files window: walks a local tree on several threads, or runs one
// find command over SSH, and publishes the growing result list, whether a search runs, and a
// status line. The model lives on the main thread; its static operations are callable from
// any thread.

#include "engine/tools/SearchMask.h"
#include "engine/tools/SearchResult.h"
#include "engine/tools/TextMatcher.h"
#include "engine/files/Process.h"
#include "engine/transfer/TransferTypes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace vostrel {

struct SSHTarget;

class SearchModel : public QObject
{
    Q_OBJECT
public:
    struct Params
    {
        QUrl dir;
        QString mask = QStringLiteral("*");
        QString text;
        bool caseSensitive = false;
        bool regex = false;
        bool wholeWords = false;
        bool notContaining = false;
        bool subfolders = true;
        bool includeDirs = true;
        bool skipJunk = true;
        std::optional<qint64> minSize;
        std::optional<qint64> maxSize;
        std::optional<int> maxAgeDays;
    };

    // The largest file whose content is searched.
    static constexpr qint64 kMaxContentSize = 67108863;
    static constexpr int kMaxHits = 200;
    // The remote output is cut after this many records.
    static constexpr int kRemoteCap = 5000;

    explicit SearchModel(QObject *parent = nullptr);
    ~SearchModel() override;

    const QList<SearchResult> &results() const { return m_results; }
    // One result with its size and date read (once, here on the main thread), or nothing.
    const SearchResult *withFacts(qsizetype row);
    bool searching() const { return m_searching; }
    const QString &status() const { return m_status; }
    const std::optional<QUrl> &searchedDir() const { return m_searchedDir; }
    std::shared_ptr<Flag> cancelFlag() const { return m_cancelFlag; }

    // Stops the previous search and starts a new one; returns at once.
    void start(const Params &params);
    // Stop: the search ends with a summary that begins "Stopped — ".
    void stop();

    // A size typed by the user: a number of KB, or with K / M / G (and an optional B).
    static std::optional<qint64> parseSize(const QString &text);

    // What one local walk leaves besides its results.
    struct Walked
    {
        int unreadableFolders = 0;
    };
    using Emit = std::function<void(QList<SearchResult> portion, qint64 scanned)>;
    // Walks params.dir and hands results over in portions, at most one per 0.25 s plus the
    // last one. Touches no model state.
    static Walked scanLocal(const Params &params, const std::optional<TextMatcher> &matcher, const Flag &flag,
        const Emit &emit);

    // The remote search: find's arguments as data (exact bytes), grep's words without the text
    // (empty when no grep runs), and the shell line that hands them over NUL-separated, so that
    // no mask, text or name is ever read as shell text.
    static QList<QByteArray> remoteCommand(const Params &params);
    static QList<QByteArray> remoteGrep(const Params &params);
    static QString remoteShellLine(const Params &params);
    // Reads NUL-separated find and grep output; `capped` tells whether the record cap was hit.
    static QList<SearchResult> parseRemote(const QByteArray &output, const SSHTarget &target, const QString &literal,
        bool *capped = nullptr);

Q_SIGNALS:
    void resultsReset();
    void resultsAppended(int first, int count);
    void searchingChanged(bool searching);
    void statusChanged(const QString &status);

private:
    // One started search, as the main thread sees it.
    struct Running
    {
        std::shared_ptr<Flag> flag;
        QElapsedTimer started;
        qint64 scanned = 0;
        bool ended = false; // superseded, stopped or finished: publishes nothing more
        bool remote = false;
        std::shared_ptr<ProcessBox> box;
    };
    void setSearching(bool on);
    void setStatus(const QString &text);
    void finish(const std::shared_ptr<Flag> &flag, std::optional<qint64> scanned, const QElapsedTimer &started,
        int unreadable = 0, const QString &failure = QString());
    void startLocal(const Params &params, std::optional<TextMatcher> matcher);
    void startRemote(const Params &params, const std::shared_ptr<Flag> &flag, const QElapsedTimer &started);

    QList<SearchResult> m_results;
    bool m_searching = false;
    QString m_status;
    std::optional<QUrl> m_searchedDir;
    std::shared_ptr<Flag> m_cancelFlag = std::make_shared<Flag>();
    std::shared_ptr<Running> m_running;
};

} // namespace vostrel
