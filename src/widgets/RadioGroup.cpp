/*
 * Builds one radio button per text and keeps m_index in step with the checked one. A click and a
 * call from the program both go through setItemIndex(), the only place that emits Click().
 * Replacing the items drops the selection silently.
 */
#include "widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace widgets {

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent), m_group(new QButtonGroup(this)) {
    // idClicked answers clicks, not setChecked(), so setItemIndex() does not call itself through
    // it.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { setItemIndex(id); });
}

void RadioGroup::setItems(const QStringList& items) {
    // A deleted button leaves its parent and the button group by itself.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_items = items;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setObjectName(objectName() + QStringLiteral("_item%1").arg(i));
        m_group->addButton(button, i);
        m_buttons << button;
        // A child added to a parent already on screen stays hidden until shown.
        button->show();
    }
    m_index = -1;
    placeButtons();
}

void RadioGroup::setItemIndex(int index) {
    if (index < -1 || index >= m_buttons.size()) index = -1;
    if (index == m_index) return;
    m_index = index;
    if (index >= 0) {
        m_buttons[index]->setChecked(true);
    } else if (QAbstractButton* checked = m_group->checkedButton()) {
        // An exclusive group refuses to uncheck its checked button, so the rule is lifted for a
        // moment.
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
    emit Click();
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    placeButtons();
}

// The items share the height below the caption equally, as a framed group does.
void RadioGroup::placeButtons() {
    if (m_buttons.isEmpty()) return;
    const int top = 20;
    // With height 100 and four items the step is (100 - 24) / 4 = 19, placing them at 20, 39, 58
    // and 77.
    const int step = qMax(16, (height() - top - 4) / int(m_buttons.size()));
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setGeometry(8, top + i * step,
                                  qMin(m_buttons[i]->sizeHint().width(), width() - 16),
                                  qMin(step, 17));
}

}  // namespace widgets
