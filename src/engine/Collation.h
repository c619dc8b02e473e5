// Dictionary order for the text of queries. The text columns of the table modules are declared
// with the collation of their table's code page, so that comparisons, ORDER BY, GROUP BY, MIN
// and MAX of those columns follow the alphabet of the table's users: "RU" (Russian, for the
// Cyrillic code pages) or "UNICODE" (the common Unicode order, for the others). Strings the
// collator finds equal but that differ in their bytes are ordered by their bytes, so that
// distinct values stay distinct.
//
// Comparing through ICU for every pair is a large part of the cost of ORDER BY, so each keeps
// a table of the weights ICU gives the common characters (ASCII, Cyrillic, Latin letters with
// accents, punctuation) taken apart; a pair made only of those is compared by the table, with
// exactly ICU's answer, and any other pair (or invalid UTF-8) by ICU itself.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace engine::sql {

// Registers "RU" and "UNICODE" on a connection; throws engine::Error when ICU has no collator.
void registerCollations(sqlite3* db);

// The collation a table's text columns are declared with, by the table's code page.
const char* collationForCodePage(int codePage);

// For tests: the order the collation `collation` ("RU" or "UNICODE") gives a and b (UTF-8),
// through its table where it can (fastPath) or through ICU alone; only the sign counts.
int compareForTest(const char* collation, std::string_view a, std::string_view b, bool fastPath);

// For tests: whether every character of utf8 is in the table of `collation`.
bool fastPathCovers(const char* collation, std::string_view utf8);

// The order of one collation ("RU" or "UNICODE") as registerCollations gives it to SQLite: the
// very function a connection compares two texts of that collation with. compare() may run on
// several threads at once (ICU's collator is read only).
class TextOrder {
public:
    // Throws engine::Error when ICU has no collator.
    explicit TextOrder(const char* collation);
    ~TextOrder();
    TextOrder(const TextOrder&) = delete;
    TextOrder& operator=(const TextOrder&) = delete;

    // The order of a and b (UTF-8): negative, 0 or positive, the collation's own answer.
    int compare(const char* a, int na, const char* b, int nb) const;

private:
    void* m_collation;
};

}  // namespace engine::sql

namespace engine::sql {

// Sort keys of one collation, made once per value so that a sort compares bytes instead of
// calling the collator for every comparison: two keys compared as bytes (memcmp over the
// shorter length, then the shorter first) order their texts exactly as the collation does,
// ties the collator leaves broken by the texts' UTF-8 bytes. One maker per thread.
class SortKeyMaker {
public:
    // collation: "RU" or "UNICODE". Throws engine::Error when ICU has no collator.
    explicit SortKeyMaker(const char* collation);
    ~SortKeyMaker();
    SortKeyMaker(const SortKeyMaker&) = delete;
    SortKeyMaker& operator=(const SortKeyMaker&) = delete;

    // Appends the key of `text` to out.
    void append(QStringView text, std::string& out);

    // Appends a key made from the collation's table of common characters (ASCII, Cyrillic,
    // Latin letters with accents, punctuation) and returns true when every character of `text`
    // is in it; returns false, out unchanged, otherwise. Such keys order their texts as the
    // collator does, at a fraction of the cost of append(), but leave the ties to the caller:
    // texts the collator finds equal have equal keys, to be ordered by their code points for
    // the order of append(). The two kinds of key do not compare with each other: a sort
    // makes all its keys of one kind.
    bool appendFromTable(QStringView text, std::string& out);

private:
    void* m_collator;
    const void* m_table = nullptr;
    std::string m_utf8;
    std::vector<uint8_t> m_scratch;
};

}  // namespace engine::sql
