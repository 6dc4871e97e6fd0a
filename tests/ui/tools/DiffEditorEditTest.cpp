// What the diff editor saves after edits: typed characters as typed, and every line the user
// did not touch with its own bytes and end, checked with cmp against the bytes expected.
#include "ui/tools/DiffContainer.h"
#include "ui/tools/DiffEditorController.h"
#include "ui/tools/DiffTextView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace diffedittest {

struct Editor
{
    std::unique_ptr<DiffEditorController> ctl;
    QList<DiffEditorController::Question> asked;

    Editor(const QUrl &l, const QUrl &r) : ctl(std::make_unique<DiffEditorController>(l, r, true, true))
    {
        ctl->ask = [this](DiffEditorController::Question q, const QString &) {
            asked.append(q);
            return int(DiffEditorController::answerYes);
        };
        ctl->showFailure = [](const QString &, const QString &text) { ADD_FAILURE() << qPrintable(text); };
        ctl->beep = [] {};
        ctl->container()->resize(1000, 600);
        EXPECT_TRUE(waitUntil([&] { return !ctl->loading() && !ctl->status().isEmpty(); }, 30000));
    }
    DiffEditorController *operator->() { return ctl.get(); }
    // Waits for the comparison of the last edit to be shown.
    bool settled() { return waitUntil([&] { return ctl->appliedGen() == ctl->editGen(); }, 30000); }
};

// The pane line of real line `line` (from 0) of a pane: fillers are not lines; -1 for none.
int lineBlock(DiffSide &side, int line)
{
    int at = 0;
    for (int i = 0; i < side.tv->lineCount(); ++i) {
        if (side.tv->text(i).isEmpty() && side.tv->lines()[i].filler)
            continue;
        if (at++ == line)
            return i;
    }
    return -1;
}

// Types text into a pane as the keyboard does, one key per character.
void typeKeys(DiffTextView *tv, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(tv, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(tv, &release);
    }
}

void putCaret(DiffSide &side, int line, int column)
{
    const int b = lineBlock(side, line);
    side.tv->setCursorPos({ b, column < 0 ? int(side.tv->text(b).size()) : column });
}

// True when the file holds exactly `expected`, as cmp sees it.
bool sameAsCmp(const TempDir &dir, const QByteArray &name, const QByteArray &expected)
{
    dir.write(name + ".expected", expected);
    return sh(QStringLiteral("cmp -s '%1' '%2'")
                  .arg(QString::fromUtf8(dir.file(name)), QString::fromUtf8(dir.file(name + ".expected"))))
        == 0;
}

// A saved line's characters: UTF-8 where its bytes are valid UTF-8, each other byte as ISO
// Latin-1 (a Latin-1 line keeps its bytes; characters typed into it that Latin-1 cannot hold
// are written as UTF-8).
QString mixedText(QByteArrayView bytes)
{
    QString out;
    for (qsizetype i = 0; i < bytes.size();) {
        const quint8 lead = quint8(bytes[i]);
        const qsizetype n = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 1;
        if (n > 1 && i + n <= bytes.size() && bytes.sliced(i, n).isValidUtf8()) {
            out += QString::fromUtf8(bytes.sliced(i, n));
            i += n;
        } else {
            out += QChar(lead);
            ++i;
        }
    }
    return out;
}

} // namespace diffedittest


