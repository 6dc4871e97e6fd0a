#include "ui/terminal/Terminal.h"

#include "ui/terminal/TerminalView.h"
#include "engine/files/Fmt.h"
#include "platform/Paths.h"
#include "platform/Pty.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace vostrel {

namespace {

const QColor kTerminalForeground = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
const QColor kTerminalBackground = QColor::fromRgbF(0.07f, 0.07f, 0.07f);
const QColor kHeaderGreen(0x30, 0xd1, 0x58);
const QColor kNoticeAmber(0xff, 0xb3, 0x40);
constexpr double kTerminalPointSize = 13;

QByteArray cdLine(const QByteArray &folder)
{
    return "cd " + shellQuoted(folder) + "\n";
}

QByteArray homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QFile::encodeName(QDir::homePath()) : home;
}

// The "terminal" symbol: a rounded frame with a prompt in it.
QPixmap terminalSymbol(int size, const QColor &color)
{
    const qreal ratio = 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const qreal s = size;
    p.drawRoundedRect(QRectF(0.8, 0.15 * s, s - 1.6, 0.7 * s), 2.5, 2.5);
    p.drawPolyline(QPolygonF({ QPointF(0.25 * s, 0.37 * s), QPointF(0.4 * s, 0.5 * s), QPointF(0.25 * s, 0.63 * s) }));
    p.drawLine(QPointF(0.48 * s, 0.65 * s), QPointF(0.72 * s, 0.65 * s));
    return pixmap;
}

} // namespace

QByteArray shellQuoted(const QByteArray &text)
{
    QByteArray out = text;
    out.replace('\'', QByteArrayLiteral("'\\''"));
    return '\'' + out + '\'';
}

bool hasControlCharacter(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        // 0xDC80-0xDC9F: a lone byte 0x80-0x9F of a name that is not valid UTF-8.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f) || (u >= 0xdc80 && u <= 0xdc9f))
            return true;
    }
    return false;
}

bool hasControlCharacter(const QByteArray &path)
{
    return hasControlCharacter(platform::pathIdentity(path));
}

QByteArray terminalInput(const QByteArray &command, const QByteArray &folder)
{
    QByteArray text("\x15");
    if (!folder.isEmpty())
        text += cdLine(folder);
    return text + command + '\n';
}

// ---- TerminalHost -----------------------------------------------------------------------

TerminalHost &TerminalHost::shared()
{
    // Lives to the end of the process: a running shell and its screen survive every window.
    static TerminalHost *host = new TerminalHost();
    return *host;
}

TerminalHost::TerminalHost(const QByteArray &shell, QObject *parent)
    : QObject(parent)
    , m_shell(shell)
{
    m_view = new TerminalView(kTerminalPointSize);
    m_view->setColors(kTerminalForeground, kTerminalBackground);
    m_view->setGeometry(0, 0, 800, 400);
    connect(m_view, &TerminalView::processTerminated, this, &TerminalHost::processTerminated);
    // The prompt counts as there once the new shell's output pauses briefly; a shell that
    // prints nothing gets its input after a second and a half all the same.
    m_promptQuiet = new QTimer(this);
    m_promptQuiet->setSingleShot(true);
    m_promptQuiet->setInterval(60);
    connect(m_promptQuiet, &QTimer::timeout, this, &TerminalHost::flushTyped);
    m_promptLimit = new QTimer(this);
    m_promptLimit->setSingleShot(true);
    m_promptLimit->setInterval(1500);
    connect(m_promptLimit, &QTimer::timeout, this, &TerminalHost::flushTyped);
}

TerminalHost::~TerminalHost()
{
    delete m_view.data();
}

TerminalView *TerminalHost::view() const
{
    return m_view;
}

bool TerminalHost::isIdle() const
{
    const platform::Pty *process = m_view ? m_view->process() : nullptr;
    if (!process || process->masterFd() < 0)
        return true;
    // A failed query (-1) counts as busy: better to refuse a command than to type it into a job.
    return process->foregroundProcessGroup() == process->pid();
}

