#include "app/PreviewMovieView.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace vostrel {

namespace {

// A backend that never says whether it can read a file must not leave the preview waiting.
constexpr int kLoadPatienceMs = 15000;

} // namespace

MovieView::MovieView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_video = new QVideoWidget(this);
    m_video->setFocusPolicy(Qt::NoFocus);
    m_video->setAspectRatioMode(Qt::KeepAspectRatio);
    m_video->installEventFilter(this);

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
    m_player->setVideoOutput(m_video);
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

bool MovieView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_video && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        togglePlayback();
        return true;
    }
    return QWidget::eventFilter(watched, event);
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
