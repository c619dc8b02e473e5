#include "widgets/OwnerDrawListBox.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace widgets {

namespace {

class OwnerDrawDelegate : public QStyledItemDelegate {
public:
    explicit OwnerDrawDelegate(OwnerDrawListBox* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        painter->setFont(m_list->font());
        m_list->drawItem(painter, option.rect, index.row(),
                         option.state.testFlag(QStyle::State_Selected));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_list->ItemHeight());
    }

private:
    OwnerDrawListBox* m_list;
};

}  // namespace

OwnerDrawListBox::OwnerDrawListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new OwnerDrawDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

void OwnerDrawListBox::setItemHeight(int height) {
    m_itemHeight = height;
    doItemsLayout();
}

int OwnerDrawListBox::ItemIndex() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.constFirst());
}

void OwnerDrawListBox::setItemIndex(int index) {
    if (index < 0 || index >= count()) {
        clearSelection();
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
    if (isSortingEnabled()) sortItems(Qt::AscendingOrder);
}

QColor OwnerDrawListBox::preparedBrush(bool selected) const {
    return palette().color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base);
}

QColor OwnerDrawListBox::preparedFont(bool selected) const {
    return palette().color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
}

void OwnerDrawListBox::drawItem(QPainter* painter, const QRect& rect, int index, bool selected) {
    DrawCanvas canvas{painter, rect, preparedBrush(selected), preparedFont(selected)};
    if (OnDrawItem) {
        OnDrawItem(canvas, index);
        return;
    }
    painter->fillRect(rect, canvas.brushColor);
    painter->setPen(canvas.fontColor);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop, item(index)->text());
}

void OwnerDrawListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    emit DblClick();
}

}  // namespace widgets