TerminalHost::Start TerminalHost::ensureStarted(const QUrl &url)
{
    if (m_started && m_view->process())
        return Start::Running;
    m_started = true;
    const QByteArray shell = m_shell.isEmpty() ? platform::loginShell() : m_shell;
    const QByteArray home = homeFolder();
    QByteArray folder = url.isLocalFile() ? platform::nativePath(url) : home;
    // A folder that cannot be entered would leave the shell elsewhere than lastCwd says.
    if (!platform::isEnterableFolder(folder))
        folder = platform::isEnterableFolder(home) ? home : QByteArrayLiteral("/");
    const QByteArray name = '-' + shell.mid(shell.lastIndexOf('/') + 1);
    QString error;
    if (!m_view->startProcess(
            shell, { QByteArrayLiteral("-l") }, platform::terminalEnvironment(), name, folder, home, &error)) {
        // Not started: the next prepare or run tries again instead of typing into nothing.
        m_started = false;
        Q_EMIT toastRequested(QStringLiteral("Terminal could not start %1: %2").arg(QFile::decodeName(shell), error));
        Q_EMIT visibilityRequested(false);
        Q_EMIT focusReturnRequested();
        return Start::Failed;
    }
    m_lastCwd = folder;
    awaitPrompt();
    return Start::StartedNow;
}

void TerminalHost::prepare(const QUrl &cwd)
{
    if (ensureStarted(cwd) == Start::Failed)
        return;
    if (cwd.isLocalFile()) {
        const QByteArray path = platform::nativePath(cwd);
        if (path != m_lastCwd && isIdle()) {
            if (hasControlCharacter(path)) {
                Q_EMIT toastRequested(
                    QStringLiteral("Folder name contains a control character, not typed into the terminal"));
            } else {
                type("\x15" + cdLine(path));
                m_lastCwd = path;
            }
        }
    }
    focusStep();
}

void TerminalHost::run(const QString &command, const QUrl &cwd)
{
    const Start start = ensureStarted(cwd);
    if (start == Start::Failed)
        return;
    // A shell started just now has not reached its prompt yet; it is ours and takes the input
    // when it gets there.
    if (start == Start::Running && !isIdle()) {
        Q_EMIT toastRequested(QStringLiteral("Terminal is busy, command not sent"));
        focusStep();
        return;
    }
    if (hasControlCharacter(command)) {
        Q_EMIT toastRequested(QStringLiteral("Command contains a control character, not sent"));
        focusStep();
        return;
    }
    QByteArray folder;
    if (start == Start::Running && cwd.isLocalFile()) {
        // The user may have changed folder inside the terminal since the last cd we typed, so
        // the shell's real folder is asked as well.
        const QByteArray path = platform::nativePath(cwd);
        const bool there = path == m_lastCwd && platform::processInFolder(m_view->process()->pid(), path);
        if (!there) {
            if (hasControlCharacter(path)) {
                Q_EMIT toastRequested(QStringLiteral("Folder name contains a control character, command not sent"));
                focusStep();
                return;
            }
            folder = path;
            m_lastCwd = path;
        }
    }
    type(terminalInput(command.toUtf8(), folder));
    focusStep();
}

void TerminalHost::awaitPrompt()
{
    const platform::Pty *process = m_view ? m_view->process() : nullptr;
    if (!process)
        return;
    m_awaitingPrompt = true;
    connect(process, &platform::Pty::dataReceived, this, [this] {
        if (m_awaitingPrompt)
            m_promptQuiet->start();
    });
    m_promptLimit->start();
}

void TerminalHost::type(const QByteArray &bytes)
{
    if (m_awaitingPrompt)
        m_typed.append(bytes);
    else if (m_view)
        m_view->send(bytes);
}

void TerminalHost::flushTyped()
{
    m_awaitingPrompt = false;
    m_promptQuiet->stop();
    m_promptLimit->stop();
    const QList<QByteArray> typed = std::exchange(m_typed, {});
    for (const QByteArray &bytes : typed) {
        if (m_view)
            m_view->send(bytes);
    }
}

