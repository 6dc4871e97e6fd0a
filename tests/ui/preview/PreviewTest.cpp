/*
 * Tests the path from a file to its preview: PreviewShape probes the file and frames the panel,
 * loadPreview and PreviewWidget turn its content into an image, text, document or card, and the
 * panel and quick view choose which item to show. Sample files are assembled byte by byte, so
 * their sizes and turns are known exactly. FakeSource plays the pane with its cursor and marks,
 * and FakeFetcher holds remote fetches open until a test releases them, which makes the order of
 * arrivals certain. Work that might block on a FIFO or device runs on a thread with a time limit.
 * As loading is asynchronous, tests wait for a condition that the previous item cannot already
 * satisfy.
 */
#include "ui/preview/PreviewController.h"
#include "ui/preview/PreviewLoader.h"
#include "ui/preview/PreviewPanel.h"
#include "ui/preview/PreviewShape.h"
#include "ui/preview/PreviewWidget.h"
#include "ui/preview/QuickViewPane.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"

#include "Fuzz.h"
#include "TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

// --- fixtures ---

QByteArray png(int w, int h, int dotsPerMeter = 0)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Zero leaves the image's default resolution alone.
    if (dotsPerMeter) {
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QByteArray be16(int v)
{
    QByteArray b(2, 0);
    qToBigEndian<quint16>(quint16(v), b.data());
    return b;
}

QByteArray be32(qint64 v)
{
    QByteArray b(4, 0);
    qToBigEndian<quint32>(quint32(v), b.data());
    return b;
}

// A JPEG whose EXIF orientation says the picture is to be turned by a quarter.
QByteArray jpegTurned(int w, int h, int orientation)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // A big-endian TIFF block whose directory starts at byte 8 and has one entry: tag 0x0112,
    // orientation, as one 16-bit value. The value sits in the first half of a four-byte field,
    // hence the be16(0) after it; the last be32(0) says that no directory follows.
    const QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08", 8) + be16(1) + be16(0x0112) + be16(3) + be32(1)
        + be16(orientation) + be16(0) + be32(0);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    // The EXIF segment goes right behind the two-byte start marker. Its length counts the length
    // field too: 6 + 26 bytes of EXIF give 34.
    return jpeg.left(2) + QByteArray("\xff\xe1", 2) + be16(exif.size() + 2) + exif + jpeg.mid(2);
}

QByteArray pdf(int pages, int w, int h, int rotate = 0)
{
    // Objects are numbered by their place in this list: 1 the catalog, 2 the page tree, then the
    // pages, then one empty content stream shared by them. With two pages these are 3 and 4, and
    // the stream is 5.
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    const QByteArray contents = QByteArray::number(3 + pages);
    for (int i = 0; i < pages; ++i)
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(w) + " " + QByteArray::number(h)
                + "] /Rotate " + QByteArray::number(rotate) + " /Contents " + contents + " 0 R >>";
    objects << "<< /Length 0 >>\nstream\n\nendstream";
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, since the cross-reference table needs the byte
        // where each object begins.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Each entry has to be exactly 20 bytes, which is why offsets are padded to ten digits and a
    // blank stands before the newline. The count is one more than the objects because of the free
    // entry 0.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// The length in front of an MP4 box counts its own eight-byte heading: a payload of 3 bytes gives
// 11.
QByteArray box(const char *type, const QByteArray &payload)
{
    return be32(8 + payload.size()) + QByteArray(type, 4) + payload;
}

// An MP4 with a sound track first and then a video track of w × h turned by a quarter.
QByteArray mp4Turned(int w, int h)
{
    auto track = [](const char *handler, int w, int h, bool turned) {
        // 1.0 in 16.16 fixed point. The unturned matrix is the identity; the turned one swaps the
        // axes and negates one, a quarter turn. The last matrix entry has two whole bits instead,
        // so there 1.0 is 0x40000000.
        const qint64 one = 0x10000;
        QByteArray matrix = turned ? be32(0) + be32(one) + be32(0) + be32(-one) + be32(0) + be32(0)
                                   : be32(one) + be32(0) + be32(0) + be32(0) + be32(one) + be32(0);
        matrix += be32(0) + be32(0) + be32(0x40000000);
        // Width and height are 16.16 fixed point too, hence the shift by 16.
        const QByteArray tkhd = be32(7) + be32(0) + be32(0) + be32(1) + be32(0) + be32(0) + QByteArray(8, 0)
            + QByteArray(8, 0) + matrix + be32(qint64(w) << 16) + be32(qint64(h) << 16);
        const QByteArray hdlr = be32(0) + be32(0) + QByteArray(handler, 4) + QByteArray(12, 0) + QByteArray(1, 0);
        // The entry states its own size: 4 + 4 + 6 + 2 + 16 + 2 + 2 + 50 = 86. The sound track
        // gets the same entry, so only the handler tells the two tracks apart.
        const QByteArray entry = be32(86) + "avc1" + QByteArray(6, 0) + be16(1) + QByteArray(16, 0) + be16(w) + be16(h)
            + QByteArray(50, 0);
        const QByteArray stsd = be32(0) + be32(1) + entry;
        return box(
            "trak", box("tkhd", tkhd) + box("mdia", box("hdlr", hdlr) + box("minf", box("stbl", box("stsd", stsd)))));
    };
    // The sound track comes first with a size of 0 × 0, so a probe that took the first track would
    // get no usable size. The media data is just zeros: the size can be read but nothing can be
    // played.
    return box("ftyp", "isom" + be32(0) + "isom") + box("moov", track("soun", 0, 0, false) + track("vide", w, h, true))
        + box("mdat", QByteArray(16, 0));
}

FileItem itemAt(const QByteArray &path)
{
    const auto facts = platform::fileFacts(path);
    // Without a slash lastIndexOf gives -1, and the whole path becomes the name.
    const QString name = QString::fromUtf8(path.mid(path.lastIndexOf('/') + 1));
    return FileItem(platform::localURL(path), name, facts.size, facts.modified,
        facts.kind == platform::FileKind::directory, false, facts.isSymlink, {}, 1);
}

FileItem remoteItem(const QString &name, qint64 size)
{
    return FileItem(
        QUrl("sftp://u@host/data/" + name), name, size, QDateTime::currentDateTime(), false, false, false, {}, 1);
}

FileItem parentEntry(const TempDir &dir)
{
    FileItem up(platform::localURL(dir.path() + "/.."), "..", 0, {}, true, true, false, {}, 1);
    // The id marks the entry as the way up; the panel leaves it out of its files and the quick
    // view stays blank on it.
    up.setId("..");
    return up;
}

// --- fakes of the neighbours ---

struct FakeSource : PreviewSource
{
    QList<FileItem> list;
    std::optional<QString> cursor;
    QSet<QString> marked, downloading;
    // Goes up whenever a mark or a downloading flag is set or cleared.
    int version = 0;
    QStringList toasts;
    QList<QUrl> pasted;
    QWidget *tableWidget = nullptr;

    QList<FileItem> items() const override { return list; }
    std::optional<QString> cursorID() const override { return cursor; }
    void setCursorID(const QString &id) override { cursor = id; }
    std::optional<int> indexOfID(const QString &id) const override
    {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id() == id)
                return i;
        return std::nullopt;
    }
    void toggleMark(const FileItem &item) override
    {
        // remove() returns false when the id was not in the set, so one call both tests and
        // unmarks, and a second toggle undoes the first.
        if (!marked.remove(item.id()))
            marked.insert(item.id());
        ++version;
    }
    int markedCount() const override { return int(marked.size()); }
    void setDownloading(const QString &id, bool on) override
    {
        if (on)
            downloading.insert(id);
        else
            downloading.remove(id);
        ++version;
    }
    void showToast(const QString &text) override { toasts << text; }
    bool writeToPasteboard(const QUrl &file) override
    {
        pasted << file;
        // The answer tells whether the file went over as an image, judged by its ending alone; the
        // panel's toast then reads "Copied image" or "Copied file".
        return file.path().endsWith(".jpg") || file.path().endsWith(".png");
    }
    QWidget *table() const override { return tableWidget; }
};

