/*
 * Adds and removes combo box entries while the selection stays on the same entry, whose index is
 * shifted when needed. The sorted insertions scan from the top, so they rely on the list being in
 * order already.
 */
#include "wizard/ComboLists.h"

#include <QComboBox>

#include "core/LocalPath.h"

namespace {
void insertKeepingSelection(QComboBox* combo, int at, const QString& text,
                            const QVariant& data = {}) {
    const int selected = combo->currentIndex();
    combo->insertItem(at, text, data);
    // Set even for -1, since Qt selects the first entry put into an empty combo. With 2 selected,
    // inserting at 1 gives 3, at 3 leaves 2.
    combo->setCurrentIndex(selected < 0 ? -1 : (at <= selected ? selected + 1 : selected));
}
}  // namespace

void AddSorted(QComboBox* combo, const QString& text) {
    int at = 0;
    // Equal texts compare as 0 and are passed over, so a duplicate goes after those present.
    while (at < combo->count() &&
           QString::compare(combo->itemText(at), text, Qt::CaseInsensitive) <= 0)
        ++at;
    insertKeepingSelection(combo, at, text);
}

void AddSortedName(QComboBox* combo, const QString& name) {
    const QString text = engine::readableText(name);
    int at = 0;
    while (at < combo->count() &&
           QString::compare(combo->itemText(at), text, Qt::CaseInsensitive) <= 0)
        ++at;
    // The exact name travels as item data, since the readable text may differ from it;
    // CurrentName() reads it back.
    insertKeepingSelection(combo, at, text, name);
}

QString CurrentName(const QComboBox* combo) {
    const QVariant name = combo->currentData();
    return name.isValid() ? name.toString() : combo->currentText();
}

void AddLast(QComboBox* combo, const QString& text) {
    insertKeepingSelection(combo, combo->count(), text);
}

void RemoveAt(QComboBox* combo, int index) {
    const int selected = combo->currentIndex();
    combo->removeItem(index);
    // Removing the selected entry selects nothing; with 3 selected, removing 1 gives 2.
    combo->setCurrentIndex(selected == index ? -1 : (index < selected ? selected - 1 : selected));
}
