// Keyboard handling of the pane tables and the command line.

#include "controller/Kestrom.h"

#include "controller/KestromPrivate.h"
#include "controller/KeyMap.h"
#include "engine/files/AppSettings.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QKeyEvent>
#include <QTextBoundaryFinder>

#include <algorithm>

#include <pwd.h>

namespace vostrel {

namespace {

constexpr Qt::KeyboardModifiers kModifierMask
    = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
constexpr Qt::KeyboardModifiers kCommandMask = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The first character of the event's text can be typed: not a control character and not one
// of the private-use codes some platforms give function and arrow keys.
bool isPrintable(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    const char32_t first = text.toUcs4().value(0);
    return first >= 32 && first != 127 && !(first >= 0xF700 && first <= 0xF8FF);
}

// The event's key as a character, ignoring modifiers (Qt's key already carries shift).
QString keyCharacter(const QKeyEvent &event)
{
    const int key = event.key();
    if (key <= 0 || key >= Qt::Key_Escape)
        return event.text();
    const char32_t code = char32_t(key);
    return QString::fromUcs4(&code, 1).toLower();
}

// A quoted shell word as the shell would read it ('…', "…" and backslash escapes), or
// nothing when it is not one complete word.
std::optional<QString> unquotedWord(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\'') {
            const qsizetype end = text.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            out += text.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < text.size() && text.at(j) != u'"'; ++j) {
                if (text.at(j) == u'\\' && j + 1 < text.size() && QStringView(u"\"\\$`").contains(text.at(j + 1)))
                    ++j;
                out += text.at(j);
            }
            if (j >= text.size())
                return std::nullopt;
            i = j;
        } else if (c == u'\\') {
            if (i + 1 >= text.size())
                return std::nullopt;
            out += text.at(++i);
        } else if (c == u' ' || c == u'\t') {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

bool Kestrom::handleKey(QKeyEvent *event, PaneSide side)
{
    if (keyWaits(event, side, false, nullptr))
        return true;
    // 1. Every key closes the Esc window; the stamp decides whether this is its second half.
    // A key typed again reads as it would have when it was typed.
    const std::optional<qint64> escStamp = m_typedAgain ? m_typedAgain->escStamp : m_escPending;
    const qint64 typedAt = m_typedAgain ? m_typedAgain->at : detail::monotonicMs();
    cancelPendingEsc();
    if (m_activeSide != side)
        setActive(side);
    PaneModel &p = active();
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & kModifierMask;
    const bool noCommandMods = !(mods & kCommandMask);

    // 2. A password prompt takes every key.
    if (m_askpass)
        return true;
    // 3. An open dialog: its own handler, else Esc closes it and the rest is swallowed.
    if (m_dialog) {
        if (m_dialogKeyHandler)
            return m_dialogKeyHandler(event);
        if (key == Qt::Key_Escape)
            setDialog(std::nullopt);
        return true;
    }
    // 4. A foreground transfer or the terminal. The queue window stays at hand over a transfer,
    // where its pause button is.
    if (blockingOverlay() && KeyMap::shared().command(*event) == Cmd::transferQueue) {
        perform(Cmd::transferQueue);
        return true;
    }
    if (blockingOverlay() || m_terminalVisible)
        return true;

    // 5. Quick search.
    if (p.quickSearch()) {
        if (isReturn(key)) {
            p.setQuickSearch(std::nullopt);
            if (const auto cursor = p.cursorItem())
                openItem(*cursor, p);
            return true;
        }
        if (key == Qt::Key_Backspace) {
            p.quickSearchBackspace();
            return true;
        }
        if (key == Qt::Key_Escape) {
            p.setQuickSearch(std::nullopt);
            return true;
        }
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && !mods) {
            p.quickSearchStep(key == Qt::Key_Down ? 1 : -1);
            return true;
        }
        if (noCommandMods && isPrintable(*event)) {
            p.quickSearchAppend(event->text());
            return true;
        }
    }

    // 6. The second key of an Esc chord.
    // With a modifier held the Esc is dropped (and gate 7 takes no modified keys).
    if (escStamp && !mods) {
        const bool inWindow = typedAt - *escStamp < kEscWindowMs;
        if (inWindow && isReturn(key)) {
            insertCursorName(p);
            return true;
        } else if (inWindow && key == Qt::Key_Escape) {
            clearCommandLine();
            return true;
        } else if (inWindow && event->text().size() == 1 && QStringView(u"1234567890").contains(event->text().at(0))) {
            const int position = int(QStringView(u"1234567890").indexOf(event->text().at(0)));
            if (const auto cmd = KeyMap::shared().command(QStringLiteral("F%1").arg(position + 1)))
                perform(*cmd);
            return true;
        }
    }

    // 7. Plain keys: command-line editing and pane navigation.
    if (!mods && plainKey(event, p))
        return true;

    // 8. The key map.
    if (const auto cmd = KeyMap::shared().command(*event)) {
        perform(*cmd);
        return true;
    }

    // 9. Alt with a letter or digit starts a quick search.
    if ((mods & kCommandMask) == Qt::AltModifier) {
        const QString chars = keyCharacter(*event);
        if (chars.size() == 1 && chars.at(0).isLetterOrNumber()) {
            p.beginQuickSearch(chars);
            return true;
        }
    }

    // 10. Typing goes into the command line.
    if (noCommandMods && isPrintable(*event)) {
        insertInCommandLine(event->text());
        return true;
    }
    // 11. Anything else is dropped.
    return true;
}

bool Kestrom::plainKey(QKeyEvent *event, PaneModel &p)
{
    const bool hasText = !m_commandLine.isEmpty();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        runOrOpen(p);
        return true;
    case Qt::Key_Space:
        if (hasText)
            insertInCommandLine(QStringLiteral(" "));
        else
            toggleQuickLook();
        return true;
    case Qt::Key_Backspace:
        if (hasText)
            editCommandLine(EditKind::backspace);
        else if (!event->isAutoRepeat())
            p.goUp();
        return true;
    case Qt::Key_Delete:
        if (!hasText)
            return false;
        editCommandLine(EditKind::forwardDelete);
        return true;
    case Qt::Key_Escape:
        startPendingEsc();
        return true;
    case Qt::Key_Home:
        if (hasText)
            moveCmdCursor(0);
        else
            cursorKey(Qt::Key_Home, p);
        return true;
    case Qt::Key_End:
        if (hasText)
            moveCmdCursor(INT_MAX);
        else
            cursorKey(Qt::Key_End, p);
        return true;
    case Qt::Key_Left:
        if (hasText) {
            moveCmdCursor(m_cmdSelected ? 0 : m_cmdCursor - 1);
            return true;
        }
        if (!AppSettings::shared().leftRightSwitchPanes())
            return false;
        setActive(PaneSide::left);
        focusActiveTable();
        return true;
    case Qt::Key_Right:
        if (hasText) {
            moveCmdCursor(m_cmdSelected ? INT_MAX : m_cmdCursor + 1);
            return true;
        }
        if (!AppSettings::shared().leftRightSwitchPanes())
            return false;
        if (!m_showQuickView) {
            setActive(PaneSide::right);
            focusActiveTable();
        }
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return cursorKey(event->key(), p);
    default:
        return false;
    }
}

