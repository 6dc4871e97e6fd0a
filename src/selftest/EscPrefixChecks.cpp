// The "esc + digit" group: Esc followed by a digit acts as that function key, Esc Return puts
// the cursor name into the command line, Esc Esc and a lapsed lone Esc clear the line, and a
// digit after a lapsed Esc is typed. Works on the live controller and its active pane.

#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "selftest/SelfTest.h"

#include <QKeyEvent>
#include <QTextBoundaryFinder>

namespace vostrel {

namespace {

// Long enough for the 0.8 s Esc window to lapse.
constexpr int kLapseMs = 1100;

int characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The name as the command line must write it, worked out here from the quoting rules rather
// than by the controller's own quoting: letters, digits and _-.,/+:@%= (and other printable
// characters beyond ASCII) stay as they are; a name that also holds blanks goes in double
// quotes; one with any other character in single quotes, each "'" written as '\''.
QString expectedWord(const QString &name)
{
    static const QString plain = QStringLiteral("_-.,/+:@%=");
    bool blanks = false;
    bool other = false;
    for (const QChar c : name) {
        if (c == u' ')
            blanks = true;
        else if (c.unicode() < 0x80 ? !(c.isLetterOrNumber() || plain.contains(c))
                                    : (c.unicode() < 0xa0 || c.category() == QChar::Other_Control
                                       || c.category() == QChar::Other_Format))
            other = true;
    }
    if (other) {
        QString quoted = name;
        quoted.replace(u'\'', QStringLiteral("'\\''"));
        return u'\'' + quoted + u'\'';
    }
    return blanks ? u'"' + name + u'"' : name;
}

bool isDialog(const std::optional<Dialog> &dialog, const char *id)
{
    return dialog && dialogId(*dialog) == QLatin1String(id);
}

} // namespace

QCoro::Task<void> SelfTest::escDigitChecks()
{
    header(QStringLiteral("esc + digit"));
    Kestrom &k = Kestrom::shared();

    k.setDialog(std::nullopt);
    {
        auto esc = ev(Qt::Key_Escape, QStringLiteral("\x1b"));
        auto seven = ev(Qt::Key_7, QStringLiteral("7"));
        if (!esc || !seven) {
            check(false, QStringLiteral("synthetic key events"));
        } else {
            deliver(*esc);
            deliver(*seven);
            if (isDialog(k.dialog(), "mkdir"))
                check(true, QStringLiteral("Esc 7 = F7 (new folder)"));
            else
                check(false, QStringLiteral("Esc 7 = F7"));
            k.setDialog(std::nullopt);
            deliver(*seven);
            check(!k.dialog() && k.commandLine() == QLatin1String("7"),
                  QStringLiteral("digit without Esc goes to the command line"));
            k.setCommandLine(QString());
        }
    }

    auto esc = ev(Qt::Key_Escape, QStringLiteral("\x1b"));
    auto ret = ev(Qt::Key_Return, QStringLiteral("\r"));
    auto seven = ev(Qt::Key_7, QStringLiteral("7"));
    if (!esc || !ret || !seven)
        co_return;

    const auto cleanUp = [&k] {
        k.cancelPendingEsc();
        k.setDialog(std::nullopt);
        k.setCommandLine(QString());
    };

    k.setDialog(std::nullopt);
    k.setCommandLine(QString());
    PaneModel &pane = k.active();
    int index = -1;
    for (int i = 0; i < pane.items().size(); ++i) {
        if (!pane.items().at(i).isParentUp()) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        check(false, QStringLiteral("pane has a real item for Esc Enter test"));
        cleanUp();
        co_return;
    }
    const FileItem item = pane.items().at(index);
    pane.setCursorID(item.id());
    const QString q = expectedWord(item.fileName());

    typeStr(QStringLiteral("mv"));
    deliver(*esc);
    check(k.commandLine() == QLatin1String("mv"), QStringLiteral("single Esc does not clear immediately"));

    deliver(*ret);
    check(k.commandLine() == QStringLiteral("mv ") + q,
          QStringLiteral("Esc Enter inserts the cursor name: ") + k.commandLine());

    deliver(*esc);
    deliver(*esc);
    check(k.commandLine().isEmpty(), QStringLiteral("Esc Esc clears the command line"));

    typeStr(QStringLiteral("mv"));
    deliver(*esc);
    co_await sleep(kLapseMs);
    check(k.commandLine().isEmpty() && !k.escPending(), QStringLiteral("Esc then timeout clears the command line"));

    deliver(*esc);
    co_await sleep(kLapseMs);
    deliver(*seven);
    check(!k.dialog() && k.commandLine() == QLatin1String("7"),
          QStringLiteral("digit after expired Esc is typed: ") + k.commandLine());

    k.setCommandLine(QString());
    typeStr(QStringLiteral("ab"));
    k.moveCmdCursor(1);
    k.perform(Cmd::nameToCmdline);
    check(k.commandLine() == QStringLiteral("a") + q + QStringLiteral(" b") && k.cmdCursor() == characterCount(q) + 2,
          QStringLiteral("nameToCmdline inserts at the caret: ") + k.commandLine());

    cleanUp();
}

} // namespace vostrel
