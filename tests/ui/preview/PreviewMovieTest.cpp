/*
 * Builds small Motion-JPEG AVI movies in memory, writes them to a temporary folder and has a real
 * PreviewWidget load them. The tests then compare the widget's mode and card with the state of its
 * QMediaPlayer: paused on a frame after loading, playing only after a click or toggle, and without
 * a source once the preview has moved on. Loading runs asynchronously, so each test waits for
 * isLoading() to end before it looks at the result. Checks made without a wait are deliberate:
 * they demand that playback stops within the call itself.
 */
#include "ui/preview/PreviewMovieView.h"
#include "ui/preview/PreviewWidget.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::test;

namespace {

QByteArray le16(int v)
{
    QByteArray b(2, 0);
    qToLittleEndian<quint16>(quint16(v), b.data());
    return b;
}

QByteArray le32(qint64 v)
{
    QByteArray b(4, 0);
    qToLittleEndian<quint32>(quint32(v), b.data());
    return b;
}

// A RIFF chunk is a four-byte id, a little-endian length and the data, padded to an even size. The
// length leaves the padding out: 5 bytes of data give a length of 5 and a chunk of 8 + 5 + 1 = 14
// bytes.
QByteArray riffChunk(const char *id, const QByteArray &data)
{
    QByteArray chunk = QByteArray(id, 4) + le32(data.size()) + data;
    if (data.size() % 2)
        chunk += '\0';
    return chunk;
}

QByteArray riffList(const char *type, const QByteArray &data)
{
    // The type word belongs to the list's data, so the length counts its four bytes as well.
    return riffChunk("LIST", QByteArray(type, 4) + data);
}

// A silent Motion-JPEG AVI of w × h at ten frames a second, each frame one flat colour.
QByteArray mjpegAvi(int w, int h, int frames)
{
    QList<QByteArray> jpegs;
    qint64 largest = 0;
    for (int i = 0; i < frames; ++i) {
        QImage image(w, h, QImage::Format_RGB32);
        // Hues go 0, 37, 74 and so on, wrapping at 360, with full saturation and value. The test
        // that samples the drawn picture relies on these colours being far from black.
        image.fill(QColor::fromHsv(i * 37 % 360, 255, 255));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        largest = std::max<qint64>(largest, jpeg.size());
        jpegs.append(jpeg);
    }
    // 100000 is the frame time in microseconds, which makes ten frames a second. It has to agree
    // with the scale of 1 and rate of 10 in the stream header.
    const QByteArray mainHeader = le32(100000) + le32(largest * 10) + le32(0) + le32(0x10 /* has index */)
        + le32(frames) + le32(0) + le32(1) + le32(largest) + le32(w) + le32(h) + QByteArray(16, 0);
    const QByteArray streamHeader = QByteArray("vidsMJPG") + le32(0) + le16(0) + le16(0) + le32(0) + le32(1)
        + le32(10) + le32(0) + le32(frames) + le32(largest) + le32(0xFFFFFFFF) + le32(0) + le16(0) + le16(0)
        + le16(w) + le16(h);
    const QByteArray format = le32(40) + le32(w) + le32(h) + le16(1) + le16(24) + QByteArray("MJPG")
        + le32(w * h * 3) + le32(0) + le32(0) + le32(0) + le32(0);
    const QByteArray headers = riffList("hdrl",
        riffChunk("avih", mainHeader) + riffList("strl", riffChunk("strh", streamHeader) + riffChunk("strf", format)));
    QByteArray movie, index;
    // Index offsets count from the "movi" type word, so the first frame lies at 4. With a first
    // JPEG of 701 bytes its chunk takes 8 + 701 + 1 = 710, and the second frame lies at 714.
    qint64 offset = 4;
    for (const QByteArray &jpeg : jpegs) {
        const QByteArray chunk = riffChunk("00dc", jpeg);
        // The index gives the JPEG's own size, while the offset below advances by the whole padded
        // chunk.
        index += QByteArray("00dc") + le32(0x10 /* key frame */) + le32(offset) + le32(jpeg.size());
        movie += chunk;
        offset += chunk.size();
    }
    return riffChunk("RIFF", QByteArray("AVI ") + headers + riffList("movi", movie) + riffChunk("idx1", index));
}

struct ShownWidget
{
    PreviewWidget widget;
    ShownWidget()
    {
        widget.resize(400, 300);
        widget.show();
    }
    bool show(const QByteArray &path)
    {
        widget.preview(platform::localURL(path));
        // False means that loading had not ended within 20 seconds; callers assert on it before
        // they look at the mode.
        return waitUntil([&] { return !widget.isLoading(); }, 20000);
    }
    // Also asked for while a card or text is shown, so the movie view and its player have to exist
    // in those modes too.
    QMediaPlayer *player() { return widget.movieView()->player(); }
    bool playing() { return player()->playbackState() == QMediaPlayer::PlayingState; }
};

} // namespace

