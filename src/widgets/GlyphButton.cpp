/*
 * Paints a push button's picture and caption itself, leaving only the bare button to the style,
 * and lets a cancel button answer Escape for its whole window. setGlyph cuts the picture into
 * halves once, and painting picks one through currentImage(). For Escape, watchWindow() puts an
 * event filter on the top-level window; it runs when the kind is set and again on show, because
 * the button may have been moved into another window in between.
 */
#include "widgets/GlyphButton.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace widgets {

GlyphButton::GlyphButton(QWidget* parent) : QPushButton(parent) {
    // In a QDialog a push button is auto-default unless told otherwise, and Enter could then press
    // it.
    setAutoDefault(false);
}

void GlyphButton::setGlyph(const QPixmap& twoImages) {
    m_glyph = twoImages;
    if (twoImages.isNull()) {
        m_normal = m_greyed = QPixmap();
    } else {
        const int half = twoImages.width() / 2;
        m_normal = twoImages.copy(0, 0, half, twoImages.height());
        // The right half takes the odd pixel: a width of 33 is cut into 16 and 17.
        m_greyed = twoImages.copy(half, 0, twoImages.width() - half, twoImages.height());
    }
    update();
}

QPixmap GlyphButton::currentImage() const {
    return isEnabled() ? m_normal : m_greyed;
}

void GlyphButton::setLayout(TButtonLayout layout) {
    m_layout = layout;
    update();
}

void GlyphButton::setCancelKind(bool cancel) {
    m_cancel = cancel;
    // A picture set earlier is kept; the cross only fills an empty place.
    if (cancel && m_glyph.isNull()) setGlyph(QPixmap(QStringLiteral(":/images/cancel.png")));
    watchWindow();
}

QSize GlyphButton::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    // The same 4-pixel gap that paintEvent leaves between picture and caption.
    if (!m_normal.isNull()) hint.rwidth() += m_normal.width() + 4;
    return hint;
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Caption and icon are taken out of the option, or the style would draw them a second time
    // under those painted below.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QPixmap image = currentImage();
    const QString caption = text();
    const QFontMetrics metrics(font());
    const int textWidth = caption.isEmpty() ? 0 : metrics.horizontalAdvance(caption);
    const int imageWidth = image.isNull() ? 0 : image.width();
    const int spacing = (imageWidth > 0 && textWidth > 0) ? 4 : 0;
    // Picture, gap and caption are centred as one block. With width 100, picture 16 and caption
    // 40, x is 20 and the caption starts at 40; with the picture on the right, the caption starts
    // at 20 and the picture at 64.
    int x = (width() - imageWidth - spacing - textWidth) / 2;
    const int shift = isDown() ? 1 : 0;
    x += shift;
    const int imageTop = (height() - image.height()) / 2 + shift;
    const int textTop = (height() - metrics.height()) / 2 + shift;
    int imageX = x;
    int textX = x + imageWidth + spacing;
    if (m_layout == blGlyphRight) {
        textX = x;
        imageX = x + textWidth + spacing;
    }
    if (!image.isNull()) painter.drawPixmap(imageX, imageTop, image);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(QRect(textX, textTop, textWidth + 1, metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, caption);
}

void GlyphButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    watchWindow();
}

void GlyphButton::watchWindow() {
    QWidget* top = window();
    // A button that is still its own window has nothing to watch, and a window already watched
    // needs no second filter.
    if (!m_cancel || top == this || top == m_watched) return;
    if (m_watched) m_watched->removeEventFilter(this);
    m_watched = top;
    top->installEventFilter(this);
}

// Escape reaches the window only when the focused control (and its parents) ignored it.
bool GlyphButton::eventFilter(QObject* watched, QEvent* event) {
    if (m_cancel && watched == m_watched && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && isEnabled() &&
            isVisible()) {
            click();
            // The key stops here, so a QDialog does not also reject itself on the same Escape. A
            // disabled or hidden button lets the key through.
            return true;
        }
    }
    return QPushButton::eventFilter(watched, event);
}

}  // namespace widgets
