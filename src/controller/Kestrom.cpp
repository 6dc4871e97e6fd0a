#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "engine/remote/AskpassBroker.h"
#include "engine/files/Fmt.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <chrono>
#include <pwd.h>
#include <unistd.h>

namespace vostrel {

namespace {

const QString kHistoryKey = QStringLiteral("cmdHistory");

// The user-perceived characters of a text.
QStringList graphemes(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

} // namespace

namespace detail {

QUrl homeURL()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd *pw = getpwuid(getuid()))
            home = pw->pw_dir;
    }
    return platform::localURL(home.isEmpty() ? QByteArray("/") : home);
}

qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace detail

QString dialogId(const Dialog &dialog)
{
    return std::visit([](const auto &d) { return QString::fromLatin1(d.id); }, dialog);
}

bool Kestrom::persistQueue = true;
qsizetype Kestrom::inlineWorkItems = 5000;

Kestrom &Kestrom::shared()
{
    // Lives to the end of the process: the panes and the queue must outlast every window.
    static Kestrom *instance = new Kestrom();
    return *instance;
}

Kestrom::Kestrom()
    : m_activeSide(PaneSide::left)
{
    m_cmdHistory = platform::SettingsStore::shared().stringListValue(kHistoryKey).value_or(QStringList());
    m_left = PaneModel::restore(PaneSide::left, detail::homeURL(), this);
    m_right = PaneModel::restore(PaneSide::right, platform::localURL(QByteArray("/")), this);
    // A pane's own notices (branch view on and off) show as the window's toast.
    for (PaneModel *pane : { m_left, m_right }) {
        QObject::connect(pane, &PaneModel::toast, this, &Kestrom::showToast);
        QObject::connect(pane, &PaneModel::beeped, this, [] {
            if (windows().beep)
                windows().beep();
        });
        // Keys that waited for the pane go on once it shows what they asked for.
        QObject::connect(pane, &PaneModel::settlingChanged, this, [this, pane] {
            if (!pane->settling())
                scheduleWaitingKeys();
        });
    }
    QObject::connect(this, &Kestrom::activeSideChanged, this, &Kestrom::scheduleWaitingKeys);

    // The password card shows the broker's questions one at a time.
    QPointer<Kestrom> self(this);
    AskpassBroker::setPresenter({
        [self]() -> std::optional<AskpassRequest> { return self ? self->askpass() : std::nullopt; },
        [self](const AskpassRequest &request) {
            if (self)
                self->setAskpass(request);
        },
        [self] {
            if (!self)
                return;
            self->setAskpass(std::nullopt);
            self->focusActiveTable();
        },
    });

    m_escWork.setSingleShot(true);
    m_escWork.setInterval(kEscWindowMs);
    m_escWork.callOnTimeout(this, [this] {
        if (m_escPending)
            escLapsed(*m_escPending);
    });
    m_toastTimer.setSingleShot(true);
    m_toastTimer.setInterval(kToastMs);
    m_toastTimer.callOnTimeout(this, [this] {
        m_toast.clear();
        Q_EMIT toastChanged();
    });
}

Kestrom::~Kestrom() = default;

// --- Panes and focus ---------------------------------------------------------------------

PaneModel &Kestrom::pane(PaneSide side) const
{
    return side == PaneSide::left ? *m_left : *m_right;
}

PaneModel &Kestrom::active() const
{
    return pane(m_activeSide);
}

PaneModel &Kestrom::other() const
{
    return pane(m_activeSide == PaneSide::left ? PaneSide::right : PaneSide::left);
}

void Kestrom::setActive(PaneSide side)
{
    if (side == m_activeSide)
        return;
    active().setQuickSearch(std::nullopt);
    setActiveSideValue(side);
}

void Kestrom::setActiveSideValue(PaneSide side)
{
    if (side == m_activeSide)
        return;
    m_activeSide = side;
    Q_EMIT activeSideChanged();
}

void Kestrom::registerTable(PaneSide side, QObject *table)
{
    m_tables[side == PaneSide::left ? 0 : 1].table = table;
}

QObject *Kestrom::table(PaneSide side) const
{
    return m_tables[side == PaneSide::left ? 0 : 1].table.data();
}

void Kestrom::focusActiveTable()
{
    // Deferred, so that it works after a view change of the same event (a dialog closing, the
    // terminal hiding) has taken the focus elsewhere.
    QTimer::singleShot(0, this, [this] {
        QObject *t = table(m_activeSide);
        if (t && windows().focus)
            windows().focus(t, Qt::OtherFocusReason);
    });
}

