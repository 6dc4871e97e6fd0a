/*
 * Joins the parts of a split file into one file. The constructor turns the chosen items into a
 * part list and an output name through SplitEngine::collectParts, or keeps the error text and
 * shows that instead. go() copies what the job needs, dismisses the dialog and calls run(), a
 * coroutine that works on those copies alone. run() picks the output name, hands
 * SplitEngine::combine to runBusy and, once resumed, reloads both panes and reports the outcome.
 */
#include "tools/CombineDialog.h"

#include "controller/Kestrom.h"
#include "model/Fmt.h"
#include "model/VFS.h"
#include "operations/DialogKit.h"
#include "tools/ToolStyle.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "tools/BusyJob.h"
#include "tools/ChecksumEngine.h"
#include "tools/SplitEngine.h"
#include "tools/ToolLocation.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vostrel {

namespace {

qint64 totalSize(const QList<QUrl> &parts)
{
    qint64 total = 0;
    for (const QUrl &part : parts)
        total += ChecksumEngine::size(part);
    return total;
}
} // namespace

CombineDialog::CombineDialog(Kestrom &cmd, const QList<FileItem> &items, QWidget *parent)
    : QWidget(parent)
    , m_cmd(cmd)
{
    QList<QUrl> urls;
    for (const FileItem &item : items)
        urls.append(item.url);
    // A failure of collectParts does not leave the constructor: its text goes to m_problem. The
    // destination field is then not created, so m_dest must not be read while m_problem is set.
    try {
        SplitEngine::Parts found = SplitEngine::collectParts(urls);
        m_parts = found.parts;
        m_outName = found.outName;
    } catch (const std::exception &error) {
        m_problem = errorText(error);
    }

    setFixedWidth(500);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    auto *title = dialogkit::plainLabel(QStringLiteral("Combine parts"), this);
    title->setFont(dialogkit::headlineFont());
    column->addWidget(title);
    if (m_problem) {
        auto *problem = dialogkit::plainLabel(*m_problem, this);
        problem->setWordWrap(true);
        tools::setTextColor(problem, Qt::red);
        column->addWidget(problem);
    } else {
        m_caption = dialogkit::plainLabel(QString::number(m_parts.size()) + QStringLiteral(" part(s) \u2192 \u201C")
                                              + singleLine(platform::displayPath(m_outName))
                                              + QStringLiteral("\u201D  (") + Fmt::bytes(totalSize(m_parts)) + u')',
                                          this);
        column->addWidget(m_caption);
        auto *destCaption = dialogkit::plainLabel(QStringLiteral("Destination folder:"), this);
        tools::setTextColor(destCaption, tools::secondaryColor(this));
        column->addWidget(destCaption);
        // The folder offered is the other pane's, unless that pane is not on local files; then it
        // is the active pane's.
        PaneModel &target
            = cmd.other().currentURL().scheme() == QLatin1String("file") ? cmd.other() : cmd.active();
        m_dest = new QLineEdit(tools::locationText(target.currentURL()), this);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(12);
        m_dest->setFont(mono);
        column->addWidget(m_dest);
        setFocusProxy(m_dest);
    }
    m_buttons = new DialogButtons(QStringLiteral("Combine"), [this] { go(); }, this);
    m_buttons->setOkEnabled(!m_problem && !m_parts.isEmpty());
    column->addWidget(m_buttons);
}

// Keeps outName while nothing holds it in folder, and otherwise puts a mark before the last
// extension: a taken "a.tar.gz" gives "a.tar (combined).gz". A leading or a final dot starts no
// extension, so a taken ".data" gives ".data (combined)".
QUrl CombineDialog::outputURL(const QUrl &folder, const QByteArray &outName)
{
    const QUrl plain = platform::appendingName(folder, outName);
    // The isSymlink test keeps a link whose target is missing from counting as a free name.
    if (platform::fileFacts(platform::nativePath(plain)).kind == platform::FileKind::missing
        && !platform::fileFacts(platform::nativePath(plain)).isSymlink)
        return plain;
    const qsizetype dot = outName.lastIndexOf('.');
    const bool hasExt = dot > 0 && dot < outName.size() - 1;
    const QByteArray base = hasExt ? outName.left(dot) : outName;
    return platform::appendingName(folder, base + " (combined)" + (hasExt ? outName.mid(dot) : QByteArray()));
}

void CombineDialog::go()
{
    if (m_problem || m_parts.isEmpty())
        return;
    // Taken out of the members before dismiss(), so that run() needs nothing of the dialog, which
    // may be gone while the job still runs.
    Kestrom &cmd = m_cmd;
    const QList<QUrl> parts = m_parts;
    const QByteArray outName = m_outName;
    const QString dest = m_dest->text();
    DialogButtons::dismiss();
    run(cmd, parts, outName, dest);
}

QCoro::Task<void> CombineDialog::run(Kestrom &cmd, QList<QUrl> parts, QByteArray outName, QString dest)
{
    const std::optional<QUrl> folder = Kestrom::parseLocation(dest, cmd.active().currentURL());
    if (!folder || folder->scheme() != QLatin1String("file"))
        co_return;
    const QUrl output = outputURL(*folder, outName);
    const QString name = platform::displayPath(platform::lastComponent(output));
    // Named, not temporaries of the co_await expression (the compiler destroys those twice).
    BusyWork<bool> work = [parts, output](Flag &cancel, const std::function<void(qint64)> &progress) {
        SplitEngine::combine(parts, output, cancel, progress);
        // BusyResult needs a value to hold; success or failure is told by the exception alone.
        return true;
    };
    const QString text = QStringLiteral("Combining into ") + name + QStringLiteral("\u2026");
    const qint64 total = totalSize(parts);
    QCoro::Task<BusyResult<bool>> job = runBusy<bool>(cmd, text, total, std::move(work));
    const BusyResult<bool> result = co_await std::move(job);
    cmd.left().reload();
    cmd.right().reload();
    if (result.ok())
        cmd.showToast(QStringLiteral("Created ") + name);
    else
        cmd.showError(QStringLiteral("Combine failed"), result.errorText());
}

} // namespace vostrel