bool Kestrom::cursorKey(int key, PaneModel &p)
{
    switch (key) {
    case Qt::Key_Home:
        p.setCursor(0);
        return true;
    case Qt::Key_End:
        p.setCursor(int(p.items().size()) - 1);
        return true;
    case Qt::Key_Up:
        p.moveCursor(-1);
        return true;
    case Qt::Key_Down:
        p.moveCursor(1);
        return true;
    case Qt::Key_PageUp:
        p.moveCursor(-p.pageSize());
        return true;
    case Qt::Key_PageDown:
        p.moveCursor(p.pageSize());
        return true;
    default:
        return false;
    }
}

// --- Keys typed ahead ---------------------------------------------------------------------------

bool Kestrom::keysGoElsewhere() const
{
    return m_askpass || m_dialog || blockingOverlay() || m_terminalVisible;
}

bool Kestrom::asksForRows(const QKeyEvent &event, const PaneModel &p) const
{
    const int key = event.key();
    const Qt::KeyboardModifiers mods = event.modifiers() & kModifierMask;
    const bool noCommandMods = !(mods & kCommandMask);
    // The gates of handleKey, as far as they decide whether the rows matter.
    if (p.quickSearch()) {
        if (isReturn(key) || key == Qt::Key_Backspace || ((key == Qt::Key_Down || key == Qt::Key_Up) && !mods)
            || (noCommandMods && isPrintable(event)))
            return true;
    }
    if (m_escPending && !mods) {
        // Esc then Return names the cursor entry, Esc then a digit is a function key.
        if (isReturn(key) || (event.text().size() == 1 && QStringView(u"1234567890").contains(event.text().at(0))))
            return true;
    }
    if (!mods) {
        const bool hasText = !m_commandLine.isEmpty();
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return true;
        case Qt::Key_Escape:
            return false;
        case Qt::Key_Space:
        case Qt::Key_Backspace:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Left:
        case Qt::Key_Right:
            // With text in the command line these edit it; else they act on the pane.
            return !hasText;
        case Qt::Key_Delete:
            if (hasText)
                return false;
            break;
        default:
            break;
        }
    }
    if (KeyMap::shared().command(event))
        return true;
    if ((mods & kCommandMask) == Qt::AltModifier) {
        const QString chars = keyCharacter(event);
        if (chars.size() == 1 && chars.at(0).isLetterOrNumber())
            return true;
    }
    // Typed into the command line, or dropped.
    return false;
}

