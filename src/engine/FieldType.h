// Field data types of the data-access layer, in their fixed order (the numbers are part of
// the contract: the field lists colour and refuse fields by type), and field definitions.
#pragma once

#include <QList>
#include <QString>

namespace engine {

enum TFieldType {
    ftUnknown = 0,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,  // 14
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor  // 22
};

// "ftString", "ftAutoInc", ...: the type's name as the enumeration spells it.
QString fieldTypeName(TFieldType type);

// One item of FieldDefs. `number` counts from 1 in table order; `size` is the declared size
// (characters for strings, bytes for bytes and blobs, scale for BCD, 0 where the type has none).
struct FieldDef {
    int number = 0;
    QString name;
    TFieldType type = ftUnknown;
    int size = 0;
    bool required = false;
    // The width and decimals of a numeric field as a dBase source declares them (N and F
    // fields); 0 when the source has none. A new dBase table keeps them.
    int numericWidth = 0;
    int numericDecimals = 0;
    // An F field: its values may need the exponent form where the declared decimals do not
    // hold their digits, and a new dBase table writes them so too.
    bool numericFloating = false;
};

using FieldDefs = QList<FieldDef>;

// Gives a field whose name an earlier field already has (without regard to case) a name of its
// own: the name with 1, 2, ... at its end, cut to `maxLength` characters so that the number
// fits, so that every field can be reached and exported by its name.
void makeFieldNamesUnique(FieldDefs& defs, int maxLength);

}  // namespace engine
