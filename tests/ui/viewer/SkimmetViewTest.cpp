#include "tests/engine/render/CfbWriter.h"
#include "RunningLoop.h"
#include "TestSupport.h"

#include "engine/files/Fmt.h"
#include "engine/files/LocalVFS.h"
#include "platform/Paths.h"
#include "engine/render/PlistNode.h"
#include "engine/render/RendererSeams.h"
#include "ui/viewer/SkimmetView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace skimmetviewtest {
namespace {

using M = SkimmetMode;

FileItem itemFor(const QByteArray &path)
{
    FileItem item;
    item.setUrl(platform::localURL(path));
    item.setFileName(item.url().fileName());
    item.setId(item.fileName());
    return item;
}

QByteArray sparseFile(const TempDir &dir, const QByteArray &name, const QByteArray &head, qint64 size)
{
    // The text window holds short lines (zero bytes in the header would make the file binary,
    // and one endless line would make the text view lay it out whole); the rest is sparse.
    QByteArray content = head;
    const qint64 window = qMin<qint64>(size, 4194304 + 64);
    const QByteArray line = "1,2," + QByteArray(59, 'x') + "\n";
    while (content.size() < window)
        content += line;
    const QByteArray path = dir.write(name, content.left(window));
    EXPECT_EQ(::truncate(path.constData(), size), 0);
    return path;
}

// Lines of 64 bytes, `size` bytes in all.
QByteArray lines(qsizetype size)
{
    QByteArray line(63, 'a');
    line += '\n';
    return line.repeated(size / 64) + QByteArray(size % 64, 'b');
}

struct SeamGuard
{
    SeamGuard() { saved = rendererSeams(); }
    ~SeamGuard() { rendererSeams() = saved; }
    RendererSeamTable saved;
};

// A viewer on the list, shown, with its first load done.
std::unique_ptr<SkimmetView> open(const QList<FileItem> &items, int index = 0, const QString &query = {},
    int line = 0)
{
    auto view = std::make_unique<SkimmetView>(items, index, query, line);
    view->resize(1100, 700);
    view->show();
    QApplication::setActiveWindow(view.get());
    EXPECT_TRUE(waitUntil([&] { return !view->loading() && view->isActiveWindow(); }, 20000));
    return view;
}

bool loadedAt(const SkimmetView &view, int index)
{
    return !view.loading() && view.index() == index;
}

// The visible label of the tool row with an exact text.
bool showsLabel(const SkimmetView &view, const QString &text)
{
    for (QLabel *label : view.findChildren<QLabel *>())
        if (label->isVisible() && label->text() == text)
            return true;
    return false;
}

QToolButton *buttonWithTip(const SkimmetView &view, const QString &tip)
{
    for (QToolButton *b : view.findChildren<QToolButton *>())
        if (b->toolTip() == tip)
            return b;
    return nullptr;
}

} // namespace

