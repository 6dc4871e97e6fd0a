// Reading the two files into the diff editor and writing edited panes back.

#include "platform/WorkPool.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffTextView.h"

#include "engine/files/Fmt.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/SafeSave.h"

#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBlock>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <cerrno>

namespace vostrel {

namespace {

QString fileNameOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QString::fromUtf8(slash < 0 ? path : path.mid(slash + 1));
}

// Streams both files and compares them; a file that cannot be read makes them differ.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    auto fa = platform::openRegularFile(a);
    auto fb = platform::openRegularFile(b);
    if (!fa || !fb || fa->size() != fb->size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    for (;;) {
        const QByteArray ca = fa->read(chunk);
        const QByteArray cb = fb->read(chunk);
        if (ca != cb)
            return false;
        if (ca.isEmpty())
            return fa->atEnd() && fb->atEnd();
    }
}

struct Outcome {
    DiffEditorController::ReadResult l, r;
    QString message;
};

QFuture<Outcome> readBoth(QByteArray lp, QByteArray rp)
{
    return QtConcurrent::run(&platform::workPool(), [lp, rp] {
        Outcome o { DiffEditorController::read(lp), DiffEditorController::read(rp), {} };
        o.message = DiffEditorController::loadMessage(o.l, o.r, lp, rp);
        return o;
    });
}

} // namespace

DiffEditorController::ReadResult DiffEditorController::read(const QByteArray &path)
{
    ReadResult out;
    int err = 0;
    const auto st = platform::status(path, &err);
    if (!st) {
        out.error = platform::errorText(err);
        return out;
    }
    if (!st->isRegular()) {
        // A FIFO would block and a device never ends: neither is opened.
        out.error = st->isDirectory() ? QStringLiteral("Is a folder") : QStringLiteral("Not a regular file");
        return out;
    }
    errno = 0;
    auto file = platform::openRegularFile(path);
    if (!file) {
        out.error = errno ? platform::errorText(errno) : QStringLiteral("cannot open");
        return out;
    }
    out.size = file->size();
    QByteArray bytes = file->read(std::min<qint64>(out.size, kSizeLimit + 1));
    if (bytes.size() < std::min<qint64>(out.size, kSizeLimit + 1)) {
        out.error = file->errorString().isEmpty() ? QStringLiteral("read error") : file->errorString();
        return out;
    }
    if (bytes.left(kBinaryProbe).contains('\0')) {
        out.binary = true;
        return out;
    }
    if (out.size > kSizeLimit) {
        out.tooLarge = true;
        return out;
    }
    Loaded l;
    // A byte-order mark stays a character, so that saving writes it back.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    l.text = utf8.decode(bytes);
    l.enc = DiffSide::Encoding::utf8;
    if (utf8.hasError()) {
        l.text = QString::fromLatin1(bytes);
        l.enc = DiffSide::Encoding::latin1;
    }
    l.crlf = l.text.contains(QLatin1String("\r\n"));
    l.trailing = l.text.isEmpty() || l.text.endsWith(u'\n');
    qsizetype start = 0;
    while (start < l.text.size()) {
        const qsizetype nl = l.text.indexOf(u'\n', start);
        if (nl < 0) {
            l.lines.append(l.text.mid(start));
            l.ends.append(LineEnd::none);
            break;
        }
        const bool cr = nl > start && l.text[nl - 1] == u'\r';
        l.lines.append(l.text.mid(start, nl - start - (cr ? 1 : 0)));
        l.ends.append(cr ? LineEnd::crlf : LineEnd::lf);
        start = nl + 1;
    }
    out.loaded = std::move(l);
    return out;
}

QString DiffEditorController::loadMessage(
    const ReadResult &l, const ReadResult &r, const QByteArray &leftPath, const QByteArray &rightPath)
{
    // An unreadable file is named with its reason: it is neither too large nor equal to anything.
    if (!l.error.isEmpty())
        return QStringLiteral("Cannot read ") + fileNameOf(leftPath) + QStringLiteral(": ") + l.error;
    if (!r.error.isEmpty())
        return QStringLiteral("Cannot read ") + fileNameOf(rightPath) + QStringLiteral(": ") + r.error;
    if (l.binary || r.binary) {
        const bool same = sameBytes(leftPath, rightPath);
        return QStringLiteral("Binary files — ") + (same ? QStringLiteral("identical") : QStringLiteral("different"))
            + QStringLiteral(" (") + Fmt::bytes(l.size) + QStringLiteral(" vs ") + Fmt::bytes(r.size)
            + QStringLiteral(")");
    }
    if (!l.loaded || !r.loaded)
        return QStringLiteral("File too large to compare (limit 8 MB)");
    return {};
}

