// The weight-table comparison of the "RU" and "UNICODE" collations against ICU alone: the same
// sign for every pair, on random pairs shaped like the ones a sort meets (shared prefixes, case
// variants, е/ё, punctuation) and on pairs with characters the table sends to ICU.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/Collation.h"

namespace {

using engine::sql::compareForTest;
using engine::sql::fastPathCovers;

const char* const collations[] = {"RU", "UNICODE"};

int sign(int v) {
    return (v > 0) - (v < 0);
}

std::vector<std::string> utf8Range(char32_t first, char32_t last) {
    std::vector<std::string> out;
    for (char32_t c = first; c <= last; ++c)
        out.push_back(QString::fromUcs4(&c, 1).toUtf8().toStdString());
    return out;
}

std::vector<std::string> split(const char* utf8) {
    const QString s = QString::fromUtf8(utf8);
    std::vector<std::string> out;
    for (const QChar c : s) out.push_back(QString(c).toUtf8().toStdString());
    return out;
}

// Characters of the kind the table is for, grouped so that the generator can weight them.
struct Alphabet {
    std::vector<std::string> cyrLower = utf8Range(U'а', U'я');
    std::vector<std::string> cyrUpper = utf8Range(U'А', U'Я');
    std::vector<std::string> yo = split("еЕёЁ");
    std::vector<std::string> cyrOther = utf8Range(U'\u0400', U'\u040F');
    std::vector<std::string> ascii = utf8Range(U'\x20', U'\x7E');
    std::vector<std::string> spaces =
        split(" -.,'\"\u00A0\u2013\u2014\u00AB\u00BB\u2019\u201C\u201D");
    std::vector<std::string> latinAccents = split("éÉüÜçàñøÅ");
    // Several primaries each: "No", "...", "ss".
    std::vector<std::string> expanding = split("№…ßæ™");
};

// Characters and bytes the table must leave to ICU: combining marks (alone and forming "й"),
// the middle dot of "L·", other scripts, control characters and malformed UTF-8.
// clang-format off
const std::vector<std::string> uncovered = {
    "e\xCC\x81", "\xD0\xB8\xCC\x86", "L\xC2\xB7", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
    "\x01", std::string(1, '\0'), "\x7F", "\xFF", "\xD0", "\xE2\x80", "\xC0\xAF",
    "\xED\xA0\x80", "\xCC\x88", "\xE2\x80\x8B", "\xEF\xBC\xA1",
    "\xEF\xB7\x90", "\xEF\xB7\x91"};
// clang-format on

class Generator {
public:
    explicit Generator(uint64_t seed) : m_rng(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    std::string piece() {
        const int r = below(100);
        const auto pick = [&](const std::vector<std::string>& v) {
            return v[size_t(below(int(v.size())))];
        };
        if (r < 40) return pick(m_abc.cyrLower);
        if (r < 52) return pick(m_abc.cyrUpper);
        if (r < 62) return pick(m_abc.yo);
        if (r < 66) return pick(m_abc.cyrOther);
        if (r < 82) return pick(m_abc.ascii);
        if (r < 92) return pick(m_abc.spaces);
        if (r < 97) return pick(m_abc.latinAccents);
        return pick(m_abc.expanding);
    }

    std::vector<std::string> word() {
        std::vector<std::string> w(size_t(below(9)));
        for (auto& p : w) p = piece();
        return w;
    }

    static std::string join(const std::vector<std::string>& w) {
        std::string s;
        for (const auto& p : w) s += p;
        return s;
    }

    static std::string recase(const std::string& p, bool upper) {
        const QString s = QString::fromUtf8(p);
        return (upper ? s.toUpper() : s.toLower()).toUtf8().toStdString();
    }

    // A pair of covered strings: independent, or b made from a by a small change.
    std::pair<std::string, std::string> pair() {
        std::vector<std::string> a = word(), b = a;
        const size_t at = a.empty() ? 0 : size_t(below(int(a.size())));
        switch (below(8)) {
            case 0:
                b = word();
                break;
            case 1:
                if (!b.empty()) b[at] = piece();
                break;
            case 2:
                if (!b.empty()) b[at] = recase(b[at], below(2) == 0);
                break;
            case 3:
                for (auto& p : b) p = recase(p, below(2) == 0);
                break;
            case 4:
                b.resize(size_t(below(int(b.size()) + 1)));
                break;
            case 5:
                b.insert(b.begin() + long(b.empty() ? 0 : below(int(b.size()) + 1)), piece());
                break;
            case 6:
                for (auto& p : b) {
                    if (p == "е")
                        p = "ё";
                    else if (p == "ё")
                        p = "е";
                    else if (p == "Е")
                        p = "Ё";
                    else if (p == "Ё")
                        p = "Е";
                }
                break;
            default:
                break;  // equal strings
        }
        if (below(2) == 0) std::swap(a, b);
        return {join(a), join(b)};
    }

    // The same with one character the table lacks put into one or both strings.
    std::pair<std::string, std::string> pairWithUncovered() {
        auto [a, b] = pair();
        const auto insert = [&](std::string& s) {
            // At a character boundary: the covered strings are valid UTF-8.
            std::vector<size_t> cuts = {0};
            for (size_t i = 0; i < s.size(); ++i)
                if ((uint8_t(s[i]) & 0xC0) != 0x80) cuts.push_back(i);
            cuts.push_back(s.size());
            s.insert(cuts[size_t(below(int(cuts.size())))],
                     uncovered[size_t(below(int(uncovered.size())))]);
        };
        const int which = below(3);
        if (which != 1) insert(a);
        if (which != 0) insert(b);
        return {a, b};
    }

private:
    std::mt19937_64 m_rng;
    Alphabet m_abc;
};

std::string hex(const std::string& s) {
    return QByteArray::fromStdString(s).toHex(' ').toStdString();
}

// Checks both orders of the pair; returns whether it agreed.
bool agrees(const char* collation, const std::string& a, const std::string& b) {
    const int fastAb = sign(compareForTest(collation, a, b, true));
    const int icuAb = sign(compareForTest(collation, a, b, false));
    const int fastBa = sign(compareForTest(collation, b, a, true));
    const int icuBa = sign(compareForTest(collation, b, a, false));
    if (fastAb == icuAb && fastBa == icuBa) return true;
    ADD_FAILURE() << collation << ": '" << a << "' [" << hex(a) << "] vs '" << b << "' [" << hex(b)
                  << "]: table " << fastAb << "/" << fastBa << ", ICU " << icuAb << "/" << icuBa;
    return false;
}

TEST(CollationFastPath, KeepsTheCommonCharactersInTheTable) {
    const Alphabet abc;
    for (const char* collation : collations) {
        SCOPED_TRACE(collation);
        for (const auto* group : {&abc.cyrLower, &abc.cyrUpper, &abc.yo, &abc.cyrOther, &abc.ascii,
                                  &abc.spaces, &abc.latinAccents, &abc.expanding})
            for (const std::string& c : *group) EXPECT_TRUE(fastPathCovers(collation, c)) << c;
        for (const std::string& s : uncovered)
            EXPECT_FALSE(fastPathCovers(collation, "ab" + s + "вг")) << hex(s);
        EXPECT_TRUE(fastPathCovers(collation, ""));
    }
}

TEST(CollationFastPath, RandomPairsOfTableCharactersAgreeWithIcu) {
    for (const char* collation : collations) {
        Generator gen(0x5EED0001);
        int failures = 0;
        for (int i = 0; i < 200000 && failures < 10; ++i) {
            const auto [a, b] = gen.pair();
            // Otherwise the pair would not test the table at all.
            ASSERT_TRUE(fastPathCovers(collation, a) && fastPathCovers(collation, b))
                << a << " | " << b;
            failures += agrees(collation, a, b) ? 0 : 1;
        }
        EXPECT_EQ(failures, 0) << collation;
    }
}

TEST(CollationFastPath, PairsWithOtherCharactersAgreeWithIcu) {
    for (const char* collation : collations) {
        Generator gen(0x5EED0002);
        int failures = 0;
        for (int i = 0; i < 100000 && failures < 10; ++i) {
            const auto [a, b] = gen.pairWithUncovered();
            failures += agrees(collation, a, b) ? 0 : 1;
        }
        EXPECT_EQ(failures, 0) << collation;
    }
}

// A character the table lacks can change the weights of the one before it, even after the
// first difference: "и" with a combining breve is "й". And a kept character can complete a
// contraction begun by one the table lacks (ICU's index marks U+FDD0 and U+FDD1 before a
// script's first letter or a digit), even in the part both strings share.
TEST(CollationFastPath, ContractionsAcrossTheFirstDifferenceGoToIcu) {
    const std::pair<std::string, std::string> cases[] = {
        {"йа", "и\u0306б"},
        {"№йа", "№и\u0306б"},
        {"ßйа", "ssи\u0306б"},
        {"\uFDD04", "\uFDD05"},
        {"x\uFDD1Я", "x\uFDD1Ю"},
        {"4", "\uFDD04"},
        {"a\uFDD0Яб", "a\uFDD0Юа"},
        {"\uFDD04a", "\uFDD04b"},
        {"№\uFDD14", "№\uFDD13"},
        {"ёж", "е\u0308а"},
        {"Ёлка", "Е\u0308лка"},
        {"áa", "a\u0301b"},
        {"L·b", "L.a"},
        {"ab\x01", "ab"},
        {"ab", std::string("ab\0", 3)},
        {"\xD0", "\xD0\xB0"},
        {"я\xD1", "я\xD1\x8F"},
    };
    for (const char* collation : collations)
        for (const auto& [a, b] : cases) EXPECT_TRUE(agrees(collation, a, b));
}

// A character that expands to several primaries against the letters it stands for.
TEST(CollationFastPath, ExpansionsAgreeWithIcu) {
    const std::pair<std::string, std::string> cases[] = {
        {"№5", "No5"}, {"№", "NO"},           {"№ 12", "№12"}, {"Счёт №7", "Счёт No 7"},
        {"…", "..."},  {"a…b", "a..c"},       {"a…", "a.."},   {"ß", "ss"},
        {"ßa", "ssb"}, {"Straße", "Strasse"}, {"æ", "ae"},     {"™x", "TMw"},
    };
    for (const char* collation : collations)
        for (const auto& [a, b] : cases) {
            EXPECT_TRUE(fastPathCovers(collation, a) && fastPathCovers(collation, b))
                << a << " " << b;
            EXPECT_TRUE(agrees(collation, a, b));
        }
}

// Sort keys compared as bytes give the collation's own order (ICU, ties by the UTF-8 bytes),
// on the pairs above and on random ones. Texts come as a program holds them (valid Unicode),
// so malformed UTF-8 is taken as the replacement characters it decodes to.
TEST(CollationSortKeys, KeysCompareAsTheCollationDoes) {
    const std::vector<std::pair<std::string, std::string>> fixed = {
        {"йа", "и\u0306б"},    {"\uFDD04", "\uFDD05"},
        {"ёж", "е\u0308а"},    {"áa", "a\u0301b"},
        {"ab\x01", "ab"},      {"ab", std::string("ab\0", 3)},
        {"№5", "No5"},         {"ß", "ss"},
        {"Straße", "Strasse"}, {"Иванов", "иванов"},
        {"Иванов", "Иванов"},  {"", "a"},
        {"Жуков", "Abramov"},  {"e\u0301", "\u00E9"},
        {"a\u200Bb", "ab"}};
    for (const char* collation : collations) {
        SCOPED_TRACE(collation);
        engine::sql::SortKeyMaker keys(collation);
        const auto check = [&](const std::string& a8, const std::string& b8) {
            const QString a = QString::fromUtf8(a8.data(), qsizetype(a8.size()));
            const QString b = QString::fromUtf8(b8.data(), qsizetype(b8.size()));
            std::string ka, kb;
            keys.append(a, ka);
            keys.append(b, kb);
            const QByteArray ua = a.toUtf8(), ub = b.toUtf8();
            const int expected = sign(compareForTest(collation, {ua.constData(), size_t(ua.size())},
                                                     {ub.constData(), size_t(ub.size())}, false));
            return sign(ka.compare(kb)) == expected;
        };
        for (const auto& [a, b] : fixed) EXPECT_TRUE(check(a, b)) << a << " | " << b;
        Generator gen(0x5EED0003);
        int failures = 0;
        for (int i = 0; i < 50000 && failures < 10; ++i) {
            const auto [a, b] = i % 2 ? gen.pair() : gen.pairWithUncovered();
            if (!check(a, b)) {
                ++failures;
                ADD_FAILURE() << a << " | " << b;
            }
        }
    }
}

// Keys from the weight table order their texts as ICU's keys do (ties by the text), on texts
// of the kinds a table holds: е/ё in both cases, mixed case, digits, punctuation, expansions,
// Latin with and without accents; and any text with a character the table lacks gets none.
TEST(CollationSortKeys, TableKeysOrderAsIcuKeys) {
    const std::vector<std::string> words = {"",
                                            "е",
                                            "ё",
                                            "Е",
                                            "Ё",
                                            "еж",
                                            "ёж",
                                            "Еж",
                                            "Ёж",
                                            "ЁЖ",
                                            "ежик",
                                            "ёжик",
                                            "Ёлкин",
                                            "Елкин",
                                            "елка",
                                            "Иванов",
                                            "иванов",
                                            "ИВАНОВ",
                                            "Иванова",
                                            "Иванов-Петров",
                                            "Иванов Пётр №0",
                                            "Иванов Пётр №10",
                                            "Иванов Пётр №9",
                                            "Иванов Петр №1",
                                            "0",
                                            "00",
                                            "1",
                                            "10",
                                            "1-й",
                                            "9",
                                            "1.5",
                                            "1,5",
                                            "№5",
                                            "No5",
                                            "NO 5",
                                            "a",
                                            "A",
                                            "á",
                                            "Á",
                                            "ab",
                                            "a b",
                                            "a-b",
                                            "a.b",
                                            "a'b",
                                            "Müller",
                                            "Muller",
                                            "Mueller",
                                            "Straße",
                                            "Strasse",
                                            "café",
                                            "cafe",
                                            "CAFE",
                                            "Zebra",
                                            "«Ромашка»",
                                            "\"Ромашка\"",
                                            "ООО «Ромашка»",
                                            "ооо ромашка",
                                            "…",
                                            "...",
                                            "x\u00A0y",
                                            "x y",
                                            "—",
                                            "-",
                                            "\u2013",
                                            "Ђ",
                                            "ђ",
                                            "Abramov",
                                            "Жуков",
                                            "  ",
                                            " ",
                                            "ъ",
                                            "Ъ",
                                            "ь",
                                            "ы",
                                            "Ы",
                                            "я",
                                            "Я"};
    for (const char* collation : collations) {
        SCOPED_TRACE(collation);
        engine::sql::SortKeyMaker keys(collation);
        const auto tableKey = [&](const std::string& utf8) {
            // Ties by the code points, which the UTF-8 bytes compare in.
            std::string key;
            EXPECT_TRUE(keys.appendFromTable(QString::fromUtf8(utf8), key)) << utf8;
            return std::make_pair(key, utf8);
        };
        const auto icuKey = [&](const std::string& utf8) {
            std::string key;
            keys.append(QString::fromUtf8(utf8), key);
            return key;
        };
        const auto agree = [&](const std::string& a, const std::string& b) {
            const auto ka = tableKey(a), kb = tableKey(b);
            const int table = ka < kb ? -1 : kb < ka ? 1 : 0;
            const int icu = sign(icuKey(a).compare(icuKey(b)));
            if (table == icu) return true;
            ADD_FAILURE() << "'" << a << "' vs '" << b << "': table " << table << ", ICU " << icu;
            return false;
        };
        int failures = 0;
        for (const std::string& a : words)
            for (const std::string& b : words) failures += agree(a, b) ? 0 : 1;
        Generator gen(0x5EED0004);
        for (int i = 0; i < 100000 && failures < 10; ++i) {
            const auto [a, b] = gen.pair();
            failures += agree(a, b) ? 0 : 1;
        }
        // Long texts: runs of a level that need more than one byte.
        const std::string longA(600, 'a'),
            longB = std::string(300, 'a') + "á" + std::string(299, 'a');
        for (const auto& [a, b] :
             std::vector<std::pair<std::string, std::string>>{{longA, longB},
                                                              {longA, longA + "a"},
                                                              {longB, longA + "b"},
                                                              {longA + "A", longA + "a"}})
            failures += agree(a, b) ? 0 : 1;
        EXPECT_EQ(failures, 0);
        // Sorted by either kind of key, a list comes out in the same order.
        std::vector<std::string> list = words;
        for (int i = 0; i < 3000; ++i) list.push_back(gen.pair().first);
        const auto sortedBy = [&](const auto& key) {
            std::vector<std::pair<decltype(key(list[0])), size_t>> keyed;
            for (size_t i = 0; i < list.size(); ++i) keyed.emplace_back(key(list[i]), i);
            std::sort(keyed.begin(), keyed.end());
            std::vector<size_t> order;
            for (const auto& k : keyed) order.push_back(k.second);
            return order;
        };
        EXPECT_EQ(sortedBy(tableKey), sortedBy(icuKey));
        // Characters the table lacks: no key, nothing appended.
        for (const std::string& s : uncovered) {
            std::string key = "k";
            EXPECT_FALSE(keys.appendFromTable(QString::fromUtf8("ab" + s + "вг"), key)) << hex(s);
            EXPECT_EQ(key, "k");
        }
        std::string key;
        EXPECT_FALSE(keys.appendFromTable(QString(30000, u'a'), key));
    }
}

TEST(CollationFastPath, RussianNamesInDictionaryOrder) {
    // Letters first, then accents (е before ё), then case (small before capital), so that
    // "ёжик" stands among the "е" words and "иванов" next to "Иванов".
    const std::vector<std::string> expected = {"абрамов",       "Егоров",  "ёжик",   "Елкин",
                                               "Ёлкин",         "Жуков",   "иванов", "Иванов",
                                               "Иванов-Петров", "иванова", "Иванова"};
    for (const char* collation : collations) {
        SCOPED_TRACE(collation);
        for (size_t i = 1; i < expected.size(); ++i) {
            EXPECT_LT(compareForTest(collation, expected[i - 1], expected[i], true), 0)
                << expected[i - 1] << " < " << expected[i];
            EXPECT_LT(compareForTest(collation, expected[i - 1], expected[i], false), 0)
                << expected[i - 1] << " < " << expected[i] << " (ICU)";
        }
        EXPECT_EQ(compareForTest(collation, "Иванов", "Иванов", true), 0);
    }
    // "RU" puts Cyrillic before Latin, the common order Latin first.
    EXPECT_LT(compareForTest("RU", "Жуков", "Abramov", true), 0);
    EXPECT_GT(compareForTest("UNICODE", "Жуков", "Abramov", true), 0);
}

}  // namespace