bool Kestrom::keyWaits(QKeyEvent *event, PaneSide side, bool commandKey, const QKeyEvent *typed)
{
    if (m_typedAgain)
        return false;
    PaneModel &p = pane(side);
    const bool plainEsc = !commandKey && event->key() == Qt::Key_Escape && !(event->modifiers() & kModifierMask);
    if (plainEsc && (!m_waitingKeys.empty() || (p.loading() && !keysGoElsewhere()))) {
        endWait(p);
        return true;
    }
    if (m_waitingKeys.empty()) {
        if (!p.settling() || keysGoElsewhere())
            return false;
        if (!commandKey && !asksForRows(*event, p))
            return false;
    }
    WaitingKey waiting;
    waiting.typed.reset((typed ? typed : event)->clone());
    waiting.given.reset(event->clone());
    waiting.commandKey = commandKey;
    waiting.side = side;
    waiting.escStamp = m_escPending;
    waiting.at = detail::monotonicMs();
    m_waitingKeys.push_back(std::move(waiting));
    // The key closes the Esc window now, as it would have if it had gone at once.
    cancelPendingEsc();
    scheduleWaitingKeys();
    return true;
}

void Kestrom::endWait(PaneModel &p)
{
    m_waitingKeys.clear();
    cancelPendingEsc();
    for (PaneModel *waited : { &p, &active() })
        waited->stopLoading();
}

void Kestrom::scheduleWaitingKeys()
{
    if (m_waitingScheduled || m_waitingKeys.empty())
        return;
    m_waitingScheduled = true;
    // One key a turn: what a key opens or focuses (a dialog, the other pane) is in place before
    // the next one is typed.
    QTimer::singleShot(0, this, &Kestrom::typeWaitingKey);
}

void Kestrom::typeWaitingKey()
{
    m_waitingScheduled = false;
    // It goes to the table that has the keyboard by now, normally the active one; it waits for
    // both that pane and the one it was typed into.
    if (m_waitingKeys.empty() || active().settling() || pane(m_waitingKeys.front().side).settling())
        return;
    WaitingKey key = std::move(m_waitingKeys.front());
    m_waitingKeys.pop_front();
    m_typedAgain = TypedAgain { key.escStamp, key.at };
    if (windows().typeKey) {
        windows().typeKey(key.typed.get());
    } else if (key.commandKey) {
        handleCommandKey(key.given.get(), m_activeSide);
    } else {
        handleKey(key.given.get(), m_activeSide);
    }
    m_typedAgain.reset();
    scheduleWaitingKeys();
}

void Kestrom::runOrOpen(PaneModel &p)
{
    if (!detail::trimBlanks(m_commandLine).isEmpty()) {
        executeCommandLine();
        return;
    }
    if (const auto cursor = p.cursorItem())
        openItem(*cursor, p);
}

void Kestrom::insertCursorName(PaneModel &p)
{
    const auto cursor = p.cursorItem();
    if (!cursor || cursor->isParentUp() || !commandLineTakes(cursor->url(), false))
        return;
    // The text before the caret, which counts user-perceived characters.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_commandLine);
    qsizetype headEnd = 0;
    for (int count = 0; count < m_cmdCursor && finder.toNextBoundary() != -1; ++count)
        headEnd = finder.position();
    const QString head = m_commandLine.left(headEnd);
    insertWordInCommandLine(cursor->fileName(), !head.isEmpty() && !head.endsWith(u' '), false);
}

bool Kestrom::handleCommandKey(QKeyEvent *event, PaneSide side, const QKeyEvent *typed)
{
    if (keyWaits(event, side, true, typed))
        return true;
    const auto cmd = KeyMap::shared().command(*event);
    if (!cmd || m_terminalVisible || m_dialog || (blockingOverlay() && cmd != Cmd::transferQueue))
        return false;
    cancelPendingEsc();
    if (m_activeSide != side)
        setActive(side);
    perform(*cmd);
    return true;
}