// A remote cache whose fetches end when the test says so.
class FakeFetcher : public QObject, public RemoteFetcher
{
    Q_OBJECT
public:
    explicit FakeFetcher(const TempDir &dir)
        : m_dir(dir)
    {
        // The installed fetcher is global, so only one can be in use at a time, and the destructor
        // has to take it out again. The folder is kept by reference and must outlive this object.
        RemoteFetcher::install(this);
    }
    ~FakeFetcher() override
    {
        // Fetches still waiting end now, as failures, so that no coroutine is left hanging.
        waitUntil([this] {
            // Repeated on each try, as a coroutine that wakes may start a further fetch, which
            // then has to be ended too.
            m_released.unite(m_waiting);
            Q_EMIT released();
            return m_waiting.isEmpty();
        });
        RemoteFetcher::install(nullptr);
    }

    bool isReady(const FileItem &item) const override
    {
        // A copy counts only while the item still has the size it had when fetched; a changed size
        // makes the copy stale and calls for a new fetch.
        return m_readySize.contains(item.id()) && m_readySize[item.id()] == item.size();
    }
    QUrl localURL(const FileItem &item) const override { return m_dir.url(item.fileName().toUtf8()); }
    // The item is taken by value because the coroutine stays suspended after the caller's own item
    // may be gone.
    QCoro::Task<void> ensure(FileItem item, bool, bool urgent) override
    {
        // A "!" marks an urgent fetch, so tests can tell the file being waited for from one read
        // ahead.
        calls << (item.fileName() + (urgent ? "!" : ""));
        m_waiting.insert(item.id());
        // The signal wakes all the waiting fetches, so each looks for its own id and goes back to
        // waiting if another was meant.
        while (!m_released.contains(item.id()))
            co_await qCoro(this, &FakeFetcher::released);
        // The release is used up here; otherwise a later fetch of the same item would end at once.
        m_released.remove(item.id());
        m_waiting.remove(item.id());
    }

    // Ends the fetch of an item: its copy arrives with the given content, or it fails.
    void release(const FileItem &item, const QByteArray &content, bool arrives = true)
    {
        if (arrives) {
            m_dir.write(item.fileName().toUtf8(), content);
            // Records the size the item claims, not the length of the content, so a test can
            // deliver three bytes for an item of 99,999,999.
            m_readySize[item.id()] = item.size();
        }
        // The id has to be in the set before the signal, because a woken coroutine checks the set
        // first.
        m_released.insert(item.id());
        Q_EMIT released();
    }

    QStringList calls;

Q_SIGNALS:
    void released();

private:
    const TempDir &m_dir;
    QHash<QString, qint64> m_readySize;
    QSet<QString> m_released, m_waiting;
};

// Runs the work on a thread of its own, so that a blocked open or read shows as a false result
// after the timeout instead of stopping the whole test run.
bool finishes(const std::function<void()> &work, int timeoutMs = 10000)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool ok = waitUntil([&] { return done.load(); }, timeoutMs);
    if (ok)
        worker.join();
    else
        worker.detach(); // the test fails; leaving it stuck is all that can be done
    return ok;
}

} // namespace

// --- sizing ---

