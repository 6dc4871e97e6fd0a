#include "ui/preview/PreviewMovieView.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

namespace vostrel {

namespace {

// A backend that never says whether it can read a file must not leave the preview waiting.
constexpr int kLoadPatienceMs = 15000;

} // namespace

// --- VideoSurface ---

VideoSurface::VideoSurface(QWidget *parent)
    : QWidget(parent)
    , m_sink(new QVideoSink(this))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        // Turned into an image at once: the decoder may reuse the frame's memory later on.
        m_frame = frame.isValid() ? frame.toImage() : QImage();
        update();
    });
}

void VideoSurface::clear()
{
    m_frame = QImage();
    update();
}

void VideoSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_frame.isNull())
        return;
    const QSizeF drawn = QSizeF(m_frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_frame);
}

void VideoSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    event->accept();
}

// --- MovieView ---

MovieView::MovieView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_video = new VideoSurface(this);
    connect(m_video, &VideoSurface::clicked, this, &MovieView::togglePlayback);

    m_button = new QToolButton(this);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setAutoRaise(true);
    connect(m_button, &QToolButton::clicked, this, &MovieView::togglePlayback);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addWidget(m_button);
    bar->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_video, 1);
    layout->addLayout(bar);

    m_player = new QMediaPlayer(this);
    m_player->setVideoSink(m_video->videoSink());
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &MovieView::scheduleCheck);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] {
        if (m_state == State::loading) {
            m_failed = true;
            scheduleCheck();
        }
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &MovieView::updateButton);
    updateButton();
}

MovieView::~MovieView()
{
    // The player must let go of the file before the file goes.
    unload();
}

void MovieView::load(std::shared_ptr<platform::RegularFile> file, const QUrl &url)
{
    unload();
    m_file = std::move(file);
    m_state = State::loading;
    m_failed = false;
    m_player->setSourceDevice(m_file.get(), url);
    QPointer<platform::RegularFile> watched(m_file.get());
    QTimer::singleShot(kLoadPatienceMs, this, [this, watched] {
        if (m_state == State::loading && watched && watched == m_file.get())
            fail();
    });
    updateButton();
}

void MovieView::unload()
{
    // Whatever the player still reports about the movie it had is of no interest now.
    ++m_generation;
    m_state = State::idle;
    m_player->stop();
    m_player->setSource(QUrl());
    m_file.reset();
    m_video->clear();
    updateButton();
}

void MovieView::pause()
{
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
}

void MovieView::togglePlayback()
{
    if (m_state != State::ready)
        return;
    if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_player->pause();
        return;
    }
    // The sound device is opened only for a movie that has sound and is asked to play.
    if (!m_audio && m_player->hasAudio()) {
        m_audio = new QAudioOutput(this);
        m_player->setAudioOutput(m_audio);
    }
    m_player->play();
}

void MovieView::scheduleCheck()
{
    // Later, so that the player is never told to drop its source from inside its own signal.
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (generation == m_generation)
                checkStatus();
        },
        Qt::QueuedConnection);
}

void MovieView::checkStatus()
{
    if (m_state != State::loading)
        return;
    if (m_failed) {
        fail();
        return;
    }
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::InvalidMedia:
        fail();
        break;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        if (!m_player->hasVideo()) {
            fail();
            break;
        }
        m_state = State::ready;
        // Pausing a loaded movie brings up its first frame without playing it.
        m_player->pause();
        updateButton();
        Q_EMIT ready();
        break;
    default:
        break;
    }
}

void MovieView::fail()
{
    unload();
    Q_EMIT failed();
}

void MovieView::updateButton()
{
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_button->setEnabled(m_state == State::ready);
    m_button->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_button->setToolTip(playing ? tr("Pause") : tr("Play"));
}

} // namespace vostrel
