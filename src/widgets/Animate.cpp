/*
 * Plays the strip by arithmetic on elapsed time, so late ticks skip frames instead of slowing the
 * clip. tick() turns the time since m_shownAt into whole frame steps, and paintEvent cuts frame
 * m_current out of the strip. SetClip has to come before SetActive, which stays inactive without
 * frames.
 */
#include "widgets/Animate.h"

#include <QPainter>

namespace widgets {

Animate::Animate(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(kFrameInterval);
    connect(&m_timer, &QTimer::timeout, this, &Animate::tick);
}

void Animate::SetClip(const QImage& strip, int frameCount) {
    m_strip = strip;
    m_frameCount = frameCount > 0 && !strip.isNull() ? frameCount : 0;
    m_frameWidth = m_frameCount ? strip.width() / m_frameCount : 0;
    m_current = m_startFrame;
    update();
}

void Animate::SetActive(bool active) {
    m_active = active && m_frameCount > 0;
    if (m_active) {
        m_current = m_startFrame;
        m_clock.start();
        m_shownAt = 0;
        m_timer.start();
    } else {
        m_timer.stop();
    }
    update();
}

void Animate::tick() {
    if (!m_active) return;
    const qint64 now = m_clock.elapsed();
    // Whole intervals only: 150 ms since m_shownAt gives 2 steps, and the other 30 ms count
    // towards the next.
    const qint64 due = (now - m_shownAt) / kFrameInterval;
    if (due <= 0) return;
    const int first = m_startFrame;
    // At least 1, or the modulo below could divide by zero.
    const int span = qMax(1, StopFrame() - first + 1);
    m_current = first + int((m_current - first + due) % span);
    m_shownAt += due * kFrameInterval;
    if (isVisible()) repaint();
}

void Animate::paintEvent(QPaintEvent*) {
    if (!m_frameCount) return;
    QPainter p(this);
    const int frameHeight = m_strip.height();
    const QRect source((m_current - 1) * m_frameWidth, 0, m_frameWidth, frameHeight);
    const QPoint at((width() - m_frameWidth) / 2, (height() - frameHeight) / 2);
    p.drawImage(at, m_strip, source);
}

}  // namespace widgets