// A line that reads as the same characters as another, from other bytes or with another end,
// is still its own line: an edit next to it changes nothing of it.
TEST(DiffEditorEdits, EditsLeaveLinesOfTheSameTextWithTheirOwnBytesAndEnds)
{
    struct Case
    {
        QByteArray file;
        QByteArray other;
        int line; // from 0
        QString typed;
        QByteArray saved;
        QByteArray savedTwice; // the same key once more at the end of the line
    };
    const QString e = QString::fromUtf8("\u00e9");
    const QList<Case> cases {
        // é in Latin-1, then é in UTF-8.
        { "\xe9\n\xc3\xa9\n", "\xe9\n\xc3\xa9\n", 0, e, "\xe9\xe9\n\xc3\xa9\n", "\xe9\xe9\xe9\n\xc3\xa9\n" },
        { "\xc3\xa9\n\xe9\n", "zz\n", 0, e, "\xc3\xa9\xc3\xa9\n\xe9\n", "\xc3\xa9\xc3\xa9\xc3\xa9\n\xe9\n" },
        { "\xe9\n\xc3\xa9\n", "q\n", 1, "x", "\xe9\n\xc3\xa9x\n", "\xe9\n\xc3\xa9xx\n" },
        { "a\na\r\n", "a\na\r\n", 0, "b", "ab\na\r\n", "abb\na\r\n" },
        { "a\r\na\n", "a\r\na\n", 0, "b", "ab\r\na\n", "abb\r\na\n" },
        { "a\r\na\n", "zz\n", 1, "b", "a\r\nab\n", "a\r\nabb\n" },
        { "a\na\r\na\na\r\n", "a\n", 2, "b", "a\na\r\nab\na\r\n", "a\na\r\nabb\na\r\n" },
    };
    TempDir dir;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        const QByteArray name = "f" + QByteArray::number(i);
        dir.write(name, c.file);
        dir.write(name + ".other", c.other);
        diffedittest::Editor ed(dir.url(name), dir.url(name + ".other"));
        diffedittest::putCaret(ed->left(), c.line, -1);
        diffedittest::typeKeys(ed->left().tv, c.typed);
        EXPECT_TRUE(ed->save(ed->left()));
        EXPECT_TRUE(diffedittest::sameAsCmp(dir, name, c.saved)) << readFile(dir.file(name)).toHex(' ').toStdString();
        // Again once the comparison has put its fillers in.
        ASSERT_TRUE(ed.settled());
        diffedittest::putCaret(ed->left(), c.line, -1);
        diffedittest::typeKeys(ed->left().tv, c.typed);
        ASSERT_TRUE(ed.settled());
        EXPECT_TRUE(ed->save(ed->left()));
        EXPECT_TRUE(diffedittest::sameAsCmp(dir, name, c.savedTwice)) << readFile(dir.file(name)).toHex(' ').toStdString();
        EXPECT_TRUE(ed.asked.isEmpty());
    }
}

// A deleted line brought back by undo is the line it was: its bytes and end come back too.
TEST(DiffEditorEdits, ALineBroughtBackByUndoIsWrittenAsItWas)
{
    TempDir dir;
    const QByteArray file = "a\r\nb\n\xe9\nc\n\xc3\xa9\n";
    dir.write("f", file);
    dir.write("o", "b\n");
    diffedittest::Editor e(dir.url("f"), dir.url("o"));
    for (int line : { 0, 2, 4 }) {
        SCOPED_TRACE(line);
        const int b = diffedittest::lineBlock(e->left(), line);
        e->left().tv->setCursorPos({ b + 1, 0 }, PanePos { b, 0 });
        e->left().tv->removeSelectedText();
        e->left().tv->undo();
        EXPECT_TRUE(e->save(e->left()));
        EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", file)) << readFile(dir.file("f")).toHex(' ').toStdString();
    }
}

// Every character from U+F8F0 to U+F8FF (the panes' own stand-ins among them), typed or pasted,
// is saved as itself, and the comparison settles on it.
TEST(DiffEditorEdits, TypedAndPastedStandInCharactersAreSavedAsTyped)
{
    TempDir dir;
    QString all;
    for (char16_t c = u'\uF8F0'; c <= u'\uF8FF'; ++c)
        all += QChar(c);
    for (char16_t c = u'\uF8F0'; c <= u'\uF8FF'; ++c) {
        SCOPED_TRACE(int(c));
        dir.write("f", "ab\n");
        dir.write("o", "ab\n");
        diffedittest::Editor e(dir.url("f"), dir.url("o"));
        diffedittest::putCaret(e->left(), 0, 1);
        diffedittest::typeKeys(e->left().tv, QString(QChar(c)));
        EXPECT_TRUE(e->save(e->left()));
        const QByteArray expected = "a" + QString(QChar(c)).toUtf8() + "b\n";
        EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", expected)) << readFile(dir.file("f")).toHex(' ').toStdString();
        ASSERT_TRUE(e.settled());
        EXPECT_EQ(e->realLines(e->left()), QStringList { u'a' + QString(QChar(c)) + u'b' });
        // A second comparison finds the pane as the first left it: nothing more to undo.
        const int steps = e->left().tv->undoSteps();
        await(e->refresh(false));
        EXPECT_EQ(e->left().tv->undoSteps(), steps);
        EXPECT_TRUE(e->save(e->left()));
        EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", expected));
    }

    dir.write("f", "ab\n");
    dir.write("o", "ab\n");
    diffedittest::Editor e(dir.url("f"), dir.url("o"));
    diffedittest::putCaret(e->left(), 0, 1);
    const QString pasted = all + QString::fromUtf16(u"\u2028\u00a0\r") + all;
    QApplication::clipboard()->setText(pasted);
    e->left().tv->paste();
    diffedittest::typeKeys(e->left().tv, all);
    ASSERT_TRUE(e.settled());
    EXPECT_TRUE(e->save(e->left()));
    const QByteArray expected = "a" + (pasted + all).toUtf8() + "b\n";
    EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", expected)) << readFile(dir.file("f")).toHex(' ').toStdString();
}