QObject *Kestrom::mainWindow() const
{
    for (PaneSide side : { PaneSide::left, PaneSide::right }) {
        if (QObject *t = table(side))
            return windows().window ? windows().window(t) : nullptr;
    }
    return nullptr;
}

// --- Notices and dialogs -------------------------------------------------------------------

void Kestrom::showToast(const QString &text)
{
    m_toast = singleLine(text);
    Q_EMIT toastChanged();
    m_toastTimer.start();
}

void Kestrom::showError(const QString &title, const QString &message)
{
    setDialog(Dialog(dialogs::Message { title, message }));
}

void Kestrom::beep()
{
    if (windows().beep)
        windows().beep();
    Q_EMIT beeped();
}

void Kestrom::setDialog(const std::optional<Dialog> &dialog)
{
    const bool wasOpen = m_dialog.has_value();
    const bool changed = m_dialog != dialog;
    m_dialog = dialog;
    if (changed)
        Q_EMIT dialogChanged();
    if (!m_dialog) {
        if (wasOpen)
            focusActiveTable();
        m_dialogKeyHandler = nullptr;
    }
}

void Kestrom::setBusyText(const std::optional<QString> &text)
{
    if (m_busyText == text)
        return;
    m_busyText = text;
    Q_EMIT busyTextChanged();
}

void Kestrom::setAskpass(const std::optional<AskpassRequest> &request)
{
    if (m_askpass == request)
        return;
    m_askpass = request;
    Q_EMIT askpassChanged();
}

void Kestrom::setShowQuickView(bool on)
{
    if (m_showQuickView == on)
        return;
    m_showQuickView = on;
    Q_EMIT showQuickViewChanged();
}

void Kestrom::setTerminalVisible(bool on)
{
    if (m_terminalVisible == on)
        return;
    m_terminalVisible = on;
    Q_EMIT terminalVisibleChanged();
}

// --- Transfer queue state ------------------------------------------------------------------

void Kestrom::setCurrentJob(const std::shared_ptr<TransferJob> &job)
{
    if (m_currentJob == job)
        return;
    const bool wasBlocking = blockingOverlay();
    if (m_currentJob)
        QObject::disconnect(m_currentJob.get(), nullptr, this, nullptr);
    m_currentJob = job;
    if (m_currentJob)
        QObject::connect(m_currentJob.get(), &TransferJob::isBackgroundChanged, this, &Kestrom::blockingOverlayChanged);
    Q_EMIT currentJobChanged();
    if (wasBlocking != blockingOverlay())
        Q_EMIT blockingOverlayChanged();
}

void Kestrom::setPendingJobs(const QList<std::shared_ptr<TransferJob>> &jobs)
{
    m_pendingJobs = jobs;
    Q_EMIT pendingJobsChanged();
}

void Kestrom::setQueuePaused(bool on)
{
    if (m_queuePaused != on) {
        m_queuePaused = on;
        Q_EMIT queuePausedChanged();
    }
    if (!on)
        startNextJob();
}

bool Kestrom::blockingOverlay() const
{
    return m_currentJob && !m_currentJob->isBackground();
}

// --- Command line --------------------------------------------------------------------------

void Kestrom::setCommandLine(const QString &text)
{
    const bool changed = m_commandLine != text;
    m_commandLine = text;
    if (changed)
        Q_EMIT commandLineChanged();
    if (!m_editingCmd) {
        const int end = int(graphemes(text).size());
        if (m_cmdCursor != end) {
            m_cmdCursor = end;
            Q_EMIT cmdCursorChanged();
        }
        setCmdSelected(false);
    }
}

void Kestrom::setCmdSelected(bool on)
{
    if (m_cmdSelected == on)
        return;
    m_cmdSelected = on;
    Q_EMIT cmdSelectedChanged();
}

void Kestrom::editCommandLine(EditKind kind, const QString &text)
{
    QStringList chars;
    int caret = 0;
    if (!m_cmdSelected) {
        chars = graphemes(m_commandLine);
        caret = std::min(m_cmdCursor, int(chars.size()));
    }
    switch (kind) {
    case EditKind::insert: {
        const QStringList added = graphemes(text);
        for (int i = 0; i < added.size(); ++i)
            chars.insert(caret + i, added.at(i));
        caret += int(added.size());
        break;
    }
    case EditKind::forwardDelete:
        if (caret < chars.size())
            chars.removeAt(caret);
        break;
    case EditKind::backspace:
        if (caret > 0) {
            chars.removeAt(caret - 1);
            --caret;
        }
        break;
    }
    m_editingCmd = true;
    setCommandLine(chars.join(QString()));
    const int clamped = std::clamp(caret, 0, int(chars.size()));
    if (m_cmdCursor != clamped) {
        m_cmdCursor = clamped;
        Q_EMIT cmdCursorChanged();
    }
    setCmdSelected(false);
    m_editingCmd = false;
    m_cmdHistoryIndex.reset();
}