TEST(PreviewSizing, FramesFollowTheTableOfShapes)
{
    // Frames are centred in this area and rounded. The 100 × 100 image gets the smallest panel,
    // 460 × 360: x is (1440 - 460) / 2 = 490, and y is 25 + (875 - 360) / 2 = 282.5, so 283.
    const QRectF screen(0, 25, 1440, 875);
    using S = PreviewShape;
    struct Case
    {
        const char *what;
        PreviewShape shape;
        QRect frame;
    } cases[] = {
        { "image 4000x3000", S { S::pixels { QSizeF(4000, 3000) } }, QRect(197, 35, 1047, 855) },
        { "image 1920x1080", S { S::pixels { QSizeF(1920, 1080) } }, QRect(22, 35, 1396, 855) },
        { "image 100x100", S { S::pixels { QSizeF(100, 100) } }, QRect(490, 283, 460, 360) },
        { "pdf of two pages", S { S::page { QSizeF(612, 792), 2 } }, QRect(344, 51, 752, 824) },
        { "pdf of one page", S { S::page { QSizeF(612, 792), 1 } }, QRect(429, 51, 582, 824) },
        { "document", S { S::document {} }, QRect(270, 67, 900, 792) },
        { "icon", S { S::icon {} }, QRect(400, 253, 640, 420) },
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.shape.frame(screen), c.frame) << c.what;

    // A document grows with the screen: 900 × 792 on the first one, 1408 × 1289 here.
    EXPECT_EQ(S { S::document {} }.frame(QRectF(0, 0, 2560, 1415))->size(), QSize(1408, 1289));
    // Without a size the panel keeps its frame.
    EXPECT_FALSE((S { S::pixels { QSizeF(0, 100) } }.frame(screen)));
    EXPECT_FALSE((S { S::page { QSizeF(612, 0), 3 } }.frame(screen)));
}

TEST(PreviewSizing, DamagedSizesGiveAFrameTheScreenHolds)
{
    const QRectF screen(0, 25, 1440, 875);
    const QRect iconFrame(400, 253, 640, 420);
    using S = PreviewShape;
    // Dividing by 1e-320 overflows a double to infinity, and so does dividing several hundred by
    // 1e-306, so a scale worked out from such a page has to be limited before it becomes a frame.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // A page of almost no size is drawn as large as the screen allows, never infinitely large.
    for (const QSizeF &size : { QSizeF(1e-320, 1e-320), QSizeF(1e-306, 1e-306), QSizeF(1e-320, 792),
             QSizeF(612, 1e-320), QSizeF(1e300, 1e-300) }) {
        for (int pages : { 1, 5 }) {
            const auto frame = S { S::page { size, pages } }.frame(screen);
            ASSERT_TRUE(frame) << size.width() << "x" << size.height();
            EXPECT_GE(frame->width(), 460);
            EXPECT_GE(frame->height(), 360);
            // The bounds are the smallest panel, 460 × 360, and the screen less 20 points of its
            // width.
            EXPECT_LE(frame->width(), 1420);
            EXPECT_LE(frame->height(), 875);
        }
    }
    // Sizes that are no number frame as an icon.
    for (const QSizeF &size : { QSizeF(inf, 100), QSizeF(100, nan), QSizeF(nan, nan) }) {
        EXPECT_EQ((S { S::page { size, 1 } }.frame(screen)), iconFrame);
        EXPECT_EQ((S { S::pixels { size } }.frame(screen)), iconFrame);
    }
    // A visible frame no panel fits leaves the panel as it is.
    EXPECT_FALSE((S { S::icon {} }.frame(QRectF(0, 0, inf, 800))));
    // These numbers are finite but far beyond what the integers of a QRect hold, so there must be
    // no frame at all.
    EXPECT_FALSE((S { S::page { QSizeF(612, 792), 1 } }.frame(QRectF(0, 0, 1e300, 1e300))));
}