TEST(SkimmetViewModes, FirstAndOfferedModesOnRealFiles)
{
    SeamGuard guard;
    rendererSeams().loadPlist = [](const QByteArray &bytes) -> std::optional<PlistLoad> {
        if (bytes.startsWith("<?xml"))
            return PlistLoad { std::make_shared<const PlistNode>(), std::nullopt };
        return std::nullopt;
    };
    TempDir dir;
    QImage png(4, 4, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(QString::fromUtf8(dir.file("pic.png"))));
    const QByteArray csvHead = "a,b\n1,2\n";
    const QByteArray sqlHead = "INSERT INTO t VALUES (1);\n";
    struct Case
    {
        const char *name;
        QByteArray path;
        M first;
        QList<M> offered;
        QString note;
    };
    const QList<Case> cases {
        { "plist", dir.write("a.plist", "<?xml version=\"1.0\"?><plist/>"), M::tree, { M::tree, M::text, M::hex },
            {} },
        { "csv at the limit", sparseFile(dir, "b.csv", csvHead, 104857600), M::table, { M::table, M::text, M::hex },
            {} },
        { "csv one byte more", sparseFile(dir, "c.csv", csvHead, 104857601), M::text, { M::table, M::text, M::hex },
            "Showing first 4 MB of 100,0 MB" },
        { "dump at the limit", sparseFile(dir, "d.sql", sqlHead, 20971520), M::table, { M::table, M::text, M::hex },
            {} },
        { "dump one byte more", sparseFile(dir, "e.sql", sqlHead, 20971521), M::text, { M::table, M::text, M::hex },
            "Showing first 4 MB of 20,0 MB" },
        { "sqlite", sparseFile(dir, "f.db", QByteArray("SQLite format 3\0", 16), 5 << 20), M::database,
            { M::database, M::hex }, {} },
        { "png", dir.file("pic.png"), M::preview, { M::text, M::hex, M::preview }, {} },
        { "plain-text msg", dir.write("g.msg", "Subject: plain"), M::text, { M::text, M::hex }, {} },
        { "binary", dir.write("h.bin", QByteArray("\0\1\2", 3)), M::hex, { M::text, M::hex, M::preview }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto view = open({ itemFor(c.path) });
        EXPECT_EQ(view->mode(), c.first);
        EXPECT_EQ(view->availableModes(), c.offered);
        EXPECT_EQ(view->shownNote(), c.note);
    }

    // Table mode hides the truncation notice: the table holds every row. Text mode shows it.
    auto csv = open({ itemFor(cases[1].path) });
    EXPECT_EQ(csv->note(), "Showing first 4 MB of 100,0 MB");
    EXPECT_EQ(csv->shownNote(), "");
    EXPECT_TRUE(showsLabel(*csv, "Reading the CSV into a table…"));
    csv->setMode(M::text);
    EXPECT_EQ(csv->shownNote(), "Showing first 4 MB of 100,0 MB");

    // An SQLite file opened while in hex stays in hex, with the notice.
    auto db = open({ itemFor(cases[0].path), itemFor(cases[5].path) });
    db->setMode(M::hex);
    db->step(+1);
    ASSERT_TRUE(waitUntil([&] { return loadedAt(*db, 1); }, 20000));
    EXPECT_EQ(db->mode(), M::hex);
    EXPECT_EQ(db->shownNote(), "Showing first 4 MB of 5,0 MB");

    EXPECT_EQ(skimmetModeFromString("Text"), M::text);
    EXPECT_EQ(skimmetModeFromString("text"), std::nullopt);
    EXPECT_EQ(toString(M::database), "Database");
}

TEST(SkimmetViewModes, AFileThatCannotBeOpenedShowsNothingOfThePreviousOne)
{
    TempDir dir;
    const QByteArray bin = dir.write("a.bin", QByteArray("\0\1\2secret", 9));
    auto view = open({ itemFor(bin), itemFor(dir.file("gone.txt")) });
    EXPECT_EQ(view->mode(), M::hex);
    EXPECT_FALSE(view->hex().isEmpty());
    view->step(+1);
    ASSERT_TRUE(waitUntil([&] { return loadedAt(*view, 1); }));
    EXPECT_EQ(view->text(), "Cannot open file");
    EXPECT_EQ(view->mode(), M::text);
    EXPECT_TRUE(view->hex().isEmpty());
    EXPECT_FALSE(view->tabular());
    EXPECT_EQ(view->note(), "");
    ASSERT_TRUE(view->textView());
    EXPECT_EQ(view->textView()->textView()->toPlainText(), "Cannot open file");
}

TEST(SkimmetViewModes, SteppingFastShowsOnlyTheNewestFile)
{
    SeamGuard guard;
    // Colouring that takes a while, so that older runs are still going when the user steps on.
    rendererSeams().colorize = [](const QString &text, const QString &, const QString &,
                                   bool) -> std::optional<QList<ColorRun>> {
        QThread::msleep(20);
        return QList<ColorRun> { { 0, int(text.size()), 'k' } };
    };
    TempDir dir;
    QList<FileItem> items;
    for (int i = 0; i < 20; ++i)
        items.append(itemFor(dir.write(QByteArray::number(i) + ".txt", "file " + QByteArray::number(i))));
    auto view = open(items);
    for (int i = 1; i < 20; ++i) {
        view->step(+1);
        QCoreApplication::processEvents();
        if (!view->text().isEmpty() && !view->loading()) {
            EXPECT_EQ(view->text(), QStringLiteral("file %1").arg(view->index()));
        }
    }
    view->step(+1); // past the end: nothing
    ASSERT_TRUE(waitUntil([&] { return loadedAt(*view, 19) && view->attributed(); }, 20000));
    EXPECT_EQ(view->text(), "file 19");
    EXPECT_EQ(view->attributed()->text, "file 19");
    QTest::qWait(200);
    EXPECT_EQ(view->attributed()->text, "file 19");
    EXPECT_EQ(view->textView()->textView()->toPlainText(), "file 19");
}

TEST(SkimmetViewModes, ALongTextShowsItsFirstLinesWhileTheAnalysisRunsThenTheWholeWindow)
{
    SeamGuard guard;
    // The analysis waits at its pretty-form step until the first screen has been looked at.
    auto gate = std::make_shared<QSemaphore>();
    const auto open = qScopeGuard([gate] { gate->release(1000); });
    rendererSeams().beautify = [gate](const QString &, const QString &, QByteArrayView) -> std::optional<QString> {
        gate->acquire();
        return std::nullopt;
    };
    TempDir dir;
    QByteArray content;
    for (int i = 0; content.size() < skimmet::kTextWindow + 4096; ++i)
        content += "line " + QByteArray::number(i) + " of a long log\n";
    const QByteArray path = dir.write("big.log", content);
    SkimmetView view({ itemFor(path) }, 0, {}, 0);
    view.resize(1100, 700);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.textView() && view.textView()->isVisible(); }, 20000));
    EXPECT_TRUE(view.loading());
    QPlainTextEdit *edit = view.textView()->textView();
    const QString first = edit->toPlainText();
    EXPECT_TRUE(first.startsWith(u"line 0 of a long log\nline 1 of"));
    EXPECT_LE(first.size(), skimmet::kFirstLook);
    EXPECT_TRUE(content.startsWith(first.toUtf8() + '\n'));
    gate->release();
    ASSERT_TRUE(waitUntil([&] { return !view.loading() && view.textView() && view.textView()->complete(); }, 20000));
    // The same text view, now holding the whole window.
    EXPECT_EQ(view.textView()->textView(), edit);
    EXPECT_EQ(view.text().toUtf8(), content.first(skimmet::kTextWindow));
    EXPECT_EQ(edit->toPlainText(), view.text());
    EXPECT_EQ(view.mode(), M::text);
}

