/*
 * Sends key presses to a PDF view and reads its vertical scroll bar after them. A three-page PDF
 * goes into a temporary directory, and the fixture opens it and waits for the loaded signal, so
 * that the tests can use the page count and scroll range straight away. Each key check starts
 * where the one before it left the view, so their order matters. A broken file covers the view
 * without a document.
 */
#include "TestSupport.h"

#include "platform/Paths.h"
#include "ui/viewer/KeyPdfView.h"

#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QByteArray threePages(const TempDir &dir)
{
    const QByteArray path = dir.file("three.pdf");
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    for (int page = 1; page <= 3; ++page) {
        // The writer starts with a page already open; a call for page 1 too would make four.
        if (page > 1)
            writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Page %1").arg(page));
    }
    painter.end();
    return path;
}

struct PdfFixture
{
    explicit PdfFixture(const QByteArray &path)
    {
        view.resize(500, 400);
        view.show();
        // The spy has to exist before open(), or a signal sent from within that call would be
        // lost.
        QSignalSpy loaded(&view, &KeyPdfView::documentLoaded);
        view.open(platform::localURL(path));
        // A quick open may report before the wait begins.
        EXPECT_TRUE(!loaded.isEmpty() || loaded.wait(10000));
    }
    int value() const { return view.verticalScrollBar()->value(); }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&view, Qt::Key(key), mods); }
    KeyPdfView view;
};

} // namespace

TEST(KeyPdfView, KeysMoveThroughTheDocument)
{
    TempDir dir;
    const QByteArray path = threePages(dir);
    // The second pass adds the modifier Qt sets for the numeric keypad; a new fixture starts it at
    // 0 again.
    for (Qt::KeyboardModifiers pad : { Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::KeypadModifier) }) {
        PdfFixture f(path);
        ASSERT_EQ(f.view.pageCount(), 3);
        const int page = f.view.viewport()->height() - 40;
        const int max = f.view.verticalScrollBar()->maximum();
        // The paging below gets down to 2 * page, so this range keeps the bottom from cutting a
        // step short.
        ASSERT_GT(max, 3 * page);

        // At the top, up keys stay there.
        f.press(Qt::Key_Up, pad);
        f.press(Qt::Key_PageUp, pad);
        EXPECT_EQ(f.value(), 0);
        f.press(Qt::Key_Down, pad);
        EXPECT_EQ(f.value(), 50);
        f.press(Qt::Key_Up, pad);
        EXPECT_EQ(f.value(), 0);
        f.press(Qt::Key_PageDown, pad);
        EXPECT_EQ(f.value(), page);
        f.press(Qt::Key_Space);
        EXPECT_EQ(f.value(), 2 * page);
        f.press(Qt::Key_Space, Qt::ShiftModifier);
        EXPECT_EQ(f.value(), page);
        f.press(Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier);
        EXPECT_EQ(f.value(), 0);
        // Control+Space is not a paging key here.
        f.press(Qt::Key_Space, Qt::ControlModifier);
        EXPECT_EQ(f.value(), 0);

        f.press(Qt::Key_End, pad);
        EXPECT_EQ(f.value(), max);
        f.press(Qt::Key_Down, pad);
        f.press(Qt::Key_PageDown, pad);
        EXPECT_EQ(f.value(), max);
        f.press(Qt::Key_Home, pad);
        EXPECT_EQ(f.value(), 0);
        // Home with Shift is not ours.
        f.press(Qt::Key_End, Qt::ShiftModifier);
        // Home left the view at 0, so a Shift+End taken as End would show as max.
        EXPECT_NE(f.value(), max);
    }
}

TEST(KeyPdfView, WithoutADocumentHomeIsSwallowed)
{
    TempDir dir;
    const QByteArray path = dir.write("broken.pdf", "%PDF-1.4 not really");
    PdfFixture f(path);
    EXPECT_FALSE(f.view.hasDocument());
    // An event built here can be asked afterwards whether it was accepted, which keyClick does not
    // tell.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &home);
    EXPECT_TRUE(home.isAccepted());
}