// Seeded random edits over files that mix encodings and line ends: after every save, each line
// never touched is written with its own bytes and end, and the edited ones hold what was typed.
TEST(DiffEditorEdits, RandomEditsKeepEveryUntouchedLineByteForByte)
{
    struct Line
    {
        QByteArray bytes; // as read, without the end
        QByteArray end; // "\n", "\r\n" or "" (the last line without one)
        QString text;
        bool touched = false;
    };
    const QList<std::pair<QByteArray, QString>> pool {
        { "plain", QStringLiteral("plain") },
        { "caf\xe9", QString::fromUtf8("caf\u00e9") },
        { "caf\xc3\xa9", QString::fromUtf8("caf\u00e9") },
        { "\xe9", QString::fromUtf8("\u00e9") },
        { "\xc3\xa9", QString::fromUtf8("\u00e9") },
        { "", QString() },
        { "x\ry", QStringLiteral("x\ry") },
        { "nb\xc2\xa0sp", QString::fromUtf8("nb\u00a0sp") },
        { "\xef\xa3\xb0icon", QString::fromUtf8("\uF8F0icon") },
        { "dup", QStringLiteral("dup") },
    };
    const QStringList typedPool { "x", QString::fromUtf8("\u00e9"), QString::fromUtf8("\u20ac"), " ", QString::fromUtf8("\u00fc") };
    TempDir dir;
    for (quint32 seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        QRandomGenerator rng(seed);
        QList<Line> model;
        const int count = 8 + int(rng.bounded(20));
        for (int i = 0; i < count; ++i) {
            const auto &[bytes, text] = pool[rng.bounded(int(pool.size()))];
            model.append({ bytes, rng.bounded(2) ? QByteArray("\r\n") : QByteArray("\n"), text });
        }
        if (rng.bounded(3) == 0)
            model.append({ "last", {}, QStringLiteral("last") }); // no line end
        QByteArray file, other;
        for (const Line &l : model) {
            file += l.bytes + l.end;
            if (rng.bounded(4) != 0)
                other += l.bytes + l.end;
            if (rng.bounded(5) == 0)
                other += "only right\n";
        }
        dir.write("f", file);
        dir.write("o", other);
        diffedittest::Editor e(dir.url("f"), dir.url("o"));
        ASSERT_TRUE(e->message().isEmpty());
        DiffSide &side = e->left();

        const auto check = [&] {
            {
                QStringList texts;
                for (const Line &l : model)
                    texts.append(l.text);
                ASSERT_EQ(e->realLines(side), texts);
            }
            ASSERT_TRUE(e->save(side));
            const QByteArray saved = readFile(dir.file("f"));
            QList<QByteArray> pieces = saved.split('\n');
            const bool endsWithNL = saved.endsWith('\n') || saved.isEmpty();
            if (endsWithNL)
                pieces.removeLast();
            // A file that did not end with a line end is saved without one after its last line:
            // an empty last line is then no line at all.
            const qsizetype lines = pieces.size() + 1 == model.size() && model.last().text.isEmpty() ? pieces.size() : model.size();
            ASSERT_EQ(pieces.size(), lines) << saved.toHex(' ').toStdString();
            QByteArray expected;
            for (qsizetype i = 0; i < lines; ++i) {
                Line &l = model[i];
                const bool last = i + 1 == lines;
                QByteArray piece = pieces[i];
                QByteArray end = last && !endsWithNL ? QByteArray() : QByteArray("\n");
                if (!end.isEmpty() && piece.endsWith('\r')) {
                    piece.chop(1);
                    end = "\r\n";
                }
                if (!l.touched) {
                    EXPECT_EQ(piece, l.bytes) << i;
                    if (!l.end.isEmpty() && !end.isEmpty()) {
                        EXPECT_EQ(end, l.end) << i;
                    }
                    expected += l.bytes + end;
                } else {
                    EXPECT_EQ(diffedittest::mixedText(piece), l.text) << i;
                    expected += piece + end;
                }
                // What is on disk now is what the next save starts from.
                l = { piece, end, l.text, false };
            }
            EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", expected));
        };

        for (int step = 0; step < 30; ++step) {
            if (model.isEmpty())
                break;
            const int j = int(rng.bounded(int(model.size())));
            const int b = diffedittest::lineBlock(side, j);
            ASSERT_GE(b, 0);
            ASSERT_EQ(side.tv->text(b), model[j].text) << step;
            Line &l = model[j];
            const int len = int(l.text.size());
            DiffTextView *tv = side.tv;
            switch (rng.bounded(7)) {
            case 0: { // type
                const int col = int(rng.bounded(len + 1));
                const QString t = typedPool[rng.bounded(int(typedPool.size()))];
                tv->setCursorPos({ b, col });
                diffedittest::typeKeys(side.tv, t);
                l.text.insert(col, t);
                l.touched = true;
                break;
            }
            case 1: { // delete one character, never leaving a carriage return last
                if (len == 0)
                    break;
                const int col = int(rng.bounded(len));
                QString after = l.text;
                after.remove(col, 1);
                if (after.endsWith(u'\r'))
                    break;
                tv->setCursorPos({ b, col + 1 }, PanePos { b, col });
                tv->removeSelectedText();
                l.text = after;
                l.touched = true;
                break;
            }
            case 2: { // split the line
                const int col = int(rng.bounded(len + 1));
                if (col > 0 && l.text[col - 1] == u'\r')
                    break;
                tv->setCursorPos({ b, col });
                tv->insertText(QStringLiteral("\n"));
                Line second { {}, l.end, l.text.mid(col), true };
                l.text.truncate(col);
                l.touched = true;
                model.insert(j + 1, second);
                break;
            }
            case 3: { // join with the next line, when it lies right below
                if (j + 1 >= model.size() || diffedittest::lineBlock(side, j + 1) != b + 1)
                    break;
                tv->setCursorPos({ b + 1, 0 }, PanePos { b, len });
                tv->removeSelectedText();
                l.text += model[j + 1].text;
                l.end = model[j + 1].end;
                l.touched = true;
                model.removeAt(j + 1);
                break;
            }
            case 4: { // delete the whole line
                if (b + 1 >= tv->lineCount() || (j + 1 == model.size() && model[j].end.isEmpty()))
                    break;
                tv->setCursorPos({ b + 1, 0 }, PanePos { b, 0 });
                tv->removeSelectedText();
                model.removeAt(j);
                break;
            }
            case 5: { // a new line above
                tv->setCursorPos({ b, 0 });
                tv->insertText(QStringLiteral("new\n"));
                model.insert(j, { {}, "\n", QStringLiteral("new"), true });
                break;
            }
            case 6: // the comparison catches up, and sometimes the file is saved
                e->scheduleRefresh(0);
                ASSERT_TRUE(e.settled());
                if (rng.bounded(2))
                    check();
                break;
            }
            if (HasFatalFailure())
                return;
        }
        QStringList texts;
        for (const Line &l : model)
            texts.append(l.text);
        ASSERT_EQ(e->realLines(side), texts);
        check();
        ASSERT_TRUE(e.settled());
        check();
    }
}