TEST(PreviewSizing, ATinyPdfPageIsFramedWithinTheScreen)
{
    TempDir dir;
    QFile fixture(QStringLiteral(VOSTREL_FIXTURES "/hostile/tiny-page.pdf"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray path = dir.write("tiny.pdf", fixture.readAll());
    const PreviewShape shape = PreviewShape::of(platform::localURL(path), QStringLiteral("pdf"));
    const QRectF screen(0, 25, 1440, 875);
    // Having no frame is accepted, since the panel then keeps its own; a frame that is given must
    // lie within the limits. The input is printed as hex because damaged bytes may not be
    // printable.
    const auto sane = [&](const PreviewShape &shape, const QByteArray &what) {
        if (const auto frame = shape.frame(screen)) {
            EXPECT_GE(frame->width(), 460) << what.toHex().constData();
            EXPECT_LE(frame->width(), 1420) << what.toHex().constData();
            EXPECT_GE(frame->height(), 360) << what.toHex().constData();
            EXPECT_LE(frame->height(), 875) << what.toHex().constData();
        }
    };
    sane(shape, "tiny-page.pdf");

    // Cut and damaged forms of it, and of a plain page, are each probed and framed.
    fixture.seek(0);
    // The first readAll() left the file at its end; without going back to the start this sample
    // would be empty.
    const QList<QByteArray> pdfs = { fixture.readAll(), pdf(2, 612, 792) };
    test::fuzzInputs(pdfs, 400, 15, [&](const QByteArray &content) {
        // Each input overwrites the same file, so the probe must not rely on anything remembered
        // for that path.
        const QByteArray file = dir.write("fuzz.pdf", content);
        sane(PreviewShape::of(platform::localURL(file), QStringLiteral("pdf")), content);
    });
}

TEST(PreviewSizing, ProbesTellTheShapeOfAFile)
{
    TempDir dir;
    using S = PreviewShape;
    // Orientation 6 is a quarter turn and swaps 64 × 32 to 32 × 64, while 3 is a half turn and
    // keeps it; a PDF's /Rotate 90 swaps its page likewise. With an unknown ending the content
    // decides: a PNG is measured, a script that starts with "#!" is a document, but one with zero
    // bytes after that is an icon.
    struct Case
    {
        const char *name;
        QByteArray content;
        PreviewShape shape;
    } cases[] = {
        { "wide.png", png(300, 200), S { S::pixels { QSizeF(300, 200) } } },
        { "turned.jpg", jpegTurned(64, 32, 6), S { S::pixels { QSizeF(32, 64) } } },
        { "upright.jpg", jpegTurned(64, 32, 3), S { S::pixels { QSizeF(64, 32) } } },
        { "two.pdf", pdf(2, 612, 792), S { S::page { QSizeF(612, 792), 2 } } },
        { "turned.pdf", pdf(1, 612, 792, 90), S { S::page { QSizeF(792, 612), 1 } } },
        { "clip.mp4", mp4Turned(1920, 1080), S { S::pixels { QSizeF(1080, 1920) } } },
        { "picture.weird", png(40, 30), S { S::pixels { QSizeF(40, 30) } } },
        { "notes.weird", "just words", S { S::icon {} } },
        { "script", "#!/bin/sh\necho hi\n", S { S::document {} } },
        { "binary", QByteArray("#!\0\0", 4), S { S::icon {} } },
        { "server.log", "line\n", S { S::document {} } },
        { "report.docx", "PK", S { S::document {} } },
        { "data.json", "{}", S { S::document {} } },
        { "bundle.zip", "PK", S { S::icon {} } },
        { "broken.pdf", "%PDF-1.4 nothing else", S { S::document {} } },
        { "broken.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + "garbage", S { S::icon {} } },
        { "broken.mp4", box("moov", box("trak", QByteArray(3, 'x'))), S { S::icon {} } },
    };
    for (const Case &c : cases) {
        const QByteArray path = dir.write(c.name, c.content);
        EXPECT_EQ(PreviewShape::of(platform::localURL(path), itemAt(path).ext()), c.shape) << c.name;
    }
}

// --- FIFOs and devices ---

TEST(PreviewSafety, FifosAndDevicesAreNeverOpened)
{
    TempDir dir;
    const QByteArray fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const QByteArray fifoPng = dir.file("pipe.png");
    ASSERT_EQ(mkfifo(fifoPng.constData(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.txt").constData()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero").constData()), 0);

    // Covers names with and without an ending, links and the device itself, because a probe may
    // decide by the ending before it looks at what the path is.
    for (const QByteArray &path : { fifo, fifoPng, dir.file("zero.txt"), dir.file("zero"), QByteArray("/dev/zero") }) {
        const QUrl url = platform::localURL(path);
        const QString ext = itemAt(path).ext();
        // Opening a FIFO without a writer blocks and /dev/zero has no end, so a wrong step would
        // hang; the time limit turns that into a failure naming the path.
        ASSERT_TRUE(finishes([&] {
            const PreviewShape shape = PreviewShape::of(url, ext);
            EXPECT_TRUE(std::holds_alternative<PreviewShape::icon>(shape.value)
                || std::holds_alternative<PreviewShape::document>(shape.value))
                << path.constData();
            EXPECT_EQ(loadPreview(url, QSize(800, 600)).kind, PreviewContent::Kind::card) << path.constData();
            EXPECT_FALSE(platform::readThrough(path, 1 << 20)) << path.constData();
            EXPECT_FALSE(decodeImage(path, QSize(100, 100))) << path.constData();
        })) << "hangs on "
            << path.constData();
    }
    // The card can still say what the thing is without opening it.
    EXPECT_EQ(loadPreview(platform::localURL(fifo), {}).card.kind, "pipe");
}

TEST(PreviewSafety, ReadsStopAtTheSizeTheFileHadWhenOpened)
{
    TempDir dir;
    const QByteArray path = dir.write("growing.txt", "12345");
    auto file = platform::openRegularFile(path);
    ASSERT_TRUE(file);
    // Appends through a second handle after the file was opened at five bytes. The read must stop
    // at those five, so a file that keeps growing cannot make it run on.
    FILE *more = fopen(path.constData(), "ab");
    fputs("67890", more);
    fclose(more);
    EXPECT_EQ(file->readAll(), "12345");
}

TEST(PreviewSafety, DamagedImagesAndDocumentsShowTheCard)
{
    TempDir dir;
    const QByteArray good = png(20, 20);
    struct Case
    {
        const char *name;
        QByteArray content;
    } cases[] = {
        { "cut.png", good.left(good.size() / 2) },
        { "empty.png", {} },
        { "noise.jpg", QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(300, '\x17') },
        { "cut.pdf", pdf(1, 100, 100).left(60) },
        { "noise.pdf", "%PDF-1.7\n" + QByteArray(500, '\x01') },
        { "broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect" },
    };
    // Not shown on screen: loading has to end for a hidden widget too.
    PreviewWidget widget;
    widget.resize(400, 300);
    for (const Case &c : cases) {
        const QUrl url = platform::localURL(dir.write(c.name, c.content));
        widget.preview(url);
        ASSERT_TRUE(waitUntil([&] { return !widget.isLoading(); })) << c.name;
        EXPECT_EQ(widget.mode(), PreviewWidget::Mode::card) << c.name;
        // All cases share one widget and all end as cards, so the name proves that this card
        // belongs to the current file.
        EXPECT_EQ(widget.card().name, QString::fromUtf8(c.name));
    }
}

TEST(PreviewWidget, ShowsEachKindOfFileInItsOwnWay)
{
    TempDir dir;
    // The ending is not the whole story: README has none and is recognised as text, and the MP4
    // holds no playable frames, so it falls back to a card.
    struct Case
    {
        const char *name;
        QByteArray content;
        PreviewWidget::Mode mode;
    } cases[] = {
        { "photo.png", png(50, 40), PreviewWidget::Mode::image },
        { "drawing.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect width='40' height='20'/></svg>",
            PreviewWidget::Mode::image },
        { "book.pdf", pdf(3, 200, 300), PreviewWidget::Mode::pdf },
        { "main.c", "int main() { return 0; }\n", PreviewWidget::Mode::text },
        { "README", "plain words without extension\n", PreviewWidget::Mode::text },
        { "page.html", "<p>Hello <b>there</b></p>", PreviewWidget::Mode::html },
        { "clip.mp4", mp4Turned(640, 480), PreviewWidget::Mode::card },
        { "blob.bin", QByteArray("\0\1\2\3", 4), PreviewWidget::Mode::card },
    };
    PreviewWidget widget;
    widget.resize(400, 300);
    widget.show();
    for (const Case &c : cases) {
        widget.preview(platform::localURL(dir.write(c.name, c.content)));
        ASSERT_TRUE(waitUntil([&] { return !widget.isLoading(); })) << c.name;
        EXPECT_EQ(widget.mode(), c.mode) << c.name;
    }
    // Loads a file written in the loop above once more, to look beyond the mode.
    widget.preview(platform::localURL(dir.file("book.pdf")));
    ASSERT_TRUE(waitUntil([&] { return !widget.isLoading(); }));
    EXPECT_EQ(widget.pdfView()->pageCount(), 3);
    widget.preview(platform::localURL(dir.file("clip.mp4")));
    ASSERT_TRUE(waitUntil([&] { return !widget.isLoading(); }));
    // The track is 640 × 480 with a quarter turn, so the card gives the size as it would be seen.
    EXPECT_EQ(widget.card().detail, "480 × 640");
    widget.preview(dir.url());
    ASSERT_TRUE(waitUntil([&] { return !widget.isLoading(); }));
    EXPECT_TRUE(widget.card().folder);
    EXPECT_EQ(widget.card().kind, "Folder");
}

TEST(PreviewSafety, HtmlRunsNoScriptAndLoadsNothing)
{
    TempDir dir;
    QTcpServer server;
    // Listens on a free port chosen by the system. The page's remote links all lead here, so any
    // attempt to load one would show as a connection.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QByteArray remote = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    const QByteArray fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const QByteArray page = "<html><head><link rel='stylesheet' href='" + remote
        + "/style.css'>"
          "<script>document.write('SCRIPT-RAN')</script></head><body><p>Visible text</p>"
          "<img src='"
        + remote + "/pixel.png'><img src='file://" + fifo
        + "'><img src='/dev/zero'>"
          "<iframe src='"
        + remote + "/frame.html'></iframe></body></html>";

    PreviewWidget widget;
    widget.resize(400, 300);
    widget.show();
    widget.preview(platform::localURL(dir.write("page.html", page)));
    ASSERT_TRUE(waitUntil([&] { return !widget.isLoading(); }));
    ASSERT_EQ(widget.mode(), PreviewWidget::Mode::html);
    // A request could come after loading has ended; this and the 100 ms below give it time to
    // arrive.
    QTest::qWait(200);
    // Shows that the page was really rendered, so the script's text is not missing merely because
    // the view is empty.
    EXPECT_TRUE(widget.text().contains("Visible text"));
    EXPECT_FALSE(widget.text().contains("SCRIPT-RAN"));
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(server.waitForNewConnection(100));
    EXPECT_FALSE(widget.htmlView()->openLinks());
}

TEST(PreviewSafety, DrawingsDoNotFollowTheirImageLinks)
{
    TempDir dir;
    const QByteArray fifo = dir.file("pipe.png");
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                           "width='30' height='30'><rect width='30' height='30' fill='red'/>"
                           "<image width='10' height='10' xlink:href='"
        + fifo + "'/></svg>";
    const QUrl url = platform::localURL(dir.write("linked.svg", svg));
    PreviewContent content;
    // The image link leads to a FIFO, and following it would block; the time limit catches that.
    ASSERT_TRUE(finishes([&] { content = loadPreview(url, QSize(300, 300)); }));
    // The red rectangle still makes a picture: the drawing loses its link, not its preview.
    EXPECT_EQ(content.kind, PreviewContent::Kind::image);
}

// --- the panel ---

class PreviewPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list becomes 0 "..", 1 sub, 2 a.txt, 3 b.jpg, 4 c.txt, with the cursor on a.txt. The
        // panel counts files only, so its index is two less than the list's: a.txt is 0 and c.txt
        // is 2.
        table.resize(300, 300);
        source->tableWidget = &table;
        table.setFocusPolicy(Qt::StrongFocus);
        table.show();
        source->list << parentEntry(dir) << itemAt(dir.mkdir("sub"));
        for (const char *name : { "a.txt", "b.jpg", "c.txt" })
            source->list << itemAt(dir.write(name, name == QByteArray("b.jpg") ? png(10, 10) : "text"));
        source->cursor = source->list[2].id();
    }
    void TearDown() override
    {
        // The controller goes first, while the shared panel still exists. The panel is not owned
        // by the test, so it is closed here lest it stay open for the next one.
        controller.reset();
        if (PreviewPanel *p = PreviewPanel::sharedIfExists())
            p->close();
    }

    PreviewPanel *open()
    {
        PreviewPanel *panel = PreviewPanel::shared();
        panel->orderFront(controller.get());
        return panel;
    }
    QString shownName(PreviewPanel *panel) const
    {
        // Taken from the shown URL rather than the title, so it tells which file is really on
        // display.
        return QString::fromUtf8(platform::lastComponent(panel->shownURL()));
    }

    // Members are destroyed in reverse order: the controller before the source it was made with,
    // and the folder last.
    TempDir dir;
    QWidget table;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::unique_ptr<PreviewController> controller = std::make_unique<PreviewController>(source);
};

TEST_F(PreviewPanelTest, StepsThroughTheFilesOnlyWithoutWrappingAround)
{
    PreviewPanel *panel = open();
    // Three of the five entries: the way up and the folder are left out.
    ASSERT_EQ(controller->qlItems().size(), 3);
    EXPECT_EQ(panel->currentPreviewItemIndex(), 0);
    EXPECT_EQ(panel->windowTitle(), "a.txt");
    EXPECT_TRUE(controller->hasCopyMonitor());

    QTest::keyClick(panel, Qt::Key_Left);
    // Left on the first file stays there, and so does Right on the last one below.
    EXPECT_EQ(panel->currentPreviewItemIndex(), 0);
    QTest::keyClick(panel, Qt::Key_Right);
    // Right and Down both step forward, from a.txt past b.jpg to c.txt.
    QTest::keyClick(panel, Qt::Key_Down);
    EXPECT_EQ(shownName(panel), "c.txt");
    EXPECT_EQ(source->cursor, source->list[4].id()) << "the pane's cursor follows the panel";
    QTest::keyClick(panel, Qt::Key_Right);
    EXPECT_EQ(panel->currentPreviewItemIndex(), 2);
    QTest::keyClick(panel, Qt::Key_Up);
    EXPECT_EQ(shownName(panel), "b.jpg");
}

TEST_F(PreviewPanelTest, MarksAndStepsWithShiftSpaceControlTAndInsert)
{
    PreviewPanel *panel = open();
    QTest::keyClick(panel, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(source->toasts.last(), "1 marked");
    // Marking also moves on by one, so repeated keys mark a run of files.
    EXPECT_EQ(panel->currentPreviewItemIndex(), 1);
    QTest::keyClick(panel, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(source->toasts.last(), "2 marked");
    QTest::keyClick(panel, Qt::Key_T);
    EXPECT_EQ(source->toasts.size(), 2) << "T alone is left to the panel";
    // On the last file the mark changes and the panel stays.
    QTest::keyClick(panel, Qt::Key_Insert);
    EXPECT_EQ(source->toasts.last(), "3 marked");
    EXPECT_EQ(panel->currentPreviewItemIndex(), 2);
    EXPECT_EQ(source->marked.size(), 3);
}

TEST_F(PreviewPanelTest, SpaceClosesThePanelAndTheTableTakesTheKeyboard)
{
    PreviewPanel *panel = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible());
    // Closing the panel has to let go of its controller, and the copy monitor ends with it.
    EXPECT_EQ(panel->controller(), nullptr);
    EXPECT_FALSE(controller->hasCopyMonitor());
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == &table; }));
}

