// Equality through the table modules' indexes gives exactly the rows a full scan gives: every
// statement is run twice, with lookups and with every constraint left to SQLite over full
// scans, over fixtures whose values meet the corners of SQLite's comparisons (text against
// numbers, NULLs, case, trailing blanks, collations, dates, ranges).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "QueryFixture.h"
#include "engine/sql/TableModule.h"

using namespace query_fixture;

namespace {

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
        // ranges and other comparisons stay as they were
        "SELECT Name FROM \"Codes.db\" WHERE Num > 0.3",
        "SELECT Name FROM \"Codes.db\" WHERE Kod >= 'a' AND Kod < 'я'",
        "SELECT Name FROM \"Codes.db\" WHERE Day BETWEEN '2024-01-05' AND '2024-01-08'",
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
    };
    for (const QString& sql : statements) {
        QStringList withIndex, withScan;
        try {
            withIndex = run(dir, sql);
            withScan = scanned(dir, sql);
        } catch (const std::exception& e) {
            ADD_FAILURE() << sql.toStdString() << ": " << e.what();
            continue;
        }
        // Without ORDER BY the order is the plan's; the rows must be the same.
        QStringList a = withIndex, b = withScan;
        a.sort();
        b.sort();
        EXPECT_EQ(a.join(u'\n').toStdString(), b.join(u'\n').toStdString()) << sql.toStdString();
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

TEST_F(QueryIndex, AnIndexBeyondItsMemoryBudgetSpillsAndGivesTheSameRows) {
    const QString sql =
        "SELECT m.Name, n.Name FROM \"Many.db\" m JOIN \"Many.db\" n ON m.Code = n.Code "
        "WHERE m.Grp = 3 ORDER BY 1, 2";
    const QStringList inMemory = run(dir, sql);
    const qint64 spills = engine::sql::indexesSpilled();
    const qint64 before = engine::sql::setIndexMemoryBudget(4096);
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

}  // namespace
