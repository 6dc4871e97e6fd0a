/*
 * Splits the selected files into parts to join and parts in doubt, or keeps the error text when
 * that fails, and builds its widgets from the outcome. The caption and the job both take their
 * list from chosenParts, so the count, the size and the joined files agree. Pressing Combine
 * copies the input out of the dialog, dismisses it and hands over to the static coroutine run,
 * which picks the output name, joins the parts through runBusy and then reloads both panes.
 */
#include "ui/tools/CombineDialog.h"

#include "controller/Kestrom.h"
#include "engine/files/Fmt.h"
#include "engine/files/VFS.h"
#include "ui/dialogs/DialogKit.h"
#include "ui/tools/ToolStyle.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "ui/tools/BusyJob.h"
#include "engine/tools/ChecksumEngine.h"
#include "engine/tools/SplitEngine.h"
#include "engine/tools/ToolLocation.h"

#include <QCheckBox>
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
        urls.append(item.url());
    // An exception from collectParts becomes m_problem. The dialog then shows only the title, that
    // text and the buttons with Combine disabled, and m_caption, m_dest and m_alsoDoubtful stay
    // null.
    try {
        SplitEngine::Parts found = SplitEngine::collectParts(urls);
        m_parts = found.parts;
        m_outName = found.outName;
        // doubtfulFrom is the index of the first part in doubt. With five parts and a value of 3,
        // the last two move to m_doubtful and m_parts keeps three. The tail must be copied before
        // resize cuts it off; a value of 0 leaves the whole list in m_parts.
        if (found.doubtfulFrom > 0) {
            m_doubtful = m_parts.mid(found.doubtfulFrom);
            m_parts.resize(found.doubtfulFrom);
        }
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
        m_caption = dialogkit::plainLabel(QString(), this);
        column->addWidget(m_caption);
        if (!m_doubtful.isEmpty()) {
            // Parts older than the one before them: the user knows whether they belong.
            const QString first = singleLine(platform::displayPath(platform::lastComponent(m_doubtful.first())));
            const QString last = singleLine(platform::displayPath(platform::lastComponent(m_doubtful.last())));
            m_alsoDoubtful = new QCheckBox(QStringLiteral("Also join \u201C") + first + u'\u201D'
                    + (m_doubtful.size() > 1 ? QStringLiteral(" \u2026 \u201C") + last + u'\u201D' : QString())
                    + QStringLiteral(": older than the part before, perhaps left from an earlier split"),
                this);
            column->addWidget(m_alsoDoubtful);
            connect(m_alsoDoubtful, &QCheckBox::toggled, this, [this] { showCaption(); });
        }
        showCaption();
        auto *destCaption = dialogkit::plainLabel(QStringLiteral("Destination folder:"), this);
        tools::setTextColor(destCaption, tools::secondaryColor(this));
        column->addWidget(destCaption);
        // The suggested folder is that of the pane opposite the active one, unless it shows
        // something other than a local folder; then the active pane's location is used.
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

QList<QUrl> CombineDialog::chosenParts() const
{
    // The doubtful parts were cut from the end of the list, so appending them restores the order
    // collectParts gave. Without a box, only m_parts counts.
    return m_alsoDoubtful && m_alsoDoubtful->isChecked() ? m_parts + m_doubtful : m_parts;
}

void CombineDialog::showCaption()
{
    const QList<QUrl> parts = chosenParts();
    m_caption->setText(QString::number(parts.size()) + QStringLiteral(" part(s) \u2192 \u201C")
        + singleLine(platform::displayPath(m_outName)) + QStringLiteral("\u201D  (") + Fmt::bytes(totalSize(parts))
        + u')');
}

// The suffix goes before the last dot: "a.tar.gz" becomes "a.tar (combined).gz". A dot at the very
// start or end marks no extension, so ".profile" becomes ".profile (combined)".
QUrl CombineDialog::outputURL(const QUrl &folder, const QByteArray &outName)
{
    const QUrl plain = platform::appendingName(folder, outName);
    // A symbolic link whose target is missing still occupies the name, so the link itself is
    // tested as well as the kind.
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
    // Everything run needs is copied into locals before the dismissal, so no member of the dialog
    // is read after it.
    Kestrom &cmd = m_cmd;
    const QList<QUrl> parts = chosenParts();
    const QByteArray outName = m_outName;
    const QString dest = m_dest->text();
    DialogButtons::dismiss();
    run(cmd, parts, outName, dest);
}

// The parts, the name and the folder text are taken by value because they must live in the
// coroutine across the wait, when the dialog is already dismissed. Only cmd is a reference and has
// to outlive the job.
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
        // The value merely fills BusyResult<bool>; the outcome is read through ok() and
        // cancelled().
        return true;
    };
    const QString text = QStringLiteral("Combining into ") + name + QStringLiteral("\u2026");
    const qint64 total = totalSize(parts);
    QCoro::Task<BusyResult<bool>> job = runBusy<bool>(cmd, text, total, std::move(work));
    const BusyResult<bool> result = co_await std::move(job);
    // Both panes reload whatever the outcome, since either may show the destination folder.
    cmd.left().reload();
    cmd.right().reload();
    if (result.ok())
        cmd.showToast(QStringLiteral("Created ") + name);
    else if (result.cancelled())
        cmd.showToast(QStringLiteral("Combine cancelled"));
    else
        cmd.showError(QStringLiteral("Combine failed"), result.errorText());
}

} // namespace vostrel