TEST_F(PreviewPanelTest, CommandCCopiesTheShownFile)
{
    PreviewPanel *panel = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(source->toasts.last(), "Copied file");
    QTest::keyClick(panel, Qt::Key_Right);
    QTest::keyClick(panel, Qt::Key_C, Qt::MetaModifier);
    EXPECT_EQ(source->toasts.last(), "Copied image");
    // Entry 3 is b.jpg, the file the panel had stepped to; the fake reports its ending as an
    // image.
    EXPECT_EQ(source->pasted.last(), source->list[3].url());
    QTest::keyClick(panel, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // With Shift added the key is not a copy, so no third toast appears.
    EXPECT_EQ(source->toasts.size(), 2);
}

TEST_F(PreviewPanelTest, ReadsNeighboursAheadButNeverFifosOrDevices)
{
    const QByteArray fifo = dir.file("d.fifo");
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("e.zero").constData()), 0);
    const QByteArray big = dir.write("f.big");
    const QByteArray fits = dir.write("g.fits");
    // Made by truncate, so the files have their full size without 60 MB being written. The two lie
    // on either side of the limit: 59,999,999 bytes are read ahead and 60,000,000 are not.
    ASSERT_EQ(truncate(big.constData(), 60'000'000), 0);
    ASSERT_EQ(truncate(fits.constData(), 59'999'999), 0);
    // These become list entries 5 to 8 and panel indexes 3 to 6.
    for (const QByteArray &path : { fifo, dir.file("e.zero"), big, fits })
        source->list << itemAt(path);

    PreviewPanel *panel = open();
    // From a.txt: +1, -1, +2, +3 and -2 are read ahead, when they are files within the limit.
    EXPECT_TRUE(PreviewController::wasPrefetched(source->list[4].id()));
    // This entry is the FIFO: it is taken up like any other neighbour, and what shows that it does
    // not block is that waitForPrefetches() below returns in time.
    EXPECT_TRUE(PreviewController::wasPrefetched(source->list[5].id())) << "three places ahead";
    // Five steps lead from index 0 to index 5, f.big, which puts g.fits one place ahead.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(panel, Qt::Key_Right);
    ASSERT_TRUE(finishes([] { PreviewController::waitForPrefetches(); }));
    EXPECT_EQ(shownName(panel), "f.big");
    EXPECT_FALSE(PreviewController::wasPrefetched(source->list[7].id())) << "60,000,000 bytes";
    EXPECT_TRUE(PreviewController::wasPrefetched(source->list[8].id())) << "59,999,999 bytes";
    // The FIFO and the device are passed over as cards.
    QTest::keyClick(panel, Qt::Key_Left);
    // The second step back lands on the FIFO at index 3, which must finish loading as a card.
    QTest::keyClick(panel, Qt::Key_Left);
    ASSERT_TRUE(waitUntil([&] { return !panel->view()->isLoading(); }));
    EXPECT_EQ(panel->view()->mode(), PreviewWidget::Mode::card);
}