TEST(SkimmetViewModes, BeautifyShowsTheNewTextAtOnce)
{
    SeamGuard guard;
    rendererSeams().beautify = [](const QString &text, const QString &ext, QByteArrayView) -> std::optional<QString> {
        return ext == "json" ? std::optional<QString>(text + "\n  (pretty)") : std::nullopt;
    };
    rendererSeams().colorize = [](const QString &text, const QString &, const QString &,
                                   bool) -> std::optional<QList<ColorRun>> {
        return QList<ColorRun> { { 0, int(text.size()), 's' } };
    };
    TempDir dir;
    auto view = open({ itemFor(dir.write("a.json", "{\"a\":1}\nline2\nneedle\n")) }, 0, "needle", 3);
    ASSERT_TRUE(waitUntil([&] { return bool(view->attributed()); }));
    EXPECT_EQ(view->shownText(), "{\"a\":1}\nline2\nneedle\n\n  (pretty)");
    EXPECT_EQ(view->attributed()->text, view->shownText());
    view->setBeautify(false);
    // At once the raw text; the colouring, when it has already come back, is of that text.
    EXPECT_TRUE(!view->attributed() || view->attributed()->text == view->text());
    EXPECT_EQ(view->textView()->textView()->toPlainText(), "{\"a\":1}\nline2\nneedle\n");
    ASSERT_TRUE(waitUntil([&] { return bool(view->attributed()); }));
    EXPECT_EQ(view->attributed()->text, "{\"a\":1}\nline2\nneedle\n");
    EXPECT_TRUE(waitUntil([&] { return showsLabel(*view, "1/1"); }));

    // Without a pretty form the box is not there.
    auto plain = open({ itemFor(dir.write("b.txt", "x")) });
    EXPECT_FALSE(plain->findChild<QCheckBox *>()->isVisible());
}