// The pane's editing keys and mouse, key events from the first key to the saved file: moving,
// typing, deleting, splitting lines, selecting, copying and pasting, a tab, undo and redo, with
// a comparison coming in between.
TEST(DiffEditorEdits, EditingKeysAndMouseReachTheFile)
{
    TempDir dir;
    dir.write("f", "one\ntwo\nthree\n");
    dir.write("o", "one\n");
    diffedittest::Editor e(dir.url("f"), dir.url("o"));
    e->container()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e->container()));
    DiffTextView *tv = e->left().tv;
    ASSERT_GT(tv->viewport()->width(), 300);
    tv->setCursorPos({ 0, 0 });
    QTest::keyClick(tv, Qt::Key_End);
    QTest::keyClicks(tv, "!");
    QTest::keyClick(tv, Qt::Key_Down);
    QTest::keyClick(tv, Qt::Key_Backspace);
    QTest::keyClick(tv, Qt::Key_Return);
    QTest::keyClicks(tv, "X");
    EXPECT_EQ(e->realLines(e->left()), (QStringList { "one!", "tw", "X", "three" }));
    ASSERT_TRUE(e.settled());
    QTest::keySequence(tv, QKeySequence(QKeySequence::MoveToStartOfDocument));
    QTest::keyClick(tv, Qt::Key_Delete);
    QTest::keyClick(tv, Qt::Key_End, Qt::ShiftModifier);
    QTest::keySequence(tv, QKeySequence(QKeySequence::Copy));
    QTest::keyClick(tv, Qt::Key_End);
    QTest::keySequence(tv, QKeySequence(QKeySequence::Paste));
    QTest::keyClick(tv, Qt::Key_Tab);
    EXPECT_EQ(tv->text(0), "ne!ne!\t");
    QTest::keySequence(tv, QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(tv->text(0), "ne!ne!");
    QTest::keySequence(tv, QKeySequence(QKeySequence::Redo));
    EXPECT_EQ(tv->text(0), "ne!ne!\t");
    // A click past the end of the last line puts the caret at its end.
    const int last = diffedittest::lineBlock(e->left(), 3);
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, QPoint(tv->viewport()->width() - 5, int(tv->rowRect(last).center().y())));
    QTest::keyClicks(tv, "?");
    ASSERT_TRUE(e.settled());
    EXPECT_TRUE(e->save(e->left()));
    EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", "ne!ne!\t\ntw\nX\nthree?\n")) << readFile(dir.file("f")).toStdString();
}

