#include "wizard/ComboLists.h"

#include <QComboBox>

namespace {
void insertKeepingSelection(QComboBox* combo, int at, const QString& text) {
    const int selected = combo->currentIndex();
    combo->insertItem(at, text);
    combo->setCurrentIndex(selected < 0 ? -1 : (at <= selected ? selected + 1 : selected));
}
}  // namespace

void AddSorted(QComboBox* combo, const QString& text) {
    int at = 0;
    while (at < combo->count() &&
           QString::compare(combo->itemText(at), text, Qt::CaseInsensitive) <= 0)
        ++at;
    insertKeepingSelection(combo, at, text);
}

void AddLast(QComboBox* combo, const QString& text) {
    insertKeepingSelection(combo, combo->count(), text);
}

void RemoveAt(QComboBox* combo, int index) {
    const int selected = combo->currentIndex();
    combo->removeItem(index);
    combo->setCurrentIndex(selected == index ? -1 : (index < selected ? selected - 1 : selected));
}
