#include "engine/sql/Collation.h"

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <cstring>

#include "engine/Error.h"

namespace engine::sql {

namespace {

int compareUtf8(void* collator, int n1, const void* a, int n2, const void* b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(collator),
                                                static_cast<const char*>(a), n1,
                                                static_cast<const char*>(b), n2, &status);
    if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    const int c = std::memcmp(a, b, size_t(std::min(n1, n2)));
    return c != 0 ? c : n1 - n2;
}

void closeCollator(void* collator) { ucol_close(static_cast<UCollator*>(collator)); }

void registerOne(sqlite3* db, const char* name, const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    if (U_FAILURE(status) || !collator)
        throw Error(QStringLiteral("Нет правил сравнения строк для языка '%1': %2")
                        .arg(QString::fromLatin1(locale), QString::fromLatin1(u_errorName(status))));
    // Tertiary strength: letters first, then accents, then case, so that "иванов" stands
    // next to "Иванов" and not after every capital.
    ucol_setStrength(collator, UCOL_TERTIARY);
    if (sqlite3_create_collation_v2(db, name, SQLITE_UTF8, collator, compareUtf8, closeCollator) !=
        SQLITE_OK) {
        ucol_close(collator);
        throw Error(QStringLiteral("Не удаётся зарегистрировать сравнение строк %1: %2")
                        .arg(QString::fromLatin1(name), QString::fromUtf8(sqlite3_errmsg(db))));
    }
}

}  // namespace

void registerCollations(sqlite3* db) {
    registerOne(db, "RU", "ru");
    registerOne(db, "UNICODE", "");
}

const char* collationForCodePage(int codePage) {
    switch (codePage) {
        case 855:
        case 866:
        case 1251:
            return "RU";
        default:
            return "UNICODE";
    }
}

}  // namespace engine::sql
