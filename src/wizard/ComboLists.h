// Item handling of drop-down lists as the wizard's lists behave: adding an item never selects
// one, and removing the selected item leaves none selected.
#pragma once

#include <QString>

class QComboBox;

// Inserts text at its place in case-insensitive order.
void AddSorted(QComboBox* combo, const QString& text);
// The same for a name of the system's (a file's, or an alias's from the aliases file): shown
// readably (engine::readableText), kept as it is for CurrentName.
void AddSortedName(QComboBox* combo, const QString& name);
// The name the current item stands for: as given to AddSortedName, else its text.
QString CurrentName(const QComboBox* combo);
// Appends text at the end.
void AddLast(QComboBox* combo, const QString& text);
// Removes the item at index; the selection stays on the same item, or on none.
void RemoveAt(QComboBox* combo, int index);