// One undo takes back the user's edit together with the fillers its comparison moved, and redo
// makes both again: the user never has to undo the editor's own rewrites one by one.
TEST(DiffEditorEdits, OneUndoTakesBackTheEditAndTheFillersItsComparisonMoved)
{
    TempDir dir;
    dir.write("f", "a\n");
    dir.write("o", "a\nb\n");
    diffedittest::Editor e(dir.url("f"), dir.url("o"));
    DiffTextView *tv = e->left().tv;
    ASSERT_TRUE(tv->lines()[1].filler);
    tv->setCursorPos({ 0, 1 });
    QTest::keyClick(tv, Qt::Key_Return);
    ASSERT_TRUE(e.settled());
    EXPECT_EQ(e->realLines(e->left()), (QStringList { "a", "" }));
    EXPECT_FALSE(tv->lines()[1].filler);
    QTest::keySequence(tv, QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(e->realLines(e->left()), QStringList { "a" });
    EXPECT_EQ(tv->plainText(), "a\n\n");
    EXPECT_TRUE(tv->lines()[1].filler);
    ASSERT_TRUE(e.settled());
    EXPECT_EQ(e->hunkCount(), 1);
    EXPECT_EQ(tv->plainText(), "a\n\n");
    QTest::keySequence(tv, QKeySequence(QKeySequence::Redo));
    EXPECT_EQ(e->realLines(e->left()), (QStringList { "a", "" }));
    ASSERT_TRUE(e.settled());
    EXPECT_TRUE(e->save(e->left()));
    EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", "a\n\n"));
}

// A line far too long to lay out whole is drawn around what is shown, and the caret, the keys
// and a click still work on the characters where they are.
TEST(DiffEditorEdits, LongLinesAreEditedWhereShown)
{
    QByteArray line;
    for (int i = 0; i < 20000; ++i)
        line += "0123456789";
    TempDir dir;
    dir.write("f", line + "\n");
    dir.write("o", "b\n");
    diffedittest::Editor e(dir.url("f"), dir.url("o"));
    e->container()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e->container()));
    DiffTextView *tv = e->left().tv;
    ASSERT_GT(tv->viewport()->width(), 300);
    tv->setCursorPos({ 0, 0 });
    QTest::keyClick(tv, Qt::Key_End);
    QTest::keyClicks(tv, "!");
    EXPECT_EQ(tv->cursorPos().col, line.size() + 1);
    const int scrolled = tv->horizontalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    // A click on the tenth character shown.
    const qreal cw = QFontMetricsF(tv->font()).horizontalAdvance(u'M');
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, QPoint(4 + int(cw * 10), int(tv->rowRect(0).center().y())));
    const int col = tv->cursorPos().col;
    EXPECT_NEAR(col, scrolled / cw + 10, 1);
    QTest::keyClicks(tv, "?");
    ASSERT_TRUE(e.settled());
    EXPECT_TRUE(e->save(e->left()));
    EXPECT_TRUE(diffedittest::sameAsCmp(dir, "f", line.left(col) + "?" + line.mid(col) + "!\n"));
}
