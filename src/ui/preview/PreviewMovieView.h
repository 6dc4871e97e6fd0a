#pragma once

// A movie in the preview: its first frame, held still until the user asks it to play with the
// button under it or a click on the picture. Keys are left to whoever holds the keyboard (the
// panel steps and closes with them), so nothing here takes the focus.

#include "platform/RegularFile.h"

#include <QMediaPlayer>
#include <QUrl>
#include <QImage>
#include <QWidget>

#include <memory>

class QAudioOutput;
class QToolButton;
class QVideoSink;

namespace vostrel {

// Draws the frames a player hands to its sink, kept to their proportions and centred. Drawn
// as a plain widget, not in a window of its own, so that clicks on the picture and the
// keyboard stay with the window that shows it.
class VideoSurface : public QWidget
{
    Q_OBJECT
public:
    explicit VideoSurface(QWidget *parent = nullptr);
    QVideoSink *videoSink() const { return m_sink; }
    // The frame on screen; null before the first arrives.
    QImage frame() const { return m_frame; }
    void clear();

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QVideoSink *m_sink;
    QImage m_frame;
};

class MovieView : public QWidget
{
    Q_OBJECT
public:
    explicit MovieView(QWidget *parent = nullptr);
    ~MovieView() override;

    // Starts loading a movie from an open file; ready() or failed() follows, unless another
    // load or unload() comes first. url only names the file to the player.
    void load(std::shared_ptr<platform::RegularFile> file, const QUrl &url);
    // Stops playback and lets go of the file.
    void unload();
    // Holds the movie still where it is.
    void pause();
    // Plays a still movie, holds a playing one.
    void togglePlayback();

    bool isReady() const { return m_state == State::ready; }
    QMediaPlayer *player() const { return m_player; }
    VideoSurface *videoSurface() const { return m_video; }
    QToolButton *playButton() const { return m_button; }

Q_SIGNALS:
    // The movie is loaded and its first frame is on the way; it is not playing.
    void ready();
    // The movie cannot be played: damaged, of an unknown format, or without pictures.
    void failed();

private:
    enum class State { idle, loading, ready };

    void scheduleCheck();
    void checkStatus();
    void fail();
    void updateButton();

    QMediaPlayer *m_player;
    QAudioOutput *m_audio = nullptr;
    VideoSurface *m_video;
    QToolButton *m_button;
    std::shared_ptr<platform::RegularFile> m_file;
    State m_state = State::idle;
    bool m_failed = false; // the player reported an error while loading
    quint64 m_generation = 0; // raised whenever the player lets go of a movie
};

} // namespace vostrel
