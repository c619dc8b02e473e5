// A push button with a two-image picture: the left half is shown while the button is enabled,
// the right half (greyed) while it is disabled; the picture stands left or right of the
// caption. The caption is drawn as it is, blanks included ("Далее  "). A button of the cancel
// kind shows the red cross and is pressed by Escape when no focused control takes that key.
#pragma once

#include <QPixmap>
#include <QPushButton>

namespace widgets {

class GlyphButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(bool GlyphRight READ GlyphRight WRITE setGlyphRight)
    Q_PROPERTY(bool CancelKind READ CancelKind WRITE setCancelKind)

public:
    enum TButtonLayout { blGlyphLeft, blGlyphRight };

    explicit GlyphButton(QWidget* parent = nullptr);

    // The two images side by side (normal, greyed), as a 32 by 16 picture holds two 16 by 16.
    QPixmap Glyph() const { return m_glyph; }
    void setGlyph(const QPixmap& twoImages);
    // The image shown now: the normal one, or the greyed one while disabled.
    QPixmap currentImage() const;

    TButtonLayout Layout() const { return m_layout; }
    void setLayout(TButtonLayout layout);
    bool GlyphRight() const { return m_layout == blGlyphRight; }
    void setGlyphRight(bool right) { setLayout(right ? blGlyphRight : blGlyphLeft); }

    bool CancelKind() const { return m_cancel; }
    void setCancelKind(bool cancel);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void watchWindow();

    QPixmap m_glyph;
    QPixmap m_normal;
    QPixmap m_greyed;
    TButtonLayout m_layout = blGlyphLeft;
    bool m_cancel = false;
    QObject* m_watched = nullptr;
};

}  // namespace widgets
