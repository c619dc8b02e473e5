// An animation player: shows the frames of a clip (a strip of equal frames side by side), from
// StartFrame to StopFrame, over and over, centred on a transparent ground. It moves on a timer
// when the event loop runs and, while the GUI thread is busy, whenever tick() is called: tick()
// repaints at once when a frame is due, so callers may call it as often as they like.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

namespace widgets {

class Animate : public QWidget {
    Q_OBJECT
public:
    explicit Animate(QWidget* parent = nullptr);

    // The clip: `frameCount` frames of equal width side by side in `strip`.
    void SetClip(const QImage& strip, int frameCount);
    int FrameCount() const { return m_frameCount; }
    // 1-based, as the clip's frames are counted; StopFrame 0 means the last.
    void SetStartFrame(int frame) { m_startFrame = frame; }
    void SetStopFrame(int frame) { m_stopFrame = frame; }
    int StartFrame() const { return m_startFrame; }
    int StopFrame() const { return m_stopFrame ? m_stopFrame : m_frameCount; }
    // Plays while active; restarts from StartFrame.
    void SetActive(bool active);
    bool Active() const { return m_active; }
    // The 1-based frame shown now.
    int CurrentFrame() const { return m_current; }
    // Milliseconds a frame stays.
    static constexpr int kFrameInterval = 60;

    // Advances to the frame that is due, repainting at once when it changed. Cheap when not due.
    void tick();

    QSize sizeHint() const override { return {272, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_strip;
    int m_frameCount = 0;
    int m_frameWidth = 0;
    int m_startFrame = 1;
    int m_stopFrame = 0;
    int m_current = 1;
    bool m_active = false;
    qint64 m_shownAt = 0;  // m_clock time at which m_current was shown
    QElapsedTimer m_clock;
    QTimer m_timer;
};

}  // namespace widgets
