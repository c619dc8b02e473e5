// Field entries: the text of every item of the field lists and of the sort list. An entry is
// the field definition's number, zero-padded to the digit count of the last definition's
// number, then " - ", then the field's name ("07 - CLIENT"). FieldNoOf and FieldNameOf take an
// entry apart at its first " - "; everything that needs a field from a list item goes through
// them.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include "engine/DataSet.h"
#include "engine/FieldType.h"

// count copies of c; a count of 0 (or less) gives the empty string.
QString RepeatChar(QChar c, int count);
// The text before the first " - ", read as a decimal number (leading zeros allowed); 0 when it
// is not a number.
int FieldNoOf(const QString& entry);
// The text behind the first " - ", to the end; empty when the entry has no " - ".
QString FieldNameOf(const QString& entry);

// The entry of field `number` in a table whose last field definition has number lastNumber.
QString FieldEntry(int number, int lastNumber, const QString& name);
// One entry per definition, in definition order (the list building of FillFieldLists).
QStringList FieldEntries(const engine::FieldDefList& defs);

// Types that cannot be exported through the field lists: drawn grey, refused by the moves.
bool IsRefusedType(engine::TFieldType type);
// Types velloran-export writes: every one with a value (memos as their text, binary kinds as
// hexadecimal in text and as their bytes in a new table); not ftUnknown, not ftCursor.
bool IsWritableType(engine::TFieldType type);
