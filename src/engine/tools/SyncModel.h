#pragma once

// Comparison of two folder trees and their synchronization through one copy job.
//
// Synchronizing copies only what was compared, as it was compared: the roots and the entries
// of the last finished comparison are bound to its rows, a newer comparison drops the result
// of an older one, edited path texts only ask for a new comparison, and a destination that
// changed since the comparison is left out and named. Nothing is ever deleted. Main thread.

#include "engine/files/FileItem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vostrel {

class TransferJob;

enum class SyncAction { toRight, toLeft, equal, conflict, skip };
QString toString(SyncAction action);
std::optional<SyncAction> syncActionFromString(const QString &text);

struct SyncRow {
    QString rel;
    std::optional<FileItem> left;
    std::optional<FileItem> right;
    SyncAction action = SyncAction::equal;
    bool checked = false;
};

class SyncModel : public QObject
{
    Q_OBJECT
public:
    SyncModel(const QUrl &left, const QUrl &right, QObject *parent = nullptr);

    QList<SyncRow> rows;
    bool scanning = false;
    QString status = QStringLiteral("Press Compare");
    QString leftText;
    QString rightText;
    bool subdirs = true;
    bool byContent = false;
    bool ignoreDate = false;
    bool showLeftOnly = true;
    bool showRightOnly = true;
    bool showNewerLeft = true;
    bool showNewerRight = true;
    bool showEqual = false;
    bool showConflict = true;

    QCoro::Task<void> compare();
    static QCoro::Task<void> walk(QUrl url, QString rel, QHash<QString, FileItem> &into, bool recurse,
        QHash<QString, FileItem> *folders = nullptr);
    static bool sameContent(const QUrl &a, const QUrl &b);
    bool visible(const SyncRow &row) const;
    void cycle(const QString &rel);
    void setChecked(const QString &rel, bool checked);
    void updateStatus();
    void synchronize();

    // Where the job goes: the window that opens the model connects the controller's queue.
    std::function<void(std::shared_ptr<TransferJob>)> enqueue;
    // The folder a pane shows now, which a typed relative root is taken against (the folder the
    // model was opened on when unset), and the reading of a typed location as the command line
    // reads it (an absolute path, or a name under the base, when unset).
    std::function<QUrl(bool left)> paneFolder;
    std::function<std::optional<QUrl>(const QString &text, const QUrl &base)> parseLocation;

    // The rows of two finished walks, by the row rule.
    static QList<SyncRow> buildRows(const QHash<QString, FileItem> &left, const QHash<QString, FileItem> &right,
        const QHash<QString, FileItem> &leftFolders, const QHash<QString, FileItem> &rightFolders, bool byContent,
        bool ignoreDate);

Q_SIGNALS:
    void changed();

private:
    std::optional<QUrl> rootOf(const QString &text, bool left) const;

    QUrl m_leftStart;
    QUrl m_rightStart;
    int m_generation = 0;
    // The roots the rows were compared under.
    QUrl m_comparedLeft;
    QUrl m_comparedRight;
};

} // namespace vostrel
