#include "engine/Collation.h"

#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/Error.h"
#include "engine/CollationWeights.h"

namespace engine::sql {

namespace {

// The collator is opened at once (a locale ICU lacks fails the registration); the table of its
// weights, which takes a good part of a statement's start to make, is made at the first
// comparison, so that a statement that compares no text never pays for it.
struct Collation {
    UCollator* collator;
    std::string locale;
    std::once_flag made;
    const WeightTable* table = nullptr;

    // The table; none when it could not be made (ICU then compares every pair).
    const WeightTable* weights() {
        try {
            std::call_once(made, [this] { table = &tableFor(locale.c_str(), collator); });
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return table;
    }
};

int compareUtf8(void* context, int n1, const void* a, int n2, const void* b) {
    auto* collation = static_cast<Collation*>(context);
    const WeightTable* table = collation->weights();
    const int order = table ? table->compare(static_cast<const uint8_t*>(a), n1,
                                             static_cast<const uint8_t*>(b), n2)
                            : kNotCovered;
    return order != kNotCovered ? order : compareByIcu(collation->collator, n1, a, n2, b);
}

void closeCollation(void* context) {
    auto* collation = static_cast<Collation*>(context);
    ucol_close(collation->collator);
    delete collation;
}

Collation* openCollation(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    if (U_FAILURE(status) || !collator)
        throw Error(
            QStringLiteral("Нет правил сравнения строк для языка '%1': %2")
                .arg(QString::fromLatin1(locale), QString::fromLatin1(u_errorName(status))));
    // Tertiary strength: letters first, then accents, then case, so that "иванов" stands
    // next to "Иванов" and not after every capital.
    ucol_setStrength(collator, UCOL_TERTIARY);
    return new Collation{collator, locale, {}, nullptr};
}

const char* localeOf(const char* name) {
    if (std::strcmp(name, "RU") == 0) return "ru";
    if (std::strcmp(name, "UNICODE") == 0) return "";
    return nullptr;
}

void registerOne(sqlite3* db, const char* name) {
    Collation* collation = openCollation(localeOf(name));
    if (sqlite3_create_collation_v2(db, name, SQLITE_UTF8, collation, compareUtf8,
                                    closeCollation) != SQLITE_OK) {
        closeCollation(collation);
        throw Error(QStringLiteral("Не удаётся зарегистрировать сравнение строк %1: %2")
                        .arg(QString::fromLatin1(name), QString::fromUtf8(sqlite3_errmsg(db))));
    }
}

Collation& collationForTest(const char* name) {
    static const std::unique_ptr<Collation, void (*)(void*)> ru(openCollation("ru"),
                                                                closeCollation);
    static const std::unique_ptr<Collation, void (*)(void*)> root(openCollation(""),
                                                                  closeCollation);
    if (!localeOf(name)) throw Error(QStringLiteral("Нет сравнения строк %1").arg(name));
    return std::strcmp(name, "RU") == 0 ? *ru : *root;
}

}  // namespace

void registerCollations(sqlite3* db) {
    registerOne(db, "RU");
    registerOne(db, "UNICODE");
}

const char* collationForCodePage(int codePage) {
    switch (codePage) {
        case 855:
        case 866:
        case 1125:
        case 1251:
        case 10007:
        case 20866:
        case 21866:
        case 28595:
            return "RU";
        default:
            return "UNICODE";
    }
}

int compareForTest(const char* collation, std::string_view a, std::string_view b, bool fastPath) {
    Collation& c = collationForTest(collation);
    if (fastPath) return compareUtf8(&c, int(a.size()), a.data(), int(b.size()), b.data());
    return compareByIcu(c.collator, int(a.size()), a.data(), int(b.size()), b.data());
}

bool fastPathCovers(const char* collation, std::string_view utf8) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    return collationForTest(collation).weights()->covers(p, p + utf8.size());
}

TextOrder::TextOrder(const char* collation) {
    const char* locale = localeOf(collation);
    if (!locale) throw Error(QStringLiteral("Нет сравнения строк %1").arg(collation));
    m_collation = openCollation(locale);
}

TextOrder::~TextOrder() {
    closeCollation(m_collation);
}

int TextOrder::compare(const char* a, int na, const char* b, int nb) const {
    return compareUtf8(m_collation, na, a, nb, b);
}

SortKeyMaker::SortKeyMaker(const char* collation) {
    const char* locale = localeOf(collation);
    if (!locale) throw Error(QStringLiteral("Нет сравнения строк %1").arg(collation));
    Collation* c = openCollation(locale);
    m_collator = std::exchange(c->collator, nullptr);
    m_table = &tableFor(locale, static_cast<const UCollator*>(m_collator));
    delete c;
}

bool SortKeyMaker::appendFromTable(QStringView text, std::string& out) {
    return static_cast<const WeightTable*>(m_table)->appendKey(
        reinterpret_cast<const char16_t*>(text.utf16()), text.size(), out, m_scratch);
}

SortKeyMaker::~SortKeyMaker() {
    ucol_close(static_cast<UCollator*>(m_collator));
}

// ICU's key ends with a zero byte and holds no other, so where two keys differ the texts'
// order is decided there; equal keys leave it to the UTF-8 bytes that follow, as compareByIcu
// leaves it to compareBytes.
void SortKeyMaker::append(QStringView text, std::string& out) {
    const auto* collator = static_cast<const UCollator*>(m_collator);
    const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = int32_t(text.size());
    const size_t start = out.size();
    size_t room = 16 + 4 * size_t(length);
    for (;;) {
        out.resize(start + room);
        const int32_t n = ucol_getSortKey(
            collator, chars, length, reinterpret_cast<uint8_t*>(out.data() + start), int32_t(room));
        if (n > 0 && size_t(n) <= room) {
            out.resize(start + size_t(n));
            break;
        }
        room = n > 0 ? size_t(n) : 2 * room;
    }
    m_utf8.clear();
    m_utf8.resize(3 * size_t(length));
    int32_t bytes = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(m_utf8.data(), int32_t(m_utf8.size()), &bytes, chars, length, 0xFFFD,
                       nullptr, &status);
    out.append(m_utf8.data(), size_t(std::max(bytes, 0)));
}

}  // namespace engine::sql