TEST(PreviewMovie, FilesThatCannotBePlayedShowTheCard)
{
    TempDir dir;
    QByteArray garbage(64 * 1024, '\0');
    // A fixed pattern rather than random bytes, so each run sees the same file: it begins 13, 151.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    const QByteArray fifo = dir.file("pipe.mp4");
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    // Reading /dev/zero has no end, and opening a FIFO that has no writer blocks, so either would
    // hang a loader that simply opened its path.
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.avi").constData()), 0);
    // The cut AVI keeps 40 bytes: 32 of RIFF, list and chunk headings and the first 8 of the main
    // header, so it starts like a movie but has no frames.
    const QByteArray paths[] = {
        dir.write("garbage.mp4", garbage),
        dir.write("empty.mov", ""),
        dir.write("cut.avi", mjpegAvi(32, 24, 3).left(40)),
        fifo,
        dir.file("zero.avi"),
    };
    // One widget takes all the files in turn, so anything a failed movie left behind would show up
    // with the next one.
    ShownWidget shown;
    for (const QByteArray &path : paths) {
        ASSERT_TRUE(shown.show(path)) << path.constData();
        EXPECT_EQ(shown.widget.mode(), PreviewWidget::Mode::card) << path.constData();
        EXPECT_EQ(shown.widget.card().name, QString::fromUtf8(platform::lastComponent(platform::localURL(path))))
            << path.constData();
        EXPECT_FALSE(shown.playing()) << path.constData();
        EXPECT_TRUE(shown.player()->source().isEmpty() && !shown.player()->sourceDevice()) << path.constData();
    }
    // After all of that, a good movie still plays.
    ASSERT_TRUE(shown.show(dir.write("clip.avi", mjpegAvi(64, 48, 4))));
    EXPECT_EQ(shown.widget.mode(), PreviewWidget::Mode::movie);
}

TEST(PreviewMovie, ShowsTheFirstFrameStillUntilAskedToPlay)
{
    TempDir dir;
    ShownWidget shown;
    // Forty frames last four seconds, which leaves time to start and hold the movie before it ends
    // by itself.
    ASSERT_TRUE(shown.show(dir.write("clip.avi", mjpegAvi(64, 48, 40))));
    ASSERT_EQ(shown.widget.mode(), PreviewWidget::Mode::movie);
    MovieView *view = shown.widget.movieView();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->videoSurface()->isVisible());
    EXPECT_TRUE(shown.player()->mediaStatus() == QMediaPlayer::LoadedMedia
        || shown.player()->mediaStatus() == QMediaPlayer::BufferedMedia);
    EXPECT_EQ(shown.player()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(shown.widget.card().name, "clip.avi");

    // A frame comes up and is drawn at the centre (in one of the movie's bright colours, not
    // the black around it) while the movie stands still. Which frame the backend holds on
    // pausing is its own affair: not always the very first.
    VideoSurface *surface = view->videoSurface();
    auto centre = [&] {
        const QImage drawn = surface->grab().toImage();
        return drawn.pixelColor(drawn.rect().center());
    };
    // The movie's colours have saturation and value 255 and black has 0; the limit of 150 leaves
    // room for losses in JPEG coding and drawing.
    EXPECT_TRUE(waitUntil([&] { return centre().saturation() > 150 && centre().value() > 150; }))
        << centre().name().toStdString();
    // The frame keeps the movie's own size, whatever size the surface draws it at.
    EXPECT_EQ(surface->frame().size(), QSize(64, 48));
    EXPECT_FALSE(shown.playing());
    EXPECT_EQ(shown.player()->position(), 0);

    // The button plays and holds it, and so does a click on the picture.
    ASSERT_TRUE(view->playButton()->isEnabled());
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return shown.playing(); }));
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !shown.playing(); }));
    QTest::mouseClick(surface, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return shown.playing(); }));
    QTest::mouseClick(surface, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !shown.playing(); }));
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
}

TEST(PreviewMovie, PlaybackStopsWhenThePreviewMovesOnOrHides)
{
    TempDir dir;
    const QByteArray clip = dir.write("clip.avi", mjpegAvi(64, 48, 40));
    ShownWidget shown;
    ASSERT_TRUE(shown.show(clip));
    ASSERT_EQ(shown.widget.mode(), PreviewWidget::Mode::movie);
    shown.widget.movieView()->togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return shown.playing(); }));

    // Moving on stops it at once, and the next item takes its place when ready.
    shown.widget.preview(platform::localURL(dir.write("notes.txt", "words\n")));
    // Checked without waiting: preview() itself has to stop the movie, not the arrival of the
    // text.
    EXPECT_FALSE(shown.playing());
    ASSERT_TRUE(waitUntil([&] { return !shown.widget.isLoading(); }));
    EXPECT_EQ(shown.widget.mode(), PreviewWidget::Mode::text);
    EXPECT_TRUE(shown.player()->source().isEmpty() && !shown.player()->sourceDevice());

    ASSERT_TRUE(shown.show(clip));
    shown.widget.movieView()->togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return shown.playing(); }));
    shown.widget.hide();
    // Hiding has to stop playback within the call as well.
    EXPECT_FALSE(shown.playing());

    shown.widget.show();
    shown.widget.clear();
    EXPECT_EQ(shown.widget.mode(), PreviewWidget::Mode::blank);
    EXPECT_FALSE(shown.player()->sourceDevice());
}

TEST(PreviewMovie, ClicksOnTheMovieLeaveTheKeyboardWhereItWas)
{
    TempDir dir;
    QWidget window;
    auto *keys = new QLineEdit(&window);
    auto *preview = new PreviewWidget(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(keys);
    layout->addWidget(preview);
    window.resize(400, 340);
    window.show();
    window.activateWindow();
    // A widget can hold the application's focus only in the active window; without this the check
    // of focusWidget() below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    keys->setFocus();
    preview->preview(platform::localURL(dir.write("clip.avi", mjpegAvi(64, 48, 40))));
    ASSERT_TRUE(waitUntil([&] { return !preview->isLoading(); }, 20000));
    ASSERT_EQ(preview->mode(), PreviewWidget::Mode::movie);

    MovieView *view = preview->movieView();
    QTest::mouseClick(view->videoSurface(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->player()->playbackState() == QMediaPlayer::PlayingState; }));
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), keys);
    // Types into whichever widget has the focus, so the letters reach the line edit only if
    // neither click moved it.
    QTest::keyClicks(QApplication::focusWidget(), "ok");
    EXPECT_EQ(keys->text(), "ok");
}