void Kestrom::executeCommandLine()
{
    const QString text = m_commandLine.trimmed();
    clearCommandLine();
    if (text.isEmpty())
        return;
    appendCmdHistory(text);
    PaneModel &p = active();

    if (text == QLatin1String("cd")) {
        goTo(QStringLiteral("~"), p);
        return;
    }
    if (text.startsWith(QLatin1String("cd "))) {
        QString arg = detail::trimBlanks(text.mid(3));
        if (arg.size() > 1 && (arg.startsWith(u'"') || arg.startsWith(u'\''))) {
            // A name the command line quoted itself ('it'\''s') reads back as the shell would;
            // anything else loses its enclosing pair of quotes.
            if (const auto word = unquotedWord(arg))
                arg = *word;
            else if (arg.front() == arg.back())
                arg = arg.mid(1, arg.size() - 2);
        }
        if (arg == QLatin1String(".."))
            p.goUp();
        else
            goTo(arg, p);
        return;
    }
    if (text.startsWith(QLatin1String("sftp://")) || text.startsWith(QLatin1String("ssh://"))) {
        goTo(text, p);
        return;
    }
    const QUrl cwd = detail::isLocal(p.currentURL()) ? p.currentURL() : detail::homeURL();
    runInTerminal(text, cwd);
}

QString Kestrom::expandTilde(const QString &text)
{
    if (!text.startsWith(u'~'))
        return text;
    const qsizetype slash = text.indexOf(u'/');
    const QString name = text.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : text.mid(slash);
    // A NUL would cut the name short at the password database ("~root\0x" is not root).
    if (name.contains(QChar(0)))
        return text;
    QString home;
    if (name.isEmpty()) {
        home = QString::fromUtf8(platform::nativePath(detail::homeURL()));
    } else {
        passwd pw;
        passwd *found = nullptr;
        char buffer[16384];
        if (getpwnam_r(name.toUtf8().constData(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
            return text;
        home = QString::fromUtf8(found->pw_dir);
    }
    if (home.endsWith(u'/') && rest.startsWith(u'/'))
        home.chop(1);
    return home + rest;
}

namespace detail {

std::optional<QUrl> remoteURL(const QString &text)
{
    // The path is taken as typed, each character a character of the folder's name: "#" and
    // "?" start no fragment or query and "%" no escape, so that a location the path bar or
    // the hotlist shows (decoded) reopens the very same folder.
    const qsizetype authorityStart = text.indexOf(QLatin1String("://")) + 3;
    const qsizetype pathStart = text.indexOf(u'/', authorityStart);
    QString head = pathStart < 0 ? text : text.left(pathStart);
    head.replace(u' ', QLatin1String("%20"));
    QUrl url(head, QUrl::StrictMode);
    // "ssh://" alone or "ssh:///tmp" names no host to connect to.
    if (!url.isValid() || url.hasQuery() || url.hasFragment() || url.host().isEmpty())
        return std::nullopt;
    if (pathStart >= 0)
        url.setPath(text.mid(pathStart), QUrl::DecodedMode);
    if (!url.isValid())
        return std::nullopt;
    // ssh would read a host or user beginning with "-" as one of its options, and a user name
    // with blanks or control characters can reach the commands of the user's ssh settings.
    const QString user = url.userName();
    const bool oddUser = std::any_of(
        user.begin(), user.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
    if (url.host().startsWith(u'-') || user.startsWith(u'-') || oddUser)
        return std::nullopt;
    return url;
}

} // namespace detail

std::optional<QUrl> Kestrom::parseLocation(const QString &text, const QUrl &base)
{
    const QString trimmed = detail::trimBlanks(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith(QLatin1String("sftp://")) || trimmed.startsWith(QLatin1String("ssh://"))) {
        auto url = detail::remoteURL(trimmed);
        if (!url)
            return std::nullopt;
        if (url->path().isEmpty()) {
            const QUrl withRoot(url->toString(QUrl::FullyEncoded) + u'/', QUrl::StrictMode);
            if (!withRoot.isValid())
                return std::nullopt;
            return withRoot;
        }
        return url;
    }
    const QString expanded = expandTilde(trimmed);
    if (expanded.startsWith(u'/'))
        return platform::localURL(expanded);
    return platform::appendingName(base, expanded);
}

} // namespace vostrel
