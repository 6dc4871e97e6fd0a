// The preview panel over pictures, a file of unknown type, a PDF and a text file: which item it
// shows, where it stands on the screen, and what the copy chord puts on the clipboard.

#include "selftest/UITest.h"

#include "ui/preview/PreviewPanel.h"
#include "controller/Kestrom.h"
#include "engine/panes/PaneModel.h"
#include "platform/Paths.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QScreen>
#include <QtEndian>

#include <cmath>

namespace vostrel {

namespace {

// Writes a folder of sample files, opens the preview panel on the first one, walks down the list
// with arrow keys and prints one result line per stop. The helpers build the samples in code: JPEG
// pictures with a hand-made orientation tag and a two-page PDF. Every result goes out through
// print with the tag below, and finish ends the run with 0 after a full pass or 1 when the panel
// or the table is absent. The files must be listed before the cursor is placed, and the cursor
// must be placed before the panel is toggled.
const QString kTag = QStringLiteral("RESULT4");

// An EXIF segment that holds nothing but the orientation tag (big-endian TIFF).
QByteArray exifOrientation(quint16 orientation)
{
    // The length is given because the header holds zero bytes, at which a plain C string would
    // stop. Its last four bytes are the offset of the first directory, 8, so the entries must
    // follow directly.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    const auto be16 = [&tiff](quint16 v) {
        tiff.append(char(v >> 8));
        tiff.append(char(v & 0xff));
    };
    const auto be32 = [&tiff](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            tiff.append(char((v >> shift) & 0xff));
    };
    be16(1); // one entry
    be16(0x0112); // orientation
    be16(3); // SHORT
    be32(1); // one value
    be16(orientation);
    // A SHORT fills only the first two bytes of the value field in big-endian order. Without this
    // padding the next-directory offset would start two bytes too early.
    be16(0); // the value field is four bytes wide
    be32(0); // no further IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // The length field counts itself but not the two marker bytes. Here the TIFF part is 8 + 18 =
    // 26 bytes and the payload 32, so the field holds 34, written as 00 22.
    const quint16 length = quint16(payload.size() + 2);
    segment.append(char(length >> 8));
    segment.append(char(length & 0xff));
    return segment + payload;
}

// The pixels as they are, with the orientation only in the metadata.
void writeJpeg(const QString &path, int width, int height, quint16 orientation)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(48, 176, 199));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // A failed encode, or data that doesn't begin with the JPEG start marker, leaves no file at
    // all, so the picture is simply absent from the listing.
    if (!writer.write(image) || !data.startsWith("\xff\xd8"))
        return;
    // Offset 2 is just behind the start marker, which puts the new segment ahead of all the
    // others. Any other fixed offset could cut an existing segment in two.
    data.insert(2, exifOrientation(orientation));
    UITest::writeFile(path, data);
}

void writePdf(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(595, 842), QPageSize::Point), QPageLayout::Portrait, QMarginsF()));
    // At 72 dots per inch one painter unit is one point, so the rectangle below leaves 50 points
    // on each side: 595 - 2 * 50 = 495 and 842 - 2 * 50 = 742. The page margins are zero, so the
    // origin is the corner of the sheet.
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return;
    for (int page = 0; page < 2; ++page) {
        // Beginning the painter already opens the first page; a call before page 0 would put an
        // empty one in front.
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRectF(50, 50, 495, 742), QColor(255, 149, 0));
    }
    painter.end();
}

bool centred(double a, double b)
{
    // The slack absorbs half pixels from odd sizes: a frame at x 560 with width 801 has its centre
    // at 960.5, which still matches 960. A difference of exactly 2 fails.
    return std::abs(a - b) < 2.0;
}

} // namespace