TEST(SkimmetViewWindow, ToolRowStepButtonsAndPosition)
{
    TempDir dir;
    QList<FileItem> items;
    for (int i = 0; i < 17; ++i)
        items.append(itemFor(dir.write(QByteArray::number(i) + ".txt", "t")));
    auto view = open(items, 2);
    EXPECT_TRUE(showsLabel(*view, "(3/17)"));
    EXPECT_TRUE(showsLabel(*view, "2.txt"));
    auto buttons = view->findChildren<QToolButton *>();
    QToolButton *prev = buttons.at(0), *next = buttons.at(1);
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_TRUE(next->isEnabled());

    for (int at : { 1, 0 }) {
        ASSERT_TRUE(waitUntil([&] { return view->textView() && view->textView()->textView()->hasFocus(); }));
        QTest::keyClick(view->textView()->textView(), Qt::Key_Left, Qt::AltModifier);
        ASSERT_TRUE(waitUntil([&] { return loadedAt(*view, at); }));
    }
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    QTest::keyClick(view.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(view->index(), 0);

    view->step(16);
    ASSERT_TRUE(waitUntil([&] { return loadedAt(*view, 16); }));
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(showsLabel(*view, "(17/17)"));

    auto single = open({ items.first() });
    EXPECT_TRUE(showsLabel(*single, "(1/1)"));
    EXPECT_FALSE(single->findChildren<QToolButton *>().at(0)->isEnabled());
    EXPECT_FALSE(single->findChildren<QToolButton *>().at(1)->isEnabled());
}

TEST(SkimmetViewWindow, ModeSwitchKeysAndFindField)
{
    TempDir dir;
    auto view = open({ itemFor(dir.write("a.msg", "Subject: x\nbody")) });
    ASSERT_EQ(view->availableModes(), (QList<M> { M::text, M::hex }));
    // The set width, or the titles' own where the font needs more ("Ctrl+3" is longer than the
    // key symbol it stands for elsewhere).
    const auto switchWidth = [](QWidget *box, int set) {
        int need = 0;
        for (QAbstractButton *b : box->findChildren<QAbstractButton *>())
            need += b->sizeHint().width();
        return std::max(set, need);
    };
    EXPECT_EQ(view->modeSwitch()->width(), switchWidth(view->modeSwitch(), 190));
    EXPECT_EQ(view->modeSwitch()->toolTip(), "Switch view: Ctrl+1 / Ctrl+2 / Ctrl+3");
    QWidget *focus = view->textView()->textView();
    QTest::keyClick(focus, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(view->mode(), M::text);
    QTest::keyClick(focus, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(view->mode(), M::hex);
    QTest::keyClick(view->textView()->textView(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(view->mode(), M::text);

    auto three = open({ itemFor(dir.write("b.txt", "one two one")) });
    EXPECT_EQ(three->modeSwitch()->width(), switchWidth(three->modeSwitch(), 270));
    const auto segments = three->modeSwitch()->findChildren<QAbstractButton *>();
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments.at(0)->text(), "Text  Ctrl+1");
    EXPECT_EQ(segments.at(2)->text(), "Preview  Ctrl+3");

    // Ctrl+F only in text and hex.
    three->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return three->textView() && three->textView()->textView()->hasFocus(); }));
    QTest::keyClick(three->textView()->textView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(three->findField()->hasFocus());
    EXPECT_EQ(three->findField()->placeholderText(), "Find");
    EXPECT_EQ(three->findField()->width(), 150);

    QTest::keyClicks(three->findField(), "one");
    ASSERT_TRUE(waitUntil([&] { return three->matchInfo().total == 2; }));
    EXPECT_TRUE(showsLabel(*three, "1/2"));
    QTest::keyClick(three->findField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return three->matchInfo().current == 2; }));
    QTest::keyClick(three->findField(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return three->matchInfo().current == 1; }));
    QToolButton *next = buttonWithTip(*three, "Next match (Ctrl+G, Return)");
    ASSERT_TRUE(next && buttonWithTip(*three, "Previous match (Shift+Ctrl+G)"));
    EXPECT_TRUE(next->isVisible());
    QTest::keyClicks(three->findField(), "x");
    ASSERT_TRUE(waitUntil([&] { return showsLabel(*three, "no matches"); }));

    // The query survives a mode change and is searched again.
    three->setMode(M::hex);
    ASSERT_TRUE(waitUntil([&] { return three->textView() && three->textView()->textView()->hasFocus(); }));
    QTest::keyClick(three->textView()->textView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(three->findField()->hasFocus());
    EXPECT_EQ(three->query(), "onex");

    // Clearing hides the report and the step buttons.
    three->findChildren<QToolButton *>().at(three->findChildren<QToolButton *>().indexOf(next) + 1)->click();
    EXPECT_EQ(three->query(), "");
    EXPECT_FALSE(next->isVisible());

    three->setMode(M::preview);
    QWidget *before = QApplication::focusWidget();
    QTest::keyClick(three.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(three->findField()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST(SkimmetViewWindow, FontSizeIsSharedWithHexAndStaysInRange)
{
    TempDir dir;
    auto view = open({ itemFor(dir.write("a.txt", "text")) });
    for (int i = 0; i < 30; ++i)
        view->setFontSize(view->fontSize() - 1);
    EXPECT_EQ(view->fontSize(), 8);
    for (int i = 0; i < 40; ++i)
        view->setFontSize(view->fontSize() + 1);
    EXPECT_EQ(view->fontSize(), 32);
    view->setFontSize(20);
    view->setWrap(true);
    view->setMode(M::hex);
    ReadOnlyText *hex = view->textView();
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->textView()->font().pointSizeF(), 20);
    EXPECT_EQ(hex->textView()->lineWrapMode(), QPlainTextEdit::NoWrap);
    for (QCheckBox *box : view->findChildren<QCheckBox *>())
        EXPECT_FALSE(box->isVisible());
}

TEST(SkimmetViewWindow, ColouringLimitAndMarkupExtensions)
{
    SeamGuard guard;
    QStringList asked;
    rendererSeams().colorize = [&](const QString &text, const QString &ext, const QString &,
                                   bool markup) -> std::optional<QList<ColorRun>> {
        asked.append(ext + (markup ? "/markup" : ""));
        return QList<ColorRun> { { 0, int(qMin<qsizetype>(text.size(), 5)), 'k' } };
    };
    TempDir dir;
    // The window is 4 MiB; use a pretty form to reach 6 MiB of UTF-8 exactly.
    rendererSeams().beautify = [](const QString &text, const QString &, QByteArrayView) -> std::optional<QString> {
        return text + QString::fromLatin1(lines(2097152));
    };
    auto six = open({ itemFor(dir.write("b.txt", lines(4194304))) });
    ASSERT_TRUE(waitUntil([&] { return bool(six->attributed()); }, 20000));
    rendererSeams().beautify = [](const QString &text, const QString &, QByteArrayView) -> std::optional<QString> {
        return text + QString::fromLatin1(lines(2097152)) + u'c';
    };
    // The view says when it has decided about colouring; a run started for the over-long text
    // would report only after its result was stored.
    SkimmetView over({ itemFor(dir.write("c.txt", lines(4194304))) }, 0, {}, 0);
    QSignalSpy decided(&over, &SkimmetView::colored);
    over.resize(1100, 700);
    over.show();
    ASSERT_TRUE(waitUntil([&] { return !over.loading() && decided.count() > 0; }, 20000));
    EXPECT_FALSE(over.attributed());

    rendererSeams().beautify = nullptr;
    asked.clear();
    auto html = open({ itemFor(dir.write("page.HTML", "<p>x</p>")) });
    ASSERT_TRUE(waitUntil([&] { return bool(html->attributed()); }));
    EXPECT_EQ(asked, QStringList { "HTML/markup" });
}

} // namespace skimmetviewtest

namespace skimmetviewtest {

TEST(SkimmetViewWindow, ToolRowFitsAtTheDefaultWidth)
{
    TempDir dir;
    auto view = open({ itemFor(dir.write("a-rather-long-file-name-for-the-row.json", "{\"a\":[1,2]}")) }, 0, "zzzz");
    ASSERT_TRUE(view->pretty());
    ASSERT_TRUE(waitUntil([&] { return view->matchInfo() == MatchInfo { 0, 0 }; }));
    QWidget *row = view->findChild<QWidget *>("toolRow");
    ASSERT_TRUE(row);
    // The viewer's window sets its own smallest size, as here.
    view->setMinimumSize(700, 400);
    // The window's own default width, and that of a window laid over a small main window.
    for (int width : { 1100, 952 }) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        ASSERT_TRUE(waitUntil([&] { return view->width() == width && row->width() == width; }))
            << view->width() << " " << row->width() << " " << view->minimumSizeHint().width() << " "
            << view->minimumWidth();
        QCoreApplication::processEvents();

        // Every control is where the row put it, inside the window, none over another; the
        // layouts settle in the event loop, so the check is waited for.
        static const QStringList holders { "toolLeft", "toolControls", "findBox", "modeSwitch" };
        const auto problems = [&] {
            QList<QWidget *> shown;
            for (QWidget *w : row->findChildren<QWidget *>()) {
                if (w->isVisibleTo(row) && holders.contains(w->parentWidget()->objectName())
                    && !holders.contains(w->objectName()))
                    shown.append(w);
            }
            const auto inRow = [&](QWidget *w) { return QRect(w->mapTo(row, QPoint(0, 0)), w->size()); };
            QStringList found;
            for (QWidget *a : shown) {
                const QString name = QString::fromLatin1(a->metaObject()->className());
                // A long file name may give way (its label has a set minimum); nothing else shrinks.
                const int least = a->minimumWidth() > 0 ? a->minimumWidth() : a->minimumSizeHint().width();
                if (a->width() < least)
                    found << name + " squeezed";
                if (inRow(a).right() > row->width())
                    found << name + " outside";
                for (QWidget *b : shown)
                    if (a != b && inRow(a).intersects(inRow(b)))
                        found << name + " over " + QString::fromLatin1(b->metaObject()->className());
            }
            return found;
        };
        waitUntil([&] { return problems().isEmpty(); }, 2000);
        EXPECT_EQ(problems(), QStringList());
        // The report is shown whole.
        QLabel *report = nullptr;
        for (QLabel *l : row->findChildren<QLabel *>())
            if (l->text() == "no matches")
                report = l;
        ASSERT_TRUE(report);
        EXPECT_GE(report->width(), report->fontMetrics().horizontalAdvance("no matches"));
    }
    // The match buttons show pictures, never a character the font may lack.
    for (QToolButton *b : row->findChild<QWidget *>("findBox")->findChildren<QToolButton *>()) {
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_TRUE(b->text().isEmpty()) << b->text().toStdString();
    }
}

TEST(SkimmetViewWindow, FindInAMailWithCrLfLines)
{
    // Message bodies keep the line ends of mail: carriage return and line feed.
    const auto z = [](const QString &text) { return utf16(text) + QByteArray(2, '\0'); };
    const QByteArray message = CfbWriter::write({
        CfbNode::stream(prop("0037001F"), z(QStringLiteral("Lines"))),
        CfbNode::stream(prop("1000001F"),
            utf16(QStringLiteral("Dear Ann,\r\n\r\nthe needle is here.\r\nAnother NEEDLE line.\r\n\r\nNeedle.\r\n"))),
    });
    TempDir dir;
    auto view = open({ itemFor(dir.write("mail.msg", message)) }, 0, "needle");
    ASSERT_EQ(view->mode(), M::text);
    ASSERT_TRUE(view->text().contains("\r\n"));
    ASSERT_TRUE(waitUntil([&] { return view->matchInfo().total == 3; }));
    QPlainTextEdit *edit = view->textView()->textView();
    const auto marks = edit->extraSelections();
    ASSERT_EQ(marks.size(), 3);
    for (const auto &mark : marks)
        EXPECT_EQ(mark.cursor.selectedText().toLower(), "needle");
    // Stepping keeps landing on the word.
    for (int i = 0; i < 3; ++i) {
        view->findStepOnce(false);
        ASSERT_TRUE(waitUntil([&] { return view->matchInfo().current == (i + 1) % 3 + 1; }));
        EXPECT_EQ(view->textView()->currentMark(), view->textView()->matches().at(view->textView()->currentMatch()));
    }
}

} // namespace skimmetviewtest

