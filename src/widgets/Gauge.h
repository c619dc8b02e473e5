// A horizontal bar gauge: a blue bar on white in a thin border, with the percentage done in
// bold in the middle, drawn so that it inverts the colours under it (black on the white,
// yellow on the blue). It redraws itself at once, without waiting for the event loop, when the
// whole percentage changes, and not otherwise.
#pragma once

#include <QColor>
#include <QWidget>

namespace widgets {

// The gauge's numbers and their rules, apart from the widget, so that another thread can keep
// a copy of a gauge's state and send it over only when the percentage shown changes.
class GaugeScale {
public:
    qint64 MinValue() const { return m_min; }
    qint64 MaxValue() const { return m_max; }
    qint64 Progress() const { return m_progress; }
    // Refuses a maximum below the minimum: throws std::range_error with the (UTF-8) text
    // "Значение должно быть между 1 и 2147483647". A maximum below the current progress
    // lowers the progress to it.
    void SetMaxValue(qint64 value);
    // Clamped to [MinValue, MaxValue].
    void SetProgress(qint64 value);
    // 100 * Progress / MaxValue, rounded towards zero; 0 when MaxValue is 0.
    int PercentDone() const;

private:
    qint64 m_min = 0;
    qint64 m_max = 100;
    qint64 m_progress = 0;
};

class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent = nullptr);

    qint64 MinValue() const { return m_scale.MinValue(); }
    qint64 MaxValue() const { return m_scale.MaxValue(); }
    qint64 Progress() const { return m_scale.Progress(); }
    // As GaugeScale's.
    void SetMaxValue(qint64 value);
    void SetProgress(qint64 value);
    void AddProgress(qint64 delta) { SetProgress(Progress() + delta); }
    int PercentDone() const { return m_scale.PercentDone(); }

    QColor ForeColor() const { return m_foreColor; }
    void SetForeColor(const QColor& color);

    QSize sizeHint() const override { return {262, 21}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed(int oldPercent);

    GaugeScale m_scale;
    QColor m_foreColor = Qt::blue;
};

}  // namespace widgets