QByteArray DiffEditorController::encodeLines(const QStringList &lines, const QStringList &original,
    const QList<LineEnd> &originalEnds, bool trailingNL, DiffSide::Encoding enc, bool *fits)
{
    int lf = 0, crlf = 0;
    for (LineEnd e : originalEnds)
        (e == LineEnd::crlf ? crlf : e == LineEnd::lf ? lf : lf) += e == LineEnd::none ? 0 : 1;
    const LineEnd common = crlf > lf ? LineEnd::crlf : LineEnd::lf;

    // A line kept from the file keeps its own end; a new line takes the most common one.
    QList<LineEnd> ends(lines.size(), common);
    for (const DiffRow &row : DiffEngine::compute(original, lines, false, false))
        if (row.kind == DiffRow::Kind::same && row.rightNo && row.leftNo) {
            const LineEnd e = originalEnds.value(*row.leftNo - 1, common);
            ends[*row.rightNo - 1] = e == LineEnd::none ? common : e;
        }
    QString text;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 == lines.size() && !trailingNL)
            break;
        text += ends[i] == LineEnd::crlf ? QLatin1String("\r\n") : QLatin1String("\n");
    }
    if (fits)
        *fits = true;
    if (enc == DiffSide::Encoding::latin1) {
        bool ok = true;
        for (QChar c : text)
            ok = ok && c.unicode() <= 0xff;
        if (ok)
            return text.toLatin1();
        if (fits)
            *fits = false;
    }
    return text.toUtf8();
}

QCoro::Task<void> DiffEditorController::load()
{
    const QByteArray lp = platform::nativePath(m_left.url), rp = platform::nativePath(m_right.url);
    QPointer<DiffEditorController> self(this);
    Outcome o = co_await readBoth(lp, rp);
    if (!self)
        co_return;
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
        side.lineEnds = l.ends;
    };
    apply(m_left, *o.l.loaded);
    apply(m_right, *o.r.loaded);
    rememberDisk(m_left);
    rememberDisk(m_right);
    m_loading = false;
    m_rebuilding = true;
    for (DiffSide *side : { &m_left, &m_right }) {
        QString text;
        for (const QString &line : side->lines)
            text += toPane(line) + u'\n';
        side->tv->setPlainText(text);
    }
    m_rebuilding = false;
    Q_EMIT changed();
    co_await refresh(true);
}

void DiffEditorController::rememberDisk(DiffSide &side)
{
    const auto id = platform::fileIdentity(platform::nativePath(side.url));
    side.diskSize = id.size;
    side.diskMtimeNs = id.mtimeNs;
    side.diskInode = id.inode;
}

bool DiffEditorController::save(DiffSide &side)
{
    if (!side.editable)
        return false;
    const QByteArray path = platform::nativePath(side.url);
    const QString name = side.url.fileName();
    const auto now = platform::fileIdentity(path);
    if (now.exists && (now.size != side.diskSize || now.mtimeNs != side.diskMtimeNs || now.inode != side.diskInode)) {
        if (ask(Question::changedOnDisk, name) != answerYes)
            return false;
    }
    const QStringList lines = realLines(side);
    bool fits = true;
    const QByteArray bytes = encodeLines(lines, side.lines, side.lineEnds, side.trailingNL, side.encoding, &fits);
    if (!fits && ask(Question::saveAsUtf8, name) != answerYes)
        return false;
    if (const int err = platform::saveReplacing(path, bytes)) {
        showFailure(QStringLiteral("Save failed"), name + QStringLiteral(": ") + platform::errorText(err));
        return false;
    }
    // What is on disk now is the base for the next save.
    side.lines = lines;
    QList<LineEnd> ends;
    {
        const ReadResult again = read(path);
        if (again.loaded) {
            side.lines = again.loaded->lines;
            ends = again.loaded->ends;
        }
    }
    side.lineEnds = ends;
    rememberDisk(side);
    setDirty(side, false);
    setStatus(QStringLiteral("Saved ") + name);
    return true;
}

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

int defaultAsk(DiffEditorController::Question q, const QString &name)
{
    QMessageBox box;
    switch (q) {
    case DiffEditorController::Question::unsavedEdits: {
        box.setText(QStringLiteral("Save changes before closing?"));
        box.setInformativeText(QStringLiteral("Your edits in the comparison have not been saved."));
        auto *s = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
        auto *d = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(s);
        box.exec();
        return box.clickedButton() == static_cast<QAbstractButton *>(s) ? DiffEditorController::answerSave
            : box.clickedButton() == static_cast<QAbstractButton *>(d)  ? DiffEditorController::answerDiscard
                                        : DiffEditorController::answerCancel;
    }
    case DiffEditorController::Question::changedOnDisk:
        box.setText(name + QStringLiteral(" has changed on disk since it was loaded."));
        box.setInformativeText(QStringLiteral("Overwrite it with the text of the comparison?"));
        break;
    case DiffEditorController::Question::saveAsUtf8:
        box.setText(name + QStringLiteral(" was read as ISO Latin-1, which cannot hold every character it has now."));
        box.setInformativeText(QStringLiteral("Save it as UTF-8?"));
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