TEST_F(PreviewPanelTest, AwaitsARemoteFileAndMovesWhenItArrives)
{
    // Local to the test, so it is destroyed, ending its waiting fetches, before TearDown lets go
    // of the controller.
    FakeFetcher fetcher(dir);
    const FileItem far = remoteItem("far.txt", 4);
    const FileItem ahead = remoteItem("ahead.txt", 50'000'000);
    const FileItem huge = remoteItem("huge.txt", 50'000'001);
    // The remote items take list entries 5 to 8, which are panel indexes 3 to 6.
    source->list << remoteItem("r.txt", 5) << far << ahead << huge;
    source->cursor = source->list[4].id(); // c.txt

    PreviewPanel *panel = open();
    // Read ahead: r.txt (+1) and far.txt (+2), not quietly marked busy; never +3 remote.
    EXPECT_EQ(fetcher.calls, QStringList({ "r.txt", "far.txt" }));
    EXPECT_TRUE(source->downloading.isEmpty());

    QTest::keyClick(panel, Qt::Key_Right);
    // The wanted index runs ahead of the shown one: 3 is awaited while the panel still shows 2.
    EXPECT_EQ(controller->desiredIndex(), 3);
    EXPECT_EQ(shownName(panel), "c.txt") << "the panel stays on the shown file";
    EXPECT_TRUE(source->downloading.contains(source->list[5].id()));
    // A further step counts from the awaited file.
    QTest::keyClick(panel, Qt::Key_Left);
    // One step back from the awaited index 3 is 2, the file already shown, so nothing is awaited
    // any more.
    EXPECT_EQ(controller->desiredIndex(), std::nullopt);
    EXPECT_EQ(panel->currentPreviewItemIndex(), 2);
    QTest::keyClick(panel, Qt::Key_Right);
    EXPECT_EQ(controller->desiredIndex(), 3);

    fetcher.release(source->list[5], "hello");
    EXPECT_TRUE(waitUntil([&] { return panel->currentPreviewItemIndex() == 3; }));
    EXPECT_EQ(controller->desiredIndex(), std::nullopt);
    EXPECT_TRUE(source->downloading.isEmpty());
    EXPECT_EQ(panel->windowTitle(), "r.txt");
    // What is shown is the fetched local copy, not the remote address.
    EXPECT_EQ(panel->shownURL(), fetcher.localURL(source->list[5]));
    // The panel showed c.txt as text as well: wait for the new content, not just the mode.
    ASSERT_TRUE(waitUntil([&] { return !panel->view()->isLoading(); }));
    EXPECT_EQ(panel->view()->mode(), PreviewWidget::Mode::text);
    EXPECT_EQ(panel->view()->text(), "hello");
    // From r.txt at index 3, ahead.txt at 5 is two places on and exactly at the remote limit;
    // huge.txt is three places on and one byte larger.
    EXPECT_TRUE(fetcher.calls.contains("ahead.txt")) << "50,000,000 bytes two places ahead";
    EXPECT_FALSE(fetcher.calls.contains("huge.txt"));
}