void TerminalHost::processTerminated(int exitCode)
{
    Q_UNUSED(exitCode);
    // What was waiting for this shell's prompt is not typed into the next one.
    m_awaitingPrompt = false;
    m_typed.clear();
    m_promptQuiet->stop();
    m_promptLimit->stop();
    // lastCwd and the screen stay; the next prepare or run starts a new shell in this view.
    m_started = false;
    Q_EMIT visibilityRequested(false);
    Q_EMIT focusReturnRequested();
}

void TerminalHost::focusStep()
{
    // Deferred, so that a view just created or moved is in its window by then.
    QTimer::singleShot(0, m_view, [view = m_view] {
        if (view && view->window() != view)
            view->setFocus(Qt::OtherFocusReason);
    });
}

// ---- TerminalContainer ------------------------------------------------------------------

TerminalContainer::TerminalContainer(TerminalHost &host, QWidget *parent)
    : QWidget(parent)
    , m_view(host.view())
{
    adopt();
}

TerminalContainer::~TerminalContainer()
{
    // The view belongs to the host and outlives every container.
    if (m_view && m_view->parentWidget() == this) {
        m_view->hide();
        m_view->setParent(nullptr);
    }
}

void TerminalContainer::adopt()
{
    if (!m_view)
        return;
    if (m_view->parentWidget() != this)
        m_view->setParent(this);
    m_view->setGeometry(rect());
    m_view->show();
    QTimer::singleShot(0, this, [this] {
        if (m_view && m_view->parentWidget() == this)
            m_view->setFocus(Qt::OtherFocusReason);
    });
}

void TerminalContainer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_view && m_view->parentWidget() == this)
        m_view->setGeometry(rect());
}

// ---- TerminalOverlay --------------------------------------------------------------------

TerminalOverlay::TerminalOverlay(TerminalHost &host, QWidget *parent)
    : QWidget(parent)
{
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    auto *header = new QWidget(this);
    header->setPalette(black);
    header->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);

    auto *symbol = new QLabel(header);
    symbol->setPixmap(terminalSymbol(16, kHeaderGreen));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    m_title = new QLabel(header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(false);
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    titleFont.setPointSizeF(11);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    QPalette green = m_title->palette();
    green.setColor(QPalette::WindowText, kHeaderGreen);
    m_title->setPalette(green);
    // One line: a long path is cut rather than widening the window.
    m_title->setMinimumWidth(1);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1, Qt::AlignVCenter);

    m_notice = new QLabel(header);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setFont(titleFont);
    QPalette amber = m_notice->palette();
    amber.setColor(QPalette::WindowText, kNoticeAmber);
    m_notice->setPalette(amber);
    m_notice->hide();
    row->addWidget(m_notice, 0, Qt::AlignVCenter);

    auto *back = new QPushButton(QStringLiteral("Back to panels  Ctrl+O"), header);
    back->setFocusPolicy(Qt::NoFocus); // the keyboard stays with the terminal
    QFont small = back->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    back->setFont(small);
    connect(back, &QPushButton::clicked, this, &TerminalOverlay::toggleRequested);
    row->addWidget(back, 0, Qt::AlignVCenter);

    m_container = new TerminalContainer(host, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_container, 1);
    setPath(QString());
}

void TerminalOverlay::setPath(const QString &displayPath)
{
    m_title->setText(QStringLiteral("Terminal — ") + singleLine(displayPath));
}

QString TerminalOverlay::headerText() const
{
    return m_title->text();
}

void TerminalOverlay::setNotice(const QString &text)
{
    m_notice->setText(singleLine(text));
    m_notice->setVisible(!text.isEmpty());
}

QString TerminalOverlay::notice() const
{
    return m_notice->text();
}

void TerminalOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The view may have been shown in another container meanwhile; each showing gives it the
    // keyboard.
    m_container->adopt();
}

} // namespace vostrel
