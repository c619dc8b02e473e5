/*
 * Lets the owner of a list paint its rows. For each row the delegate calls the list's drawItem(),
 * which prepares the colours and runs OnDrawItem or, without one, draws plain text; the delegate
 * then lays the focus frame on top. ItemIndex() reports the selected row, which may differ from
 * the current row that the keyboard moves. Enter and a double click both end in DblClick().
 */
#include "widgets/OwnerDrawListBox.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

namespace widgets {

namespace {

class OwnerDrawDelegate : public QStyledItemDelegate {
public:
    explicit OwnerDrawDelegate(OwnerDrawListBox* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The callback may change pen, brush or font; restoring keeps that out of the focus frame
        // and the next row.
        painter->save();
        painter->setFont(m_list->font());
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        m_list->drawItem(painter, option.rect, index.row(), selected);
        painter->restore();
        // The item state marks the current row, and the list itself must hold the focus as well.
        if (option.state.testFlag(QStyle::State_HasFocus) && m_list->hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(m_list);
            focus.rect = option.rect;
            // Some styles leave the frame out unless the focus is flagged as coming from the
            // keyboard.
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
            focus.backgroundColor = m_list->preparedBrush(selected);
            m_list->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, m_list);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The width still follows the text, while the height is the list's fixed one, whatever the
        // font.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_list->ItemHeight());
    }

private:
    OwnerDrawListBox* m_list;
};

}  // namespace

OwnerDrawListBox::OwnerDrawListBox(QWidget* parent) : QListWidget(parent) {
    // The view does not own its delegate; the list is made its parent so that it is deleted with
    // the list.
    setItemDelegate(new OwnerDrawDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the view measure one row for all, which holds because sizeHint gives each row the same
    // height.
    setUniformItemSizes(true);
}

void OwnerDrawListBox::setItemHeight(int height) {
    m_itemHeight = height;
    // Rows already laid out keep their old height until the layout is redone.
    doItemsLayout();
}

int OwnerDrawListBox::ItemIndex() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.constFirst());
}

void OwnerDrawListBox::setItemIndex(int index) {
    if (index < 0 || index >= count()) {
        clearSelection();
        // An index out of range, -1 included, leaves no current row either, so Enter then finds
        // nothing to select.
        setCurrentRow(-1);
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

QStringList OwnerDrawListBox::Items() const {
    QStringList items;
    for (int i = 0; i < count(); ++i) items << item(i)->text();
    return items;
}

void OwnerDrawListBox::addEntry(const QString& text) {
    addItem(text);
    // Sorting can shift rows already present, so an index taken before the call may afterwards
    // mean another item.
    if (isSortingEnabled()) sortItems(Qt::AscendingOrder);
}

QColor OwnerDrawListBox::preparedBrush(bool selected) const {
    // The Active group is named outright, so the colours stay the same when the window is
    // inactive.
    return palette().color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base);
}

QColor OwnerDrawListBox::preparedFont(bool selected) const {
    return palette().color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
}

void OwnerDrawListBox::drawItem(QPainter* painter, const QRect& rect, int index, bool selected) {
    // The colours are only carried in the canvas; apart from the font, the painter is not set up,
    // so a callback must apply them itself.
    DrawCanvas canvas{painter, rect, preparedBrush(selected), preparedFont(selected)};
    if (OnDrawItem) {
        OnDrawItem(canvas, index);
        return;
    }
    painter->fillRect(rect, canvas.brushColor);
    painter->setPen(canvas.fontColor);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop, item(index)->text());
}

void OwnerDrawListBox::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, which is masked out; with Shift, Ctrl or Alt the
    // key goes to the base class.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QListWidget::keyPressEvent(event);
        return;
    }
    // A row can be current without being selected, so it is selected first and a DblClick()
    // handler finds it through ItemIndex().
    if (ItemIndex() < 0 && currentRow() >= 0) setItemIndex(currentRow());
    if (ItemIndex() >= 0) emit DblClick();
}

void OwnerDrawListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    emit DblClick();
}

}  // namespace widgets