TEST(SkimmetViewWindow, OneLongLineNeverStopsTheWindow)
{
    using namespace skimmetviewtest;
    TempDir dir;
    // A line of 4 MB in words (a dump's extended INSERT) with a hit at its very end.
    QByteArray insert = "INSERT INTO `t` VALUES ";
    for (int i = 0; insert.size() < 4'000'000; ++i)
        insert += "(" + QByteArray::number(i) + ",'name " + QByteArray::number(i * 7) + "',NULL),";
    insert += "(0,'needle');";
    // A dump over 20 MiB whose first 4 MiB are one line of hex digits, without a blank; a hit
    // far past the window the viewer reads.
    QByteArray dump = "-- dump\nCREATE TABLE `b` (`id` int, `data` longblob);\nINSERT INTO `b` VALUES (1,0x";
    QByteArray hex(4'400'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < hex.size(); ++i)
        hex[i] = "0123456789ABCDEF"[(i * 2654435761u >> 7) & 15];
    dump += hex + ");\nINSERT INTO `b` VALUES (2,'farneedle');\n";
    const QByteArray dumpPath = dir.write("big.sql", dump);
    ASSERT_EQ(::truncate(dumpPath.constData(), 21 << 20), 0);

    for (const QByteArray &path : { dir.write("line.txt", insert + "\n"), dumpPath }) {
        SCOPED_TRACE(path.toStdString());
        const bool isDump = path == dumpPath;
        LoopProbe probe;
        SkimmetView view({ itemFor(path) }, 0, {}, 0);
        view.resize(1100, 700);
        view.show();
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(waitUntil(
            [&] { return !view.loading() && view.textView() && view.textView()->complete(); }, 120000));
        // The window kept answering: no turn of its event loop took work that grows with the
        // line (laying a line out whole takes seconds here, and minutes for the dump); the bound
        // is loose for a busy machine, the pieces below are what keeps it.
        EXPECT_LT(probe.longest(), 3000);
        QPlainTextEdit *edit = view.textView()->textView();
        int longestBlock = 0;
        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
            longestBlock = std::max(longestBlock, b.length());
        // A piece of a long line is a few thousand characters.
        EXPECT_LE(longestBlock, 16384 + 33);
        // A tabular file of any size offers the table beside the text.
        if (isDump) {
            EXPECT_EQ(view.availableModes(), (QList<M> { M::table, M::text, M::hex }));
            EXPECT_EQ(view.mode(), M::text);
            const auto segments = view.modeSwitch()->findChildren<QAbstractButton *>();
            ASSERT_EQ(segments.size(), 3);
            EXPECT_EQ(segments.at(0)->text(), "Table  Ctrl+1");
            EXPECT_TRUE(showsLabel(view, "Showing first 4 MB of " + Fmt::bytes(21 << 20)));
        }
        // Keys reach the text: the end of the line is one key away.
        ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] {
            return edit->textCursor().atEnd() && edit->viewport()->rect().contains(edit->cursorRect().center());
        }));
        EXPECT_GT(edit->verticalScrollBar()->value(), 0);

        if (!isDump) {
            // The hit at the end of the line is found and marked whole.
            view.setQuery("NEEDLE");
            ASSERT_TRUE(waitUntil([&] { return view.matchInfo().total == 1; }));
            ASSERT_EQ(view.textView()->matches().size(), 1);
            const TextRange hit = view.textView()->matches().first();
            EXPECT_EQ(view.text().mid(hit.location, hit.length), "needle");
            EXPECT_EQ(view.textView()->currentMark(), hit);
            EXPECT_TRUE(showsLabel(view, "1/1"));
        } else {
            // A hit past the window: the report says where the window ends.
            view.setQuery("farneedle");
            ASSERT_TRUE(waitUntil([&] { return showsLabel(view, "no matches in first 4 MB"); }));
            view.setQuery("0x");
            ASSERT_TRUE(waitUntil([&] { return showsLabel(view, "1/1 in first 4 MB"); }));
        }
        EXPECT_LT(probe.longest(), 3000);
    }
}