TEST_F(PreviewPanelTest, ShowsThePlaceholderWhileDownloadingAndFetchesAChangedFileAgain)
{
    FakeFetcher fetcher(dir);
    FileItem remote = remoteItem("r.txt", 5);
    // With a remote file alone in the list there is no earlier file to stay on, so the panel has
    // to show the placeholder.
    source->list = { remote };
    source->cursor = remote.id();

    PreviewPanel *panel = open();
    EXPECT_EQ(panel->windowTitle(), "r.txt — downloading…");
    const QUrl placeholder = RemotePreviewItem::placeholder();
    EXPECT_EQ(panel->shownURL(), placeholder);
    const QByteArray text = readFile(platform::nativePath(placeholder));
    // The size counts UTF-8 bytes: the ellipsis takes three, so 81 characters make 83 bytes.
    EXPECT_EQ(text.size(), 83);
    EXPECT_EQ(text, "Downloading…\n\nThe preview appears automatically as soon as the file has arrived.\n");

    fetcher.release(remote, "first");
    ASSERT_TRUE(waitUntil([&] { return panel->windowTitle() == "r.txt"; }));
    panel->close();

    // The file changed on the host since its copy was fetched.
    remote.setSize(6);
    // The list holds its own copy of the item, so it has to be set again. Size 6 no longer matches
    // the 5 recorded at the first fetch, which makes isReady() false.
    source->list = { remote };
    // Emptied so that the comparison below sees only the fetches of the second opening.
    fetcher.calls.clear();
    panel = open();
    EXPECT_EQ(panel->windowTitle(), "r.txt — downloading…");
    EXPECT_EQ(fetcher.calls, QStringList({ "r.txt!" }));
    fetcher.release(remote, "second");
    ASSERT_TRUE(waitUntil([&] { return panel->view()->text() == "second"; }));
}

TEST_F(PreviewPanelTest, FitsThePanelToTheShownFile)
{
    source->list << itemAt(dir.write("wide.png", png(300, 200)));
    source->cursor = source->list.last().id();
    PreviewPanel *panel = open();
    // Frames are worked out for the table's screen, so the expected values hold whatever display
    // the test runs on.
    QRectF screen = table.screen()->availableGeometry();
    const QRect expected = *PreviewShape { PreviewShape::pixels { QSizeF(300, 200) } }.frame(screen);
    EXPECT_TRUE(waitUntil([&] { return panel->geometry() == expected; }));
    QTest::keyClick(panel, Qt::Key_Left);
    const QRect document = *PreviewShape { PreviewShape::document {} }.frame(screen);
    // One step back is c.txt, whose text has the shape of a document.
    EXPECT_TRUE(waitUntil([&] { return panel->geometry() == document; }));
}

// --- the quick view ---

