// A framed group of radio buttons addressed by item index, one item under another. Click() is
// emitted whenever the selected item changes, by a click or by setItemIndex; a click on the
// item already selected changes nothing and emits nothing.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace widgets {

class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit RadioGroup(QWidget* parent = nullptr);

    QStringList Items() const { return m_items; }
    void setItems(const QStringList& items);
    int ItemIndex() const { return m_index; }
    void setItemIndex(int index);
    QRadioButton* button(int index) const { return m_buttons.value(index); }

signals:
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    QStringList m_items;
    QList<QRadioButton*> m_buttons;
    QButtonGroup* m_group;
    int m_index = -1;
};

}  // namespace widgets