void Kestrom::moveCmdCursor(int index)
{
    const int clamped = std::clamp(index, 0, int(graphemes(m_commandLine).size()));
    if (m_cmdCursor != clamped) {
        m_cmdCursor = clamped;
        Q_EMIT cmdCursorChanged();
    }
    setCmdSelected(false);
}

void Kestrom::clearCommandLine()
{
    setCommandLine(QString());
    m_cmdHistoryIndex.reset();
}

std::optional<QString> Kestrom::shellWord(const QString &text)
{
    bool blanks = false, special = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029)
            return std::nullopt;
        if (u == u' ') {
            blanks = true;
        } else if (u < 0x80) {
            // Letters, digits and these stay as they are; everything else (quotes, $, `, \, ;,
            // |, &, <, >, parentheses, globbing and history characters, controls) means
            // something to the shell.
            const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                || QStringView(u"_-.,/+:@%=").contains(c);
            if (!plain)
                special = true;
        } else if (u < 0xa0 || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            special = true;
        }
    }
    if (special) {
        QString quoted = text;
        quoted.replace(u'\'', QStringLiteral("'\\''"));
        return u'\'' + quoted + u'\'';
    }
    if (blanks)
        return u'"' + text + u'"';
    return text;
}

bool Kestrom::insertWordInCommandLine(const QString &text, bool blankBefore, bool blankAfter)
{
    const auto word = shellWord(text);
    if (!word) {
        showToast(QStringLiteral("A name with a line break cannot be put into the command line"));
        return false;
    }
    insertInCommandLine(
        (blankBefore ? QStringLiteral(" ") : QString()) + *word + (blankAfter ? QStringLiteral(" ") : QString()));
    return true;
}

bool Kestrom::commandLineTakes(const QUrl &url, bool wholePath)
{
    if (!detail::isLocal(url))
        return true;
    const QByteArray bytes = wholePath ? platform::nativePath(url) : platform::lastComponent(url);
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        return true;
    showToast(QStringLiteral("A name that is not valid UTF-8 cannot be put into the command line"));
    return false;
}

void Kestrom::stepCmdHistory(int delta)
{
    if (m_cmdHistory.isEmpty())
        return;
    const int count = int(m_cmdHistory.size());
    int target;
    if (!m_cmdHistoryIndex) {
        target = delta < 0 ? count - 1 : count;
    } else {
        target = *m_cmdHistoryIndex + delta;
        if (target < 0)
            return;
    }
    if (target < count) {
        m_cmdHistoryIndex = target;
        setCommandLine(m_cmdHistory.at(target));
    } else {
        m_cmdHistoryIndex.reset();
        setCommandLine(QString());
    }
}

QString Kestrom::withoutURLPasswords(const QString &line)
{
    // scheme://user:password@host -> scheme://user@host. The password ends at the last "@"
    // before the host, so a password holding "@" or ":" goes as a whole.
    static const QRegularExpression credentials(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s/:@]*):[^\s/]*@)"));
    QString out = line;
    out.replace(credentials, QStringLiteral("\\1@"));
    return out;
}

void Kestrom::appendCmdHistory(const QString &line)
{
    const QString entry = withoutURLPasswords(line);
    if (!m_cmdHistory.isEmpty() && m_cmdHistory.constLast() == entry)
        return;
    m_cmdHistory.append(entry);
}

void Kestrom::startPendingEsc()
{
    m_escWork.stop();
    m_escPending = detail::monotonicMs();
    m_escWork.start();
}

void Kestrom::cancelPendingEsc()
{
    m_escWork.stop();
    m_escPending.reset();
}

void Kestrom::escLapsed(qint64 stamp)
{
    if (m_escPending != stamp)
        return;
    m_escPending.reset();
    if (!m_dialog && !m_askpass)
        clearCommandLine();
}

void Kestrom::saveSession()
{
    m_left->saveSession();
    m_right->saveSession();
    QStringList kept = m_cmdHistory.mid(std::max<qsizetype>(0, m_cmdHistory.size() - kHistoryKept));
    for (QString &entry : kept)
        entry = withoutURLPasswords(entry);
    auto &store = platform::SettingsStore::shared();
    store.setStringList(kHistoryKey, kept);
    store.sync();
}

} // namespace vostrel
