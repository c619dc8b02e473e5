#include "engine/FieldType.h"

namespace engine {

QString fieldTypeName(TFieldType type) {
    static const char* const names[] = {
        "ftUnknown", "ftString",   "ftSmallint", "ftInteger",  "ftWord",        "ftBoolean",
        "ftFloat",   "ftCurrency", "ftBCD",      "ftDate",     "ftTime",        "ftDateTime",
        "ftBytes",   "ftVarBytes", "ftAutoInc",  "ftBlob",     "ftMemo",        "ftGraphic",
        "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor"};
    const int i = static_cast<int>(type);
    return (i >= 0 && i <= ftCursor) ? QString::fromLatin1(names[i]) : QStringLiteral("ftUnknown");
}

}  // namespace engine