QCoro::Task<void> UITest::runQL()
{
    const QString root = QDir::tempPath() + QStringLiteral("/vsr-ui4");
    freshFixture(root, kTag);
    writeJpeg(root + QStringLiteral("/a-big.jpg"), 6000, 4000, 1);
    writeJpeg(root + QStringLiteral("/b-small.jpg"), 600, 400, 1);
    writeJpeg(root + QStringLiteral("/c-phone.jpg"), 4000, 3000, 6);
    writeJpeg(root + QStringLiteral("/d-big.jpg"), 5000, 3000, 1);
    // The bytes run from 0 to 250 and start over, so the content includes zero bytes and has no
    // readable header.
    QByteArray unknown(5000, '\0');
    for (int i = 0; i < unknown.size(); ++i)
        unknown[i] = char(i % 251);
    writeFile(root + QStringLiteral("/e-unknown.xyz"), unknown);
    writePdf(root + QStringLiteral("/f-doc.pdf"));
    writeFile(root + QStringLiteral("/g-notes.txt"), QByteArray("some text line\n").repeated(40));

    Kestrom &cmd = Kestrom::shared();
    PaneModel &left = cmd.left();
    left.navigate(platform::localURL(root), std::nullopt, true, std::nullopt);
    co_await pause(1.0);
    co_await waitListed(left, root, 20);

    cmd.setActive(PaneSide::left);
    makeKey(qobject_cast<QWidget *>(cmd.mainWindow()));
    QStringList names;
    for (const FileItem &item : left.items())
        names.append(item.fileName());
    print(kTag + QStringLiteral(" items=") + listText(names));

    // The names were gathered from the pane's items in order, so an index here is also a row. If
    // the picture is not listed the cursor falls back to row 1.
    const qsizetype first = names.indexOf(QStringLiteral("a-big.jpg"));
    left.setCursor(first >= 0 ? int(first) : 1);
    cmd.toggleQuickLook();

    // Without the panel or the table there is nothing to measure: the run ends rather than
    // leaving the program running for a harness to wait on.
    QPointer<PreviewPanel> panel = PreviewPanel::sharedIfExists();
    if (!panel || !panel->controller()) {
        print(kTag + QStringLiteral(" no preview panel"));
        finish(1);
    }
    if (!qobject_cast<QWidget *>(cmd.table(PaneSide::left))) {
        print(kTag + QStringLiteral(" no table"));
        finish(1);
    }
    QWidget *main = qobject_cast<QWidget *>(cmd.mainWindow());
    QScreen *screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    // The available geometry leaves out areas such as a task bar or dock, so centring is measured
    // against the usable part of the screen. With no screen the rectangle is empty and the run
    // still goes on.
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    print(kTag + QStringLiteral(" screen visible=") + rectText(visible));

    // Seven stops with six Down presses between them, one stop for each file written above; the
    // last round only reports.
    for (int i = 0; i < 7; ++i) {
        co_await pause(1.2);
        // The guarded pointer turns null if the panel is destroyed while the coroutine is
        // suspended, so it is tested again after each pause.
        if (!panel) {
            print(kTag + QStringLiteral(" no preview panel"));
            finish(1);
        }
        PreviewPanelController *controller = panel->controller();
        const std::shared_ptr<PreviewItem> item
            = controller ? controller->previewItemAt(panel, panel->currentPreviewItemIndex()) : nullptr;
        const QUrl url = item ? item->previewURL() : QUrl();
        const QString name = url.isEmpty() ? QStringLiteral("nil") : url.fileName();
        const QRect frame = panel->frameGeometry();
        // Centres are computed with x + width / 2.0 because QRect::center() works in whole pixels:
        // for a width of 800 it gives x + 399, not x + 400.
        print(kTag + u' ' + name + QStringLiteral(" frame=") + rectText(frame) + QStringLiteral(" centredX=")
            + boolText(centred(frame.x() + frame.width() / 2.0, visible.x() + visible.width() / 2.0))
            + QStringLiteral(" centredY=")
            + boolText(centred(frame.y() + frame.height() / 2.0, visible.y() + visible.height() / 2.0)));
        if (i < 6 && controller) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            // The event lives on the stack and goes straight to the controller, past the event
            // queue. Posting it instead would hand ownership to Qt.
            controller->handle(panel, &down);
        }
    }

    QClipboard *clipboard = QGuiApplication::clipboard();
    // Emptying the clipboard first means that whatever is read below arrived after the key press.
    // On macOS Qt maps ControlModifier to the Command key, hence the label in the output.
    clipboard->clear();
    realKey(Qt::Key_C, QStringLiteral("c"), Qt::ControlModifier, panel);
    co_await pause(0.5);

    const QMimeData *data = clipboard->mimeData();
    const QStringList types = data ? data->formats() : QStringList();
    const QImage image = clipboard->image();
    print(kTag + QStringLiteral(" cmdC: types=") + listText(types) + QStringLiteral(" image=")
        + sizeText(image.isNull() ? QSize(0, 0) : image.size()));
    if (panel)
        panel->close();
    finish(0);
}

} // namespace vostrel
