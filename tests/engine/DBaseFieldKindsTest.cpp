// Field kinds other readers take that we once read wrong: varying-length fields whose
// _NullFlags bit marks a short value (Visual FoxPro's V and Q, and the Q fields Harbour keeps in
// tables of other versions), and field names that differ only in case, which SQLite would take
// for one column.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "DBaseTestSupport.h"
#include "common/Support.h"
#include "engine/ReadWarnings.h"
#include "engine/TableFile.h"

using namespace engine;
using testing_support::writeFile;

TEST(DBaseFieldKinds, ShortVaryingValuesEndBeforeTheirLengthByte) {
    // VC V(6) nullable (its length bit, then its null bit), VB Q(6), then _NullFlags.
    const QList<dbase_test::RawField> fields = {
        {"VC", 'V', 6, 0, 0x02}, {"VB", 'Q', 6, 0, 0x04}, {"_NullFlags", '0', 1, 0, 0x05}};
    const QList<QByteArray> records = {
        QByteArray("abc\0\0\x03", 6) + QByteArray("\x01\x02\0\0\0\x02", 6) + "\x05",  // short
        QByteArray("abcdef") + QByteArray("\x01\x02\x03\x04\x05\x06", 6) + QByteArray(1, 0),
        QByteArray("zz\0\0\0\x02", 6) + QByteArray("\xff\0\0\0\0\x01", 6) + "\x07",  // VC null
    };
    struct Case {
        const char* name;
        unsigned char version;
        QList<dbase_test::RawField> fields;
        QStringList rows;
    };
    const QList<Case> cases = {
        {"Visual FoxPro", 0x30, fields, {"abc|0102", "abcdef|010203040506", "|FF"}},
        // Harbour: Q and the flags in a dBase III table; its V would be another kind, so only
        // Q takes a bit here.
        {"Harbour's dBase III",
         0x03,
         {{"VB", 'Q', 6, 0, 0x04}, {"_NullFlags", '0', 1, 0, 0x05}},
         {"0102", "010203040506", "FF"}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> recs;
        for (const QByteArray& r : records)
            recs << (c.fields.size() == 3 ? r
                                          : r.mid(6, 6) + QByteArray(1, char((r[12] >> 2) & 1)));
        const QString path = dir.filePath(QString::number(c.version) + ".dbf");
        writeFile(path, dbase_test::rawTable(c.version, 0x03, c.fields, recs));
        auto table = openDBaseTable(path);
        EXPECT_EQ(dbase_test::textRows(*table), c.rows);
    }
}

TEST(DBaseFieldKinds, NamesDifferingOnlyInCaseAreMadeUnique) {
    QTemporaryDir dir;
    const QString path = dir.filePath("case.dbf");
    writeFile(path, dbase_test::rawTable(
                        0x03, 0x03,
                        {{"Name", 'C', 2}, {"NAME", 'C', 2}, {"name", 'C', 2}, {"NAME1", 'C', 2}},
                        {"a b c d "}));
    auto table = openDBaseTable(path);
    QStringList names;
    for (const FieldDef& d : table->fieldDefs()) names << d.name;
    EXPECT_EQ(names, (QStringList{"Name", "NAME2", "name3", "NAME1"}));
    EXPECT_EQ(dbase_test::textRows(*table), QStringList{"a|b|c|d"});
}

// A Visual FoxPro timestamp that is none (a day before day 1, milliseconds past the day's end)
// is empty and warned about; zeros and blanks are a timestamp not given.
TEST(DBaseFieldKinds, TimestampsThatAreNoneAreWarnedAbout) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ts.dbf");
    const QByteArray good = dbase_test::le32(2460341) + dbase_test::le32(45296000);  // 31.01.2024
    writeFile(path,
              dbase_test::rawTable(0x30, 0x03, {{"ID", 'N', 1}, {"AT", 'T', 8}},
                                   {"1" + good, "2" + QByteArray(8, '\0'), "3" + QByteArray(8, ' '),
                                    "4" + dbase_test::le32(0) + dbase_test::le32(5),
                                    "5" + dbase_test::le32(2460341) + dbase_test::le32(86400000)}));
    auto table = openDBaseTable(path);
    auto warnings = std::make_shared<ReadWarnings>();
    table->reportTo(warnings, path);
    EXPECT_EQ(dbase_test::textRows(*table),
              (QStringList{"1|31.01.2024 12:34:56", "2|", "3|", "4|", "5|"}));
    EXPECT_EQ(warnings->lines(),
              QStringList{"таблица «ts.dbf», поле «AT»: значений 2 (записи 4, 5): не дата и "
                          "время: экспортированы пустыми"});
}