TEST(QuickView, FollowsTheCursorItem)
{
    TempDir dir;
    QuickViewPane pane;
    pane.resize(400, 300);
    pane.show();
    EXPECT_EQ(pane.title(), "Quick View");
    EXPECT_EQ(pane.host()->ql()->mode(), PreviewWidget::Mode::blank);

    pane.setItem(parentEntry(dir));
    // The way up is not previewed, so the view stays blank.
    EXPECT_EQ(pane.host()->ql()->mode(), PreviewWidget::Mode::blank);

    pane.setItem(itemAt(dir.mkdir("folder")));
    ASSERT_TRUE(waitUntil([&] { return pane.host()->ql()->mode() == PreviewWidget::Mode::card; }));
    EXPECT_TRUE(pane.host()->ql()->card().folder);
    EXPECT_EQ(pane.title(), "folder");

    // 144 dpi or not, one point per pixel, shrunk to fit.
    const QByteArray wide = dir.write("wide.png", png(2000, 1000, 5669));
    pane.setItem(itemAt(wide));
    ASSERT_TRUE(waitUntil([&] { return pane.host()->showsImage(); }));
    const QRectF shrunk = pane.host()->image()->imageRect();
    // 2000 × 1000 pixels do not fit, so the picture takes the full width and keeps its ratio of 2
    // to 1.
    EXPECT_DOUBLE_EQ(shrunk.width(), pane.host()->image()->width());
    EXPECT_DOUBLE_EQ(shrunk.height(), shrunk.width() / 2);

    pane.setItem(itemAt(dir.write("small.png", png(100, 100))));
    // Waits for the new width, as showsImage() already holds from the wide picture.
    ASSERT_TRUE(waitUntil([&] { return pane.host()->image()->imageRect().width() == 100; }));
    const QRectF small = pane.host()->image()->imageRect();
    // A picture smaller than the view is centred and not enlarged.
    EXPECT_EQ(small.size(), QSizeF(100, 100));
    EXPECT_EQ(small.center(), QRectF(pane.host()->image()->rect()).center());

    for (const char *name : { "drawing.svg", "book.pdf" }) {
        pane.setItem(itemAt(dir.write(name, name == QByteArray("book.pdf") ? pdf(1, 100, 100) : "<svg/>")));
        // Checked without waiting: the last picture must give way at once, not when the drawing or
        // PDF has loaded.
        EXPECT_FALSE(pane.host()->showsImage()) << name;
        ASSERT_TRUE(waitUntil([&] { return !pane.host()->ql()->isLoading(); }));
    }
    EXPECT_EQ(pane.host()->ql()->mode(), PreviewWidget::Mode::pdf);

    bool closed = false;
    QObject::connect(&pane, &QuickViewPane::closeRequested, [&] { closed = true; });
    pane.closeButton()->click();
    EXPECT_TRUE(closed);
}

// An SQLite database is called one whatever its name: its header says so.
TEST(QuickView, NamesAnSQLiteFileByItsContent)
{
    TempDir dir;
    QuickViewPane pane;
    pane.resize(400, 300);
    pane.show();
    // The expected words come from the MIME database on the machine, so the test does not depend
    // on their exact wording.
    const QString sqlite = QMimeDatabase().mimeTypeForName(QStringLiteral("application/vnd.sqlite3")).comment();
    ASSERT_FALSE(sqlite.isEmpty());
    for (const char *name : { "library.db", "library", "notes.sqlite3", "cache.dat" }) {
        SCOPED_TRACE(name);
        const QByteArray path = dir.file(name);
        QProcess tool;
        tool.start(QStringLiteral("sqlite3"), { QString::fromUtf8(path), QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES (1);") });
        // Needs the sqlite3 command-line tool; without it the process does not start and the test
        // fails here.
        ASSERT_TRUE(tool.waitForFinished(30000));
        ASSERT_EQ(tool.exitCode(), 0);
        pane.setItem(itemAt(path));
        // The file before also ended as a card, so the mode alone would be true too early; the
        // name has to match as well.
        ASSERT_TRUE(waitUntil([&] { return pane.host()->ql()->mode() == PreviewWidget::Mode::card
                                        && pane.host()->ql()->card().name == QString::fromUtf8(name); }));
        EXPECT_EQ(pane.host()->ql()->card().kind, sqlite);
    }
}

TEST(QuickView, TakesUpAnItemOnlyWhenItsIdChanges)
{
    TempDir dir;
    QuickViewHost host;
    host.resize(300, 300);
    const FileItem a = itemAt(dir.write("a.txt", "one"));
    const FileItem b = itemAt(dir.write("b.txt", "two"));
    host.setItem(a);
    ASSERT_TRUE(waitUntil([&] { return host.ql()->text() == "one"; }));
    dir.write("a.txt", "changed");
    // The same id again, so the changed content is not picked up; the short wait gives a mistaken
    // reload time to show.
    host.setItem(a);
    QTest::qWait(50);
    EXPECT_EQ(host.ql()->text(), "one");
    // Passing through b.txt changes the id, which makes a.txt a new item when it returns right
    // after.
    host.setItem(b);
    host.setItem(a);
    ASSERT_TRUE(waitUntil([&] { return host.ql()->text() == "changed"; }));
}

TEST(QuickView, TurnedOffAndOnItTakesUpTheSameItemAfresh)
{
    TempDir dir;
    QuickViewPane pane;
    pane.resize(300, 300);
    pane.show();
    const FileItem a = itemAt(dir.write("a.txt", "one"));
    pane.setItem(a);
    ASSERT_TRUE(waitUntil([&] { return pane.host()->ql()->text() == "one"; }));
    // Hiding makes the pane forget its item; otherwise the same id below would be ignored and
    // "one" would remain.
    pane.hide();
    dir.write("a.txt", "changed");
    pane.show();
    pane.setItem(a);
    EXPECT_TRUE(waitUntil([&] { return pane.host()->ql()->text() == "changed"; }));
}

TEST(QuickView, FetchesRemoteFilesAndShowsOnlyTheLastOne)
{
    TempDir dir;
    FakeFetcher fetcher(dir);
    QuickViewHost host;
    host.resize(300, 300);

    host.setItem(remoteItem("huge.txt", 100'000'000));
    // The limit lies between the two sizes: 100,000,000 bytes are not fetched, while 99,999,999
    // below are.
    EXPECT_TRUE(fetcher.calls.isEmpty());
    EXPECT_EQ(host.ql()->mode(), PreviewWidget::Mode::blank);

    const FileItem first = remoteItem("first.txt", 99'999'999);
    const FileItem second = remoteItem("second.txt", 3);
    host.setItem(first);
    host.setItem(second);
    EXPECT_EQ(fetcher.calls, QStringList({ "first.txt!", "second.txt!" }));
    // Released in reverse order, so the fetch that began first ends last, when its item is no
    // longer the current one.
    fetcher.release(second, "two");
    ASSERT_TRUE(waitUntil([&] { return host.ql()->text() == "two"; }));
    fetcher.release(first, "one");
    // Gives the late copy time to replace the text wrongly before the check.
    QTest::qWait(100);
    EXPECT_EQ(host.ql()->text(), "two") << "a late fetch does not change the view";
}

#include "PreviewTest.moc"
