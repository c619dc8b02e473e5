// A list box whose items its owner draws, with a fixed item height (16). Before the draw
// callback runs the list prepares the canvas: its font, and the colours of an ordinary item
// (window background, window text) or of the selected one (highlight, highlighted text). The
// callback fills the item, may change the text colour and draws the text. While the list has
// the input focus its current item wears a focus frame over what the callback drew.
#pragma once

#include <QColor>
#include <QListWidget>
#include <QRect>
#include <functional>

class QPainter;

namespace widgets {

struct DrawCanvas {
    QPainter* painter;
    QRect rect;
    QColor brushColor;  // prepared background
    QColor fontColor;   // prepared text colour; the callback may change it before drawing
};

class OwnerDrawListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)

public:
    explicit OwnerDrawListBox(QWidget* parent = nullptr);

    int ItemHeight() const { return m_itemHeight; }
    void setItemHeight(int height);

    // Index of the selected item, -1 when none is selected.
    int ItemIndex() const;
    void setItemIndex(int index);

    // Every item's text, in list order.
    QStringList Items() const;
    // Adds an item: at its sorted place when the list is sorted, else at the end.
    void addEntry(const QString& text);

    // Prepares a canvas for the item at index and runs the callback (or the plain drawing).
    void drawItem(QPainter* painter, const QRect& rect, int index, bool selected);

    std::function<void(DrawCanvas& canvas, int index)> OnDrawItem;

    // The canvas colours the list prepares for an item.
    QColor preparedBrush(bool selected) const;
    QColor preparedFont(bool selected) const;

signals:
    // A double click, or Enter on the current item (which Enter selects first).
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_itemHeight = 16;
};

}  // namespace widgets
