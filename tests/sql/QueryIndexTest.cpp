// Equalities and ranges through the table modules' indexes give exactly the rows a full scan
// gives: every statement is run three ways, with lookups as they come, with every lookup
// answered by an index (built on its first use), and with every constraint left to SQLite over
// full scans, over fixtures whose values meet the corners of SQLite's comparisons (text against
// numbers, NULLs, case, trailing blanks, collations, Cyrillic text, dates, big numbers).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>

#include "common/Support.h"
#include "core/Error.h"
#include "engine/DBaseTestSupport.h"
#include "query/QueryFixture.h"
#include "sql/Connection.h"
#include "sql/RowTestTables.h"
#include "sql/TableModule.h"
#include "sql/TempSpace.h"

using namespace query_fixture;
using row_test_tables::Setting;

namespace {

QStringList indexed(const QString& dir, const QString& sql) {
    Setting<bool> always(engine::sql::setIndexOnFirstUse, true);
    return run(dir, sql);
}

// The folders an error about the temporary space names.
QString tempFolders() {
    const QString ours = QDir::toNativeSeparators(QDir::tempPath());
    const QString sqlites = QDir::toNativeSeparators(engine::sql::TempSpace::sqliteFolder());
    return QDir(ours) == QDir(sqlites) ? QString("в папке '%1'").arg(ours)
                                       : QString("в папках '%1' и '%2'").arg(ours, sqlites);
}

// SQLite's plan of a statement over `dir`: a line for each loop, outermost first ("SCAN f
// VIRTUAL TABLE INDEX 1:..." where the module looks up, "INDEX 0:" where it scans).
QStringList planOf(const QString& dir, const QString& sql) {
    engine::sql::Connection connection(dir);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = ("EXPLAIN QUERY PLAN " + sql).toUtf8();
    if (sqlite3_prepare_v2(connection.handle(), text.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return {QString::fromUtf8(sqlite3_errmsg(connection.handle()))};
    QStringList lines;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        lines << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    sqlite3_finalize(stmt);
    return lines;
}

QStringList sorted(QStringList rows) {
    rows.sort();
    return rows;
}

QStringList scanned(const QString& dir, const QString& sql) {
    const bool before = engine::sql::setIndexLookups(false);
    QStringList rows;
    try {
        rows = run(dir, sql);
    } catch (...) {
        engine::sql::setIndexLookups(before);
        throw;
    }
    engine::sql::setIndexLookups(before);
    return rows;
}

class QueryIndex : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        ASSERT_TRUE(root->isValid());
        dir = root->path();
        // Text codes as people keep them: numbers as text, with zeros, blanks, letters of both
        // cases, Cyrillic, empty and null.
        makeParadox(dir + "/Codes.db", 1251,
                    "Kod:A:10\tName:A:20\tNum:N:8\tQty:I:4\tDay:D:4\n"
                    "5\tfive\t5\t5\t2024-01-05\n"
                    "05\tzero five\t5.0\t50\t2024-01-05\n"
                    " 5\tblank five\t0.3\t\\N\t\\N\n"
                    "5 \tfive blank\t0.30000000000000004\t7\t2024-02-01\n"
                    "abc\tlower\t1e20\t1\t2024-03-01\n"
                    "ABC\tupper\t-0\t0\t2023-12-31\n"
                    "abc  \ttrailing\t100000000000000000000\t2\t2024-01-05\n"
                    "Иванов\tcyrillic\t\\N\t3\t2024-01-06\n"
                    "иванов\tcyrillic lower\t12.5\t4\t2024-01-06\n"
                    "\\N\tnull code\t7\t5\t2024-01-07\n"
                    "1e3\texponent\t1000\t1000\t2024-01-08\n"
                    "0.3\tpoint three\t0.3\t3\t2024-01-09\n"
                    "12345678901234567890\tlong\t1.2345678901234567e19\t6\t2024-01-10\n");
        makeDBase(dir + "/Refs.dbf", "Kod C(12); Title C(20); Val N(10,2); Flag L",
                  "('5','пять',5,True), ('05','ноль пять',5,False), ('ABC','эй би си',0,None), "
                  "('abc','эй',1,True), ('Иванов','Иванов',3,True), ('x','икс',None,False), "
                  "('1000','тысяча',1000,True), ('0.3','ноль три',0.3,False), "
                  "('','пусто',7,None), ('5','пять ещё',5,True)");
        // A bigger pair for joins whose inner side is looked up many times.
        QString many, few;
        for (int i = 0; i < 3000; ++i)
            many += QString("%1\t%2\t%3\n")
                        .arg(i % 7 == 0 ? QString("\\N") : QString::number(i % 250))
                        .arg(QString("имя %1").arg(i))
                        .arg(i % 13);
        makeParadox(dir + "/Many.db", 1251, "Code:A:6\tName:A:20\tGrp:I:4\n" + many);
        for (int i = 0; i < 300; i += 3) few += QString("('%1', %2), ").arg(i).arg(i % 13);
        makeDBase(dir + "/Few.dbf", "Code C(6); Grp N(4,0)", few);
        // Long runs of rows that do not match between those that do.
        QString hay;
        for (int i = 0; i < 20000; ++i)
            hay += QString("%1\t%2\n").arg(i % 9000 == 8999 ? "иголка" : "сено").arg(i);
        makeParadox(dir + "/Hay.db", 1251, "Word:A:10\tN:I:4\n" + hay);
        // Visual FoxPro fields whose bits in _NullFlags, apart from the fields, mark a null or
        // a short value: VC takes its length bit, then its null bit, N its null bit.
        testing_support::writeFile(
            dir + "/Fox.dbf",
            dbase_test::rawTable(
                0x30, 0x03,
                {{"K", 'C', 2},
                 {"VC", 'V', 6, 0, 0x02},
                 {"N", 'N', 3, 0, 0x02},
                 {"_NullFlags", '0', 1, 0, 0x05}},
                {QByteArray("a abc\0\0\x03  1\x01", 13), QByteArray("b abcdef  2\0", 13),
                 QByteArray("a zz\0\0\0\x02  3\x02", 13), QByteArray("b xy\0\0\0\x02  4\x05", 13),
                 QByteArray("c qqqqqq  5\x04", 13)}));
        // Dates that are none, in rows a statement reads and in rows it does not.
        testing_support::writeFile(
            dir + "/Bad.dbf",
            dbase_test::rawTable(
                0x03, 0x03, {{"K", 'C', 2}, {"Q", 'N', 1}, {"DAY", 'D', 8}},
                {"a 120240101", "a 020241345", "a 120241399", "b 120240230", "b 020240231"}));
        // Wide rows, for an index whose rows spill.
        QString wide;
        for (int i = 0; i < 20000; ++i)
            wide += QString("%1\t%2\n").arg(i % 5000).arg(QString(u'ж').repeated(60));
        makeParadox(dir + "/Wide.db", 1251, "Code:A:8\tText:A:60\n" + wide);
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    static QTemporaryDir* root;
    static QString dir;
};

QTemporaryDir* QueryIndex::root = nullptr;
QString QueryIndex::dir;

TEST_F(QueryIndex, LookupsGiveTheRowsOfAFullScan) {
    const QString statements[] = {
        // WHERE on text, against text and numbers
        "SELECT Name FROM \"Codes.db\" WHERE Kod = '5'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 5",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 5.0",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 0.3",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 0.1 + 0.2",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 1000",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 1e3",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 12345678901234567890",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = '12345678901234567890'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = CAST(5 AS INTEGER)",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'abc'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'ABC'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'abc' COLLATE NOCASE",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'abc' COLLATE RTRIM",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'ABC  ' COLLATE RTRIM",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'иванов'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'ИВАНОВ' COLLATE NOCASE",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = NULL",
        "SELECT Name FROM \"Codes.db\" WHERE Kod IS NULL",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = ''",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = x'35'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod IN ('abc', 5, NULL, 'Иванов', 0.3)",
        "SELECT Name FROM \"Codes.db\" WHERE Kod IN (SELECT Kod FROM \"Refs.dbf\")",
        // WHERE on numbers, against numbers and text
        "SELECT Name FROM \"Codes.db\" WHERE Num = 5",
        "SELECT Name FROM \"Codes.db\" WHERE Num = '5'",
        "SELECT Name FROM \"Codes.db\" WHERE Num = ' 05 '",
        "SELECT Name FROM \"Codes.db\" WHERE Num = '5x'",
        "SELECT Name FROM \"Codes.db\" WHERE Num = 0",
        "SELECT Name FROM \"Codes.db\" WHERE Num = -0.0",
        "SELECT Name FROM \"Codes.db\" WHERE Num = 0.3",
        "SELECT Name FROM \"Codes.db\" WHERE Num = '0.3'",
        "SELECT Name FROM \"Codes.db\" WHERE Num = 1e20",
        "SELECT Name FROM \"Codes.db\" WHERE Num = '1E20'",
        "SELECT Name FROM \"Codes.db\" WHERE Qty = 5 AND Kod = '5'",
        "SELECT Name FROM \"Codes.db\" WHERE Qty = '0050'",
        "SELECT Name FROM \"Codes.db\" WHERE Day = '2024-01-05'",
        "SELECT Name FROM \"Codes.db\" WHERE Day = 2024",
        // ranges of numbers, against numbers, text that reads as a number, other text, blobs
        // and NULL; with several bounds, with an equality
        "SELECT Name FROM \"Codes.db\" WHERE Num > 0.3",
        "SELECT Name FROM \"Codes.db\" WHERE Num >= 0.3",
        "SELECT Name FROM \"Codes.db\" WHERE Num < 5",
        "SELECT Name FROM \"Codes.db\" WHERE Num <= 5",
        "SELECT Name FROM \"Codes.db\" WHERE Num BETWEEN 0.3 AND 12.5",
        "SELECT Name FROM \"Codes.db\" WHERE Num BETWEEN 12.5 AND 0.3",
        "SELECT Name FROM \"Codes.db\" WHERE Num > -1 AND Num < 0.30000000000000004",
        "SELECT Name FROM \"Codes.db\" WHERE Num <= 0",
        "SELECT Name FROM \"Codes.db\" WHERE Num >= -0.0",
        "SELECT Name FROM \"Codes.db\" WHERE Num > 1e19",
        "SELECT Name FROM \"Codes.db\" WHERE Num >= 12345678901234567000",
        "SELECT Name FROM \"Codes.db\" WHERE Num < 100000000000000000001",
        "SELECT Name FROM \"Codes.db\" WHERE Num > '0.3'",
        "SELECT Name FROM \"Codes.db\" WHERE Num <= ' 5 '",
        "SELECT Name FROM \"Codes.db\" WHERE Num > '1e3'",
        "SELECT Name FROM \"Codes.db\" WHERE Num < 'abc'",
        "SELECT Name FROM \"Codes.db\" WHERE Num > 'abc'",
        "SELECT Name FROM \"Codes.db\" WHERE Num < x'00'",
        "SELECT Name FROM \"Codes.db\" WHERE Num > x'00'",
        "SELECT Name FROM \"Codes.db\" WHERE Num > NULL",
        "SELECT Name FROM \"Codes.db\" WHERE Num < 1 + 4",
        "SELECT Name FROM \"Codes.db\" WHERE Num = 5 AND Num < 10",
        "SELECT Name FROM \"Codes.db\" WHERE Num > 0 AND Num > 5 AND Num < 1e20 AND Num < 13",
        "SELECT Name FROM \"Codes.db\" WHERE Qty > 4 AND Qty <= 1000",
        "SELECT Name FROM \"Codes.db\" WHERE Qty > 4.5",
        "SELECT Name FROM \"Codes.db\" WHERE Qty >= '5'",
        "SELECT Name FROM \"Codes.db\" WHERE Qty < '0050'",
        "SELECT Name FROM \"Codes.db\" WHERE Qty > 2 AND Kod = '5'",
        "SELECT Name FROM \"Codes.db\" WHERE 3 < Qty",
        "SELECT Title FROM \"Refs.dbf\" WHERE Val >= 1",
        "SELECT Title FROM \"Refs.dbf\" WHERE Val < '5'",
        "SELECT Title FROM \"Refs.dbf\" WHERE Flag > 0",
        // ranges of dates (text by its bytes) and of Cyrillic text under the table's
        // collation, against text, numbers and other collations
        "SELECT Name FROM \"Codes.db\" WHERE Day BETWEEN '2024-01-05' AND '2024-01-08'",
        "SELECT Name FROM \"Codes.db\" WHERE Day > '2024'",
        "SELECT Name FROM \"Codes.db\" WHERE Day < '2024-01-06'",
        "SELECT Name FROM \"Codes.db\" WHERE Day >= ''",
        "SELECT Name FROM \"Codes.db\" WHERE Day > 2023",
        "SELECT Name FROM \"Codes.db\" WHERE Day < 2025",
        "SELECT Name FROM \"Codes.db\" WHERE Kod >= 'a' AND Kod < 'я'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > 'Иванов'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod >= 'иванов'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod < 'Б'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > 'abc'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod <= 'abc  '",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > '5'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod BETWEEN '0' AND '9'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > ''",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > 5",
        "SELECT Name FROM \"Codes.db\" WHERE Kod < 1000",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > CAST(5 AS INTEGER)",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > CAST('5' AS TEXT)",
        "SELECT Name FROM \"Codes.db\" WHERE Kod < x'00'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > NULL",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > 'abc' COLLATE NOCASE",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > 'ABC' COLLATE BINARY",
        "SELECT Name FROM \"Codes.db\" WHERE Kod < 'abc' COLLATE UNICODE",
        "SELECT Name FROM \"Codes.db\" WHERE Kod > 'abc' COLLATE RTRIM",
        "SELECT Name FROM \"Codes.db\" WHERE Kod = 'abc' AND Kod < 'b'",
        "SELECT Title FROM \"Refs.dbf\" WHERE Title > 'ноль'",
        "SELECT Title FROM \"Refs.dbf\" WHERE Title BETWEEN 'а' AND 'п'",
        "SELECT Title FROM \"Refs.dbf\" WHERE Kod >= 'ABC'",
        // texts whose collation keys share more than the 16 bytes an index keeps of them
        "SELECT Name FROM \"Many.db\" WHERE Name BETWEEN 'имя 2990' AND 'имя 2995'",
        "SELECT Name FROM \"Many.db\" WHERE Name > 'имя 2998'",
        "SELECT Name FROM \"Many.db\" WHERE Name <= 'имя 1000'",
        "SELECT COUNT(*) FROM \"Wide.db\" WHERE Text >= 'жжжжжжжжжжжжжжжжжжжжжжжжжжжжжж'",
        "SELECT COUNT(*) FROM \"Wide.db\" WHERE Text < 'жжжжжжжжжжжжжжжжжжжжжжжжжжжжжжз'",
        "SELECT COUNT(*) FROM \"Wide.db\" WHERE Text > "
        "'жжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжж'",
        "SELECT Name FROM \"Codes.db\" WHERE Kod <> '5'",
        // joins: text to text, text to number, number to text, with collations
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Kod = r.Kod",
        "SELECT c.Name, r.Title FROM \"Refs.dbf\" r JOIN \"Codes.db\" c ON c.Kod = r.Kod",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Kod = r.Val",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Num = r.Kod",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Qty = r.Kod",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Qty = r.Flag",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Kod = r.Kod COLLATE "
        "NOCASE",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Kod = r.Kod COLLATE "
        "RTRIM",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Kod = r.Kod COLLATE "
        "BINARY",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c LEFT JOIN \"Refs.dbf\" r ON c.Kod = r.Kod",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c, \"Refs.dbf\" r WHERE c.Kod = r.Kod AND r.Flag",
        "SELECT a.Name, b.Name FROM \"Codes.db\" a JOIN \"Codes.db\" b ON a.Kod = b.Kod",
        "SELECT a.Name, b.Name FROM \"Codes.db\" a JOIN \"Codes.db\" b ON a.Num = b.Kod",
        "SELECT a.Name, b.Day FROM \"Codes.db\" a JOIN \"Codes.db\" b ON a.Day = b.Day AND a.Qty = "
        "b.Qty",
        // fields read with their _NullFlags bits, which lie apart from them in the record
        "SELECT a.K, b.VC FROM \"Fox.dbf\" a JOIN \"Fox.dbf\" b ON a.K = b.K",
        "SELECT a.K, b.N FROM \"Fox.dbf\" a JOIN \"Fox.dbf\" b ON a.K = b.K",
        "SELECT a.N, b.VC, b.N FROM \"Fox.dbf\" a JOIN \"Fox.dbf\" b ON a.VC = b.VC",
        "SELECT VC, K FROM \"Fox.dbf\" WHERE N >= 2",
        "SELECT K FROM \"Fox.dbf\" WHERE VC BETWEEN 'abc' AND 'zz'",
        // the bigger pair: the inner side is looked up hundreds of times
        "SELECT m.Name, f.Grp FROM \"Many.db\" m JOIN \"Few.dbf\" f ON m.Code = f.Code",
        "SELECT m.Name, f.Code FROM \"Few.dbf\" f JOIN \"Many.db\" m ON m.Grp = f.Grp",
        "SELECT COUNT(*), SUM(m.Grp) FROM \"Many.db\" m JOIN \"Many.db\" n ON m.Code = n.Code",
        "SELECT f.Code, COUNT(m.Name) FROM \"Few.dbf\" f LEFT JOIN \"Many.db\" m ON m.Code = "
        "f.Code "
        "GROUP BY f.Code",
        "SELECT m.Name FROM \"Many.db\" m WHERE m.Code IN (SELECT Code FROM \"Few.dbf\" WHERE Grp "
        "= 4)",
        "SELECT N FROM \"Hay.db\" WHERE Word = 'иголка'",
        "SELECT N FROM \"Hay.db\" WHERE Word = 'нет такого'",
        "SELECT h.N, f.Grp FROM \"Few.dbf\" f JOIN \"Hay.db\" h ON h.Word = f.Code",
        // ranges in joins: the inner side's range is looked up for every outer row
        "SELECT f.Code, m.Name FROM \"Few.dbf\" f JOIN \"Many.db\" m ON m.Grp > f.Grp AND m.Grp "
        "<= f.Grp + 1",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON r.Val < c.Num",
        "SELECT c.Name, r.Title FROM \"Refs.dbf\" r JOIN \"Codes.db\" c ON c.Num < r.Kod",
        "SELECT c.Name, r.Title FROM \"Codes.db\" c JOIN \"Refs.dbf\" r ON c.Kod > r.Kod",
        "SELECT c.Name, r.Title FROM \"Refs.dbf\" r JOIN \"Codes.db\" c ON c.Qty BETWEEN r.Val "
        "AND r.Val + 2",
        "SELECT f.Code, c.Name FROM \"Few.dbf\" f CROSS JOIN \"Codes.db\" c WHERE c.Kod BETWEEN "
        "'a' AND 'я' AND f.Grp = 4",
        "SELECT f.Code, c.Name FROM \"Few.dbf\" f CROSS JOIN \"Codes.db\" c WHERE c.Day > "
        "'2024-01-05' AND f.Grp < 2",
        "SELECT f.Code, (SELECT COUNT(*) FROM \"Many.db\" m WHERE m.Grp < f.Grp) FROM \"Few.dbf\" "
        "f",
        "SELECT f.Code, (SELECT MIN(m.Name) FROM \"Many.db\" m WHERE m.Code > f.Code) FROM "
        "\"Few.dbf\" f",
    };
    for (const QString& sql : statements) {
        QStringList asPlanned, alwaysIndexed, withScan;
        try {
            asPlanned = run(dir, sql);
            alwaysIndexed = indexed(dir, sql);
            withScan = scanned(dir, sql);
        } catch (const std::exception& e) {
            ADD_FAILURE() << sql.toStdString() << ": " << e.what();
            continue;
        }
        // Without ORDER BY the order is the plan's; the rows must be the same.
        const std::string expected = sorted(withScan).join(u'\n').toStdString();
        EXPECT_EQ(sorted(asPlanned).join(u'\n').toStdString(), expected) << sql.toStdString();
        EXPECT_EQ(sorted(alwaysIndexed).join(u'\n').toStdString(), expected)
            << "always indexed: " << sql.toStdString();
    }
}

// An index keeps its rows' record bytes and decodes a field when SQLite asks for it, as a scan
// does: a value that cannot be read is reported for the rows the statement reads, the same
// rows whichever way they come.
TEST_F(QueryIndex, AValueIsReadOnlyForTheRowsAStatementReads) {
    const QString sql =
        "SELECT a.K, b.DAY FROM \"Bad.dbf\" a JOIN \"Bad.dbf\" b ON a.K = b.K WHERE b.Q = 1";
    for (const auto& [way, lookups, atOnce] : {std::tuple{"as planned", true, false},
                                               {"every lookup by an index", true, true},
                                               {"full scans", false, false}}) {
        SCOPED_TRACE(way);
        Setting<bool> looked(engine::sql::setIndexLookups, lookups);
        Setting<bool> first(engine::sql::setIndexOnFirstUse, atOnce);
        engine::Query q;
        q.SetDatabaseName(dir);
        q.SetSQL({sql});
        q.Open();
        EXPECT_EQ(sorted(rowsOf(q)), QStringList({"a|", "a|", "a|", "a|01.01.2024", "a|01.01.2024",
                                                  "a|01.01.2024", "b|", "b|"}));
        EXPECT_EQ(q.Warnings().lines(),
                  QStringList({"таблица «Bad.dbf», поле «DAY»: значений 2 (записи 3, 4): не "
                               "дата: экспортированы пустыми"}));
    }
}

TEST_F(QueryIndex, OrderOfAWhereLookupIsTheFileOrder) {
    EXPECT_EQ(run(dir, "SELECT Name FROM \"Codes.db\" WHERE Kod = 5"), QStringList({"five"}));
    EXPECT_EQ(run(dir, "SELECT N FROM \"Hay.db\" WHERE Word = 'иголка'"),
              QStringList({"8999", "17999"}));
    EXPECT_EQ(run(dir, "SELECT Name FROM \"Codes.db\" WHERE Num = 5"),
              QStringList({"five", "zero five"}));
    EXPECT_EQ(run(dir, "SELECT Name FROM \"Codes.db\" WHERE Kod IN ('abc', 'ABC')"),
              QStringList({"lower", "upper"}));
    EXPECT_EQ(run(dir, "SELECT Name FROM \"Codes.db\" WHERE Kod = 'abc' COLLATE NOCASE"),
              QStringList({"lower", "upper"}));
    EXPECT_EQ(run(dir, "SELECT Name FROM \"Codes.db\" WHERE Kod = 'abc' COLLATE RTRIM"),
              QStringList({"lower", "trailing"}));
    EXPECT_EQ(run(dir,
                  "SELECT Title FROM \"Refs.dbf\" r JOIN \"Codes.db\" c ON c.Num = r.Kod WHERE "
                  "c.Name = 'five'"),
              QStringList({"пять", "ноль пять", "пять ещё"}));
}

TEST_F(QueryIndex, JoinsBuildAnIndexOfTheInnerTable) {
    const qint64 before = engine::sql::indexesBuilt();
    const QStringList rows = run(dir,
                                 "SELECT m.Name, f.Grp FROM \"Many.db\" m JOIN \"Few.dbf\" f ON "
                                 "m.Code = f.Code ORDER BY m.Name");
    EXPECT_GT(engine::sql::indexesBuilt(), before);
    EXPECT_EQ(
        rows,
        scanned(dir,
                "SELECT m.Name, f.Grp FROM \"Many.db\" m JOIN \"Few.dbf\" f ON m.Code = f.Code "
                "ORDER BY m.Name"));
    // A lone WHERE reads the table once and builds nothing.
    const qint64 joined = engine::sql::indexesBuilt();
    EXPECT_EQ(run(dir, "SELECT COUNT(*) FROM \"Many.db\" WHERE Code = '17'"), QStringList({"11"}));
    EXPECT_EQ(engine::sql::indexesBuilt(), joined);
}

TEST_F(QueryIndex, AJoinLooksUpInTheSmallerTableAndWalksTheBiggerOnce) {
    // Many.db: 3000 records, Hay.db 20000; Few.dbf: 100. Whichever is named first, and with a
    // WHERE that leaves a quarter of the smaller, the bigger is the outer loop, scanned (INDEX
    // 0), and the smaller is looked up by its Code (INDEX 1, its first column).
    for (const char* sql : {
             "SELECT m.Name FROM \"Many.db\" m JOIN \"Few.dbf\" f ON m.Code = f.Code",
             "SELECT m.Name FROM \"Few.dbf\" f JOIN \"Many.db\" m ON m.Code = f.Code",
             "SELECT m.N FROM \"Few.dbf\" f JOIN \"Hay.db\" m ON m.Word = f.Code WHERE f.Grp > 11",
             "SELECT m.N FROM \"Few.dbf\" f, \"Hay.db\" m WHERE m.Word = f.Code AND f.Grp >= 12",
         }) {
        const QStringList plan = planOf(dir, sql);
        ASSERT_EQ(plan.size(), 2) << sql << ": " << plan.join(u'\n').toStdString();
        EXPECT_TRUE(plan[0].startsWith("SCAN m VIRTUAL TABLE INDEX 0:"))
            << sql << ": " << plan[0].toStdString();
        EXPECT_TRUE(plan[1].startsWith("SCAN f VIRTUAL TABLE INDEX 1:"))
            << sql << ": " << plan[1].toStdString();
    }
    // A correlated lookup into the bigger table is still a lookup, not a scan for every row.
    const QStringList plan =
        planOf(dir,
               "SELECT f.Code, (SELECT COUNT(*) FROM \"Many.db\" m WHERE m.Code = f.Code) FROM "
               "\"Few.dbf\" f");
    EXPECT_TRUE(plan.join(u'\n').contains("SCAN m VIRTUAL TABLE INDEX 1:"))
        << plan.join(u'\n').toStdString();
}

TEST_F(QueryIndex, AnIndexBeyondItsMemoryBudgetSpillsAndGivesTheSameRows) {
    const QString sql =
        "SELECT m.Name, n.Name FROM \"Many.db\" m JOIN \"Many.db\" n ON m.Code = n.Code "
        "WHERE m.Grp = 3 ORDER BY 1, 2";
    const QStringList inMemory = run(dir, sql);
    const qint64 spills = engine::sql::indexesSpilled();
    // Room for the keys (and their buckets), not for every row.
    const qint64 before = engine::sql::setIndexMemoryBudget(128 * 1024);
    QStringList spilled;
    try {
        spilled = run(dir, sql);
    } catch (...) {
        engine::sql::setIndexMemoryBudget(before);
        throw;
    }
    engine::sql::setIndexMemoryBudget(before);
    EXPECT_GT(engine::sql::indexesSpilled(), spills);
    EXPECT_EQ(spilled, inMemory);
    EXPECT_EQ(spilled, scanned(dir, sql));
    EXPECT_GT(spilled.size(), 1000);
}

TEST_F(QueryIndex, RangesAreAnsweredByAnIndexInTheFilesOrder) {
    Setting<bool> always(engine::sql::setIndexOnFirstUse, true);
    const struct {
        const char* sql;
        QStringList rows;
    } cases[] = {
        {"SELECT Name FROM \"Codes.db\" WHERE Qty BETWEEN 3 AND 7",
         {"five", "five blank", "cyrillic", "cyrillic lower", "null code", "point three", "long"}},
        {"SELECT Name FROM \"Codes.db\" WHERE Num > 12.5",
         {"lower", "trailing", "exponent", "long"}},
        {"SELECT Name FROM \"Codes.db\" WHERE Day < '2024-01-05'", {"upper"}},
        // Russian order: digits, then Cyrillic, then Latin letters; small letters first
        {"SELECT Name FROM \"Codes.db\" WHERE Kod BETWEEN 'а' AND 'я'",
         {"cyrillic", "cyrillic lower"}},
        {"SELECT Name FROM \"Codes.db\" WHERE Kod > 'иванов' AND Kod < 'a'", {"cyrillic"}},
        {"SELECT Name FROM \"Codes.db\" WHERE Kod >= 'Иванов'",
         {"lower", "upper", "trailing", "cyrillic"}},
        {"SELECT Name FROM \"Codes.db\" WHERE Kod > 'abc' AND Kod < 'b'", {"upper", "trailing"}},
    };
    for (const auto& c : cases) {
        const qint64 before = engine::sql::indexesBuilt();
        EXPECT_EQ(run(dir, c.sql), c.rows) << c.sql;
        EXPECT_GT(engine::sql::indexesBuilt(), before) << c.sql;
    }
    // A range the index cannot order by (NOCASE) is left to a scan.
    const qint64 before = engine::sql::indexesBuilt();
    EXPECT_EQ(run(dir, "SELECT Name FROM \"Codes.db\" WHERE Kod > 'abc' COLLATE NOCASE"),
              scanned(dir, "SELECT Name FROM \"Codes.db\" WHERE Kod > 'abc' COLLATE NOCASE"));
    EXPECT_EQ(engine::sql::indexesBuilt(), before);
}

TEST_F(QueryIndex, AnIndexWhoseKeysPassTheBudgetIsGivenUpForScans) {
    const QString sql =
        "SELECT m.Name, n.Name FROM \"Many.db\" m JOIN \"Many.db\" n ON m.Code = n.Code "
        "WHERE m.Grp = 3 ORDER BY 1, 2";
    // CROSS JOIN keeps the bigger table inside, where its index would not fit.
    const QString range =
        "SELECT f.Code, m.Name FROM \"Few.dbf\" f CROSS JOIN \"Many.db\" m ON m.Grp > f.Grp AND "
        "m.Grp <= f.Grp + 1 ORDER BY 1, 2";
    const QStringList expected = scanned(dir, sql), expectedRange = scanned(dir, range);
    const qint64 givenUp = engine::sql::indexesGivenUp();
    const qint64 built = engine::sql::indexesBuilt();
    Setting<qint64> budget(engine::sql::setIndexMemoryBudget, 4096);
    EXPECT_EQ(run(dir, sql), expected);
    EXPECT_EQ(indexed(dir, range), expectedRange);
    EXPECT_GE(engine::sql::indexesGivenUp(), givenUp + 2);
    EXPECT_EQ(engine::sql::indexesBuilt(), built);
}

TEST_F(QueryIndex, AnIndexSpillCountsInTheStatementsTemporarySpace) {
    const QString sql =
        "SELECT COUNT(*), SUM(length(b.Text)) FROM \"Wide.db\" a JOIN \"Wide.db\" b ON a.Code "
        "= b.Code";
    // The keys take about 420 KB and the rows 84 bytes each (1.7 MB): past the budget, more
    // than 1 MB of them goes to the spill.
    Setting<qint64> budget(engine::sql::setIndexMemoryBudget, 512 * 1024);
    const qint64 spilled = engine::sql::indexesSpilled();
    EXPECT_EQ(run(dir, sql), QStringList({"80000|4800000"}));
    EXPECT_EQ(engine::sql::indexesSpilled(), spilled + 1);
    engine::Query q;
    q.SetDatabaseName(dir);
    q.SetSQL({sql});
    q.SetTempSpaceLimit(1024 * 1024);
    QString error = QStringLiteral("(opened)");
    try {
        q.Open();
    } catch (const engine::Error& e) {
        error = e.message();
    }
    EXPECT_EQ(error.toStdString(),
              QString("Ошибка выполнения SQL-оператора (каталог '%1'): результат запроса занял бы "
                      "больше 1 МБ временного места %2, чем ему отведено")
                  .arg(dir, tempFolders())
                  .toStdString());
    EXPECT_EQ(q.TempSpaceUsed(), 0);
}

}  // namespace
