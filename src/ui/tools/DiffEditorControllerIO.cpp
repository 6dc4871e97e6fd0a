// Reading the two files into the diff editor and writing edited panes back.

#include "platform/WorkPool.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffPaneBuild.h"
#include "ui/tools/DiffTextView.h"
#include "ui/tools/ToolWindows.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SafeSave.h"

#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QStringEncoder>
#include <QtConcurrent>


#include <qcoro/qcorofuture.h>

namespace vostrel {

namespace {

// What the worker hands back to load(). `message` and `compared` exclude each other: with a
// message nothing is compared, and without one load() dereferences both loaded files and
// `compared` unchecked, so loadMessage has to report a side that was not read.
struct Outcome {
    DiffEditorController::ReadResult l, r;
    QString message;
    // Both files compared and both panes' lines made, when they can be compared.
    std::optional<DiffCompared> compared;
};

// Reading, comparing and making the panes' lines all happen here, off the window's thread.
QFuture<Outcome> readBoth(QByteArray lp, QByteArray rp, bool ws, bool ic)
{
    // Everything is captured by value, because the controller may be destroyed while the worker
    // runs.
    return QtConcurrent::run(&platform::workPool(), [lp, rp, ws, ic] {
        Outcome o { DiffEditorController::read(lp), DiffEditorController::read(rp), {}, {} };
        o.message = DiffEditorController::loadMessage(o.l, o.r, lp, rp);
        // Both inputs are marked as loaded, so their own line lists stay empty and compareSides
        // makes one pane line per loaded line. The empty stop check leaves the comparison to run
        // to its end.
        if (o.message.isEmpty())
            o.compared = compareSides({ {}, o.l.loaded->lines, true }, { {}, o.r.loaded->lines, true }, ws, ic, {});
        return o;
    });
}

} // namespace

// Up to the co_await this runs in the caller; the rest runs when the worker has finished, and by
// then members may have changed or the controller may be gone.
QCoro::Task<void> DiffEditorController::load()
{
    const QByteArray lp = platform::nativePath(m_left.url), rp = platform::nativePath(m_right.url);
    // Turns null when the controller is destroyed, so it has to be tested after the wait before
    // any member is touched.
    QPointer<DiffEditorController> self(this);
    QFuture<Outcome> future = readBoth(lp, rp, m_ignoreWS, m_ignoreCase);
    co_await future;
    if (!self)
        co_return;
    // Taken, not copied: a copy left in the future would share the panes' lines.
    Outcome o = future.takeResult();
    // m_loading is cleared before changed() goes out, because the view tests loading() first and
    // would otherwise keep showing the progress bar instead of the message.
    if (!o.message.isEmpty()) {
        m_message = o.message;
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    auto apply = [](DiffSide &side, const Loaded &l) {
        side.encoding = l.enc;
        side.crlf = l.crlf;
        side.trailingNL = l.trailing;
        side.lines = l.lines;
    };
    apply(m_left, *o.l.loaded);
    apply(m_right, *o.r.loaded);
    // Records the state that save() later compares with the disk to notice a foreign change.
    rememberDisk(m_left);
    rememberDisk(m_right);
    // The sources go in before the compared lines, since those lines hold no text of their own,
    // just an index into the source.
    m_left.tv->setSource(m_left.lines);
    m_right.tv->setSource(m_right.lines);
    m_loading = false;
    applyCompared(std::move(*o.compared), true);
    // Options changed while loading are compared again.
    if (m_ignoreWS || m_ignoreCase)
        scheduleRefresh(0);
}

// Called after a load and again after each successful save. Without the second call, the next save
// would take the pane's own write for somebody else's and ask about it.
void DiffEditorController::rememberDisk(DiffSide &side)
{
    const auto id = platform::fileIdentity(platform::nativePath(side.url));
    side.diskSize = id.size;
    side.diskMtimeNs = id.mtimeNs;
    side.diskInode = id.inode;
}

// Writes the side's real lines and returns true once they are on disk. False covers a read-only
// side, a declined question and a failed write; in all three the side keeps its edits and its
// dirty mark.
bool DiffEditorController::save(DiffSide &side)
{
    if (!side.editable)
        return false;
    const QByteArray path = platform::nativePath(side.url);
    const QString name = side.url.fileName();
    const auto now = platform::fileIdentity(path);
    // One differing value is enough: an edit of equal length shows in the time, a replaced file in
    // the inode. A file that no longer exists raises no question and is written anew.
    if (now.exists && (now.size != side.diskSize || now.mtimeNs != side.diskMtimeNs || now.inode != side.diskInode)) {
        if (ask(Question::changedOnDisk, name) != answerYes)
            return false;
    }
    QList<int> from;
    const QStringList lines = realLines(side, &from);
    const DiffFiles::Encoded encoded = encodeLines(lines, from, side);
    // Nothing has been written up to here, so declining leaves both the file and the pane as they
    // were.
    if (!encoded.asUtf8.isEmpty() && ask(Question::saveAsUtf8, utf8Question(name, encoded.asUtf8)) != answerYes)
        return false;
    if (const int err = platform::saveReplacing(path, encoded.bytes)) {
        showFailure(QStringLiteral("Save failed"), name + QStringLiteral(": ") + platform::errorText(err));
        return false;
    }
    // What is on disk now is the base for the next save: each real line is its line of it.
    const Loaded again = DiffFiles::decode(encoded.bytes);
    side.tv->detachUndo();
    // Numbers the real lines in pane order and passes over fillers, so real, filler, real gets 0,
    // unchanged, 1. isRealLine looks lines up in the old source, hence the loop runs before
    // setSource.
    int at = 0;
    for (int i = 0; i < side.tv->lineCount(); ++i)
        if (isRealLine(side.tv->lines()[i], i + 1 == side.tv->lineCount(), side.tv->source()))
            side.tv->lineRef(i).origin = at++;
    side.lines = again.lines;
    side.tv->setSource(side.lines);
    rememberDisk(side);
    setDirty(side, false);
    setStatus(QStringLiteral("Saved ") + name);
    return true;
}

// Returns whether the window may close. After Save, the answer comes from the dirty flags: if
// either side is still unsaved because of a refusal or an error, the window stays open.
bool DiffEditorController::confirmClose()
{
    if (!m_left.dirty && !m_right.dirty)
        return true;
    switch (ask(Question::unsavedEdits, {})) {
    case answerSave:
        if (m_left.dirty)
            save(m_left);
        if (m_right.dirty)
            save(m_right);
        return !m_left.dirty && !m_right.dirty;
    case answerDiscard:
        return true;
    default:
        return false;
    }
}

QString DiffEditorController::utf8Question(const QString &name, const QList<int> &lines)
{
    QStringList numbers;
    for (int n : lines)
        numbers.append(QString::number(n));
    const QString which = lines.size() == 1 ? QStringLiteral("line ") + numbers.first()
                                            : QStringLiteral("lines ") + numbers.join(QStringLiteral(", "));
    return name + QStringLiteral(" was read as ISO Latin-1, which cannot hold what you typed on ") + which
        + QStringLiteral(".\nSave as UTF-8? Only the characters you typed on ") + which
        + QStringLiteral(" are written as UTF-8; every other byte of the file stays as it is.");
}

// For saveAsUtf8, `name` is the question's text: its first line, then the explanation.
int defaultAsk(DiffEditorController::Question q, const QString &name)
{
    QMessageBox box;
    ToolWindows::applyTheme(&box);
    // The unsaved-edits question has three answers and returns from its own branch; the other two
    // share the confirm and Cancel buttons below.
    switch (q) {
    case DiffEditorController::Question::unsavedEdits: {
        box.setText(QStringLiteral("Save changes before closing?"));
        box.setInformativeText(QStringLiteral("Your edits in the comparison have not been saved."));
        auto *s = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
        auto *d = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(s);
        box.exec();
        // Whatever is neither Save nor Discard counts as Cancel, so dismissing the box with Escape
        // does not lose edits.
        return box.clickedButton() == static_cast<QAbstractButton *>(s) ? DiffEditorController::answerSave
            : box.clickedButton() == static_cast<QAbstractButton *>(d)  ? DiffEditorController::answerDiscard
                                        : DiffEditorController::answerCancel;
    }
    case DiffEditorController::Question::changedOnDisk:
        box.setText(name + QStringLiteral(" has changed on disk since it was loaded."));
        box.setInformativeText(QStringLiteral("Overwrite it with the text of the comparison?"));
        break;
    case DiffEditorController::Question::saveAsUtf8:
        box.setText(name.section(u'\n', 0, 0));
        box.setInformativeText(name.section(u'\n', 1));
        break;
    }
    auto *y = box.addButton(q == DiffEditorController::Question::saveAsUtf8 ? QStringLiteral("Save as UTF-8")
                                                                             : QStringLiteral("Overwrite"),
        QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton *>(y) ? DiffEditorController::answerYes : DiffEditorController::answerNo;
}

} // namespace vostrel
