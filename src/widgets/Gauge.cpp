/*
 * Draws progress as a horizontal bar with the percentage over it. Both value setters note the old
 * percentage, let m_scale check or clamp the new value, then call changed(), which repaints if the
 * whole percentage moved. paintEvent reads the scale again, so nothing about the bar is kept
 * between paints.
 */
#include "widgets/Gauge.h"

#include <QPainter>
#include <stdexcept>

namespace widgets {

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setBold(true);
    setFont(f);
    // Qt no longer clears the background before a paint, so paintEvent must cover every pixel:
    // frame, ground and bar do so together.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int GaugeScale::PercentDone() const {
    // An empty range would otherwise divide by zero.
    if (m_max - m_min <= 0) return 0;
    // Multiplying first keeps the fraction: progress 2 of 0 to 3 gives 200 / 3 = 66.
    return static_cast<int>((m_progress - m_min) * 100 / (m_max - m_min));
}

void GaugeScale::SetMaxValue(qint64 value) {
    if (value < m_min)
        throw std::range_error(QStringLiteral("Значение должно быть между %1 и %2")
                                   .arg(1)
                                   .arg(2147483647)
                                   .toStdString());
    // Reached only by an accepted value, so a refused one leaves maximum and progress as they
    // were.
    m_max = value;
    if (m_progress > m_max) m_progress = m_max;
}

void GaugeScale::SetProgress(qint64 value) {
    m_progress = qBound(m_min, value, m_max);
}

void Gauge::SetMaxValue(qint64 value) {
    // Must be read before the scale changes, or changed() would see no difference.
    const int old = PercentDone();
    m_scale.SetMaxValue(value);
    changed(old);
}

void Gauge::SetProgress(qint64 value) {
    const int old = PercentDone();
    m_scale.SetProgress(value);
    changed(old);
}

void Gauge::SetForeColor(const QColor& color) {
    m_foreColor = color;
    update();
}

void Gauge::changed(int oldPercent) {
    // At once, not at the event loop's next turn: the gauge shows each percentage it reaches.
    if (PercentDone() != oldPercent && isVisible()) repaint();
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect();
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame.adjusted(0, 0, -1, -1));

    const QRect inner = frame.adjusted(1, 1, -1, -1);
    const int percent = PercentDone();
    // At 262 pixels wide and 45 percent, inner is 260 wide, the bar 117 and the ground 143.
    const int barWidth = inner.width() * percent / 100;
    const QRect bar(inner.left(), inner.top(), barWidth, inner.height());
    const QRect ground(inner.left() + barWidth, inner.top(), inner.width() - barWidth,
                       inner.height());
    p.fillRect(ground, Qt::white);
    p.fillRect(bar, m_foreColor);

    // The text in the inverse of what lies under it: black on the white, the bar's
    // complement (yellow for blue) on the bar.
    const QString text = QStringLiteral("%1%").arg(percent);
    p.setFont(font());
    // The same text is drawn twice in the same place, each time clipped to one part, so a digit on
    // the boundary changes colour midway.
    p.setClipRect(ground);
    p.setPen(Qt::black);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(QColor(255 - m_foreColor.red(), 255 - m_foreColor.green(), 255 - m_foreColor.blue()));
    p.drawText(inner, Qt::AlignCenter, text);
}

}  // namespace widgets
