// Queries over fixture tables made by pxlib (Paradox) and python3-dbf (dBase).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "QueryFixture.h"
#include "core/Error.h"
#include "engine/Table.h"
#include "export/SqlText.h"

using namespace query_fixture;
using engine::Query;

namespace {

class QuerySuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        ASSERT_TRUE(root->isValid());
        QDir(root->path()).mkdir("data");
        dir = root->path() + "/data";
        makeParadox(dir + "/Sales.db", 1251,
                    "Client:A:20\tAmount:$:8\tSold:D:4\tPaid:L:1\tQty:I:4\tCode:S:2\n"
                    "Жуков\t300.25\t2024-02-10\t1\t3\t7\n"
                    "Егоров\t100.5\t2024-01-05\t0\t1\t2\n"
                    "иванов\t50\t2023-12-31\t1\t\\N\t5\n"
                    "Ёлкин\t20\t\\N\t\\N\t2\t1\n"
                    "Иванов\t75\t2024-03-01\t0\t4\t3\n"
                    "Абрамов\t\\N\t2024-01-20\t1\t5\t4\n");
        makeDBase(dir + "/Cities.dbf", "Client C(20); City C(20)",
                  "('Жуков','Москва'), ('Егоров','Тверь'), ('Иванов','Москва')");
        makeDBase(dir + "/Продажи.dbf", "Client C(10)", "('Петров',)", "cp866");
        makeDBase(root->path() + "/Outside.dbf", "Client C(10)", "('Сидоров',)");
        testing_support::writeFile(dir + "/notes.db", "just some notes, not a table\n");
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    static QTemporaryDir* root;
    static QString dir;
};

QTemporaryDir* QuerySuite::root = nullptr;
QString QuerySuite::dir;

TEST_F(QuerySuite, ComposedStatementWithOneField) {
    Query q;
    q.SetDatabaseName(dir + "/");
    q.SetSQL({"SELECT", "     S.\"Client\"", "FROM \"Sales.db\" S"});
    q.Open();
    ASSERT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 6);
    ASSERT_EQ(q.FieldCount(), 1);
    EXPECT_EQ(q.FieldDefs()[0].name, "Client");
    EXPECT_EQ(q.FieldDefs()[0].type, engine::ftString);
    EXPECT_EQ(q.FieldDefs()[0].size, 20);
    EXPECT_EQ(rowsOf(q), QStringList({"Жуков", "Егоров", "иванов", "Ёлкин", "Иванов", "Абрамов"}));
}

// A table whose name cannot begin an SQL name gets a quoted correlation name, and a double
// quote inside a name is doubled; the composed statement runs over it like over any other.
TEST(QueryOddNames, ComposedStatementRunsWhateverTheTableNameBeginsWith) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dir = root.path() + "/";
    for (const char* name : {"3dpoints.dbf", "2019_sales.dbf", "$x.dbf", "(x).dbf", " x.dbf",
                             "_x.dbf", "Цены.dbf", "we\"ird.dbf", "\"q.dbf", "x\" S, \"y.dbf"}) {
        const QString file = QString::fromUtf8(name);
        SCOPED_TRACE(name);
        makeDBase(dir + file, "Z N(5,0); NAME C(10)", "(3, 'три'), (1, 'один'), (2, 'два')");
        engine::Query q;
        q.SetDatabaseName(dir);
        q.SetSQL(BuildSQLLines(dir + file, {"1 - Z", "2 - NAME"}, "1 - Z", true));
        q.Open();
        EXPECT_EQ(rowsOf(q), QStringList({"3|три", "2|два", "1|один"}));
    }
}

TEST_F(QuerySuite, ComposedStatementWithSeveralFieldsOrderedDescending) {
    EXPECT_EQ(run(dir,
                  "SELECT\n     S.\"Client\",\n     S.\"Amount\"\nFROM \"Sales.db\" S\n"
                  "ORDER BY S.\"Amount\" DESC"),
              QStringList({"Жуков|300,25", "Егоров|100,5", "Иванов|75", "иванов|50", "Ёлкин|20",
                           "Абрамов|"}));
    EXPECT_EQ(run(dir, "SELECT S.\"Qty\", S.\"Client\" FROM \"Sales.db\" S ORDER BY S.\"Qty\""),
              QStringList({"|иванов", "1|Егоров", "2|Ёлкин", "3|Жуков", "4|Иванов", "5|Абрамов"}));
}

TEST_F(QuerySuite, TextSortsInRussianDictionaryOrder) {
    EXPECT_EQ(run(dir, "SELECT Client FROM \"Sales.db\" ORDER BY Client"),
              QStringList({"Абрамов", "Егоров", "Ёлкин", "Жуков", "иванов", "Иванов"}));
    // A statement may still ask for code-point order.
    EXPECT_EQ(run(dir, "SELECT Client FROM \"Sales.db\" ORDER BY Client COLLATE BINARY"),
              QStringList({"Ёлкин", "Абрамов", "Егоров", "Жуков", "Иванов", "иванов"}));
}

TEST_F(QuerySuite, WhereOnCyrillicText) {
    EXPECT_EQ(run(dir, "SELECT Client, Amount FROM \"Sales.db\" WHERE Client = 'Иванов'"),
              QStringList({"Иванов|75"}));
    EXPECT_EQ(run(dir, "SELECT Client FROM \"Sales.db\" WHERE Client < 'Ж' ORDER BY 1"),
              QStringList({"Абрамов", "Егоров", "Ёлкин"}));
    EXPECT_EQ(run(dir,
                  "SELECT Client FROM \"Sales.db\" WHERE Sold BETWEEN '2024-01-01' AND "
                  "'2024-01-31' ORDER BY Sold"),
              QStringList({"Егоров", "Абрамов"}));
}

TEST_F(QuerySuite, LikeIgnoresCaseInEveryAlphabet) {
    struct Case {
        QString where;
        QStringList rows;
    } cases[] = {
        {"Client LIKE 'иван%'", {"иванов", "Иванов"}},
        {"Client LIKE '%ОВ'", {"Абрамов", "Егоров", "Жуков", "иванов", "Иванов"}},
        {"Client LIKE '_лкин'", {"Ёлкин"}},
        {"Client LIKE 'ё%'", {"Ёлкин"}},
        {"Client NOT LIKE '%о%'", {"Ёлкин"}},
        {"Client LIKE 'Ж%в'", {"Жуков"}},
        {"Client LIKE 'ж!%%' ESCAPE '!'", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(dir, "SELECT Client FROM \"Sales.db\" WHERE " + c.where + " ORDER BY Client"),
                  c.rows)
            << c.where.toStdString();
}

TEST_F(QuerySuite, JoinBetweenParadoxAndDBaseTables) {
    EXPECT_EQ(run(dir,
                  "SELECT S.Client, C.City, S.Amount FROM \"Sales.db\" S\n"
                  "JOIN \"Cities.dbf\" C ON C.Client = S.Client ORDER BY S.Client"),
              QStringList({"Егоров|Тверь|100,5", "Жуков|Москва|300,25", "Иванов|Москва|75"}));
}

TEST_F(QuerySuite, Aggregates) {
    EXPECT_EQ(run(dir, "SELECT COUNT(*), SUM(Amount), MAX(Client), MIN(Sold) FROM \"Sales.db\""),
              QStringList({"6|545,75|Иванов|2023-12-31"}));
    EXPECT_EQ(run(dir,
                  "SELECT C.City, COUNT(*) AS N, SUM(S.Amount) FROM \"Sales.db\" S "
                  "JOIN \"Cities.dbf\" C ON C.Client = S.Client GROUP BY C.City ORDER BY N DESC"),
              QStringList({"Москва|2|375,25", "Тверь|1|100,5"}));
}

TEST_F(QuerySuite, DirectColumnsKeepTheTableFieldTypesAndTextForms) {
    for (const QString name : {"Sales.db", "Cities.dbf"}) {
        engine::Table table;
        table.SetDatabaseName(dir + "/");
        table.SetTableName(name);
        table.Open();
        Query q;
        q.SetDatabaseName(dir);
        q.SetSQL({QString("SELECT * FROM \"%1\"").arg(name)});
        q.Open();
        ASSERT_EQ(q.FieldDefs().size(), table.FieldDefs().size()) << name.toStdString();
        for (int i = 0; i < q.FieldDefs().size(); ++i) {
            EXPECT_EQ(q.FieldDefs()[i].name, table.FieldDefs()[i].name);
            EXPECT_EQ(q.FieldDefs()[i].type, table.FieldDefs()[i].type) << i;
            EXPECT_EQ(q.FieldDefs()[i].size, table.FieldDefs()[i].size) << i;
            EXPECT_EQ(q.Fields(i).DataType(), table.FieldDefs()[i].type);
        }
        EXPECT_EQ(q.RecordCount(), table.RecordCount());
        EXPECT_EQ(rowsOf(q), rowsOf(table));
    }
    EXPECT_EQ(run(dir, "SELECT * FROM \"Sales.db\" WHERE Client = 'Жуков'"),
              QStringList({"Жуков|300,25|10.02.2024|True|3|7"}));
}

TEST_F(QuerySuite, ComputedColumnsTakeTheirTypeFromTheirValues) {
    Query q;
    q.SetDatabaseName(dir);
    q.SetSQL({"SELECT Amount * 2, Amount / 4, '№' || Client AS Tag, Qty > 2, NULL, length(Client),",
              "       date(Sold, '+1 day') AS Next, Paid",
              "FROM \"Sales.db\" WHERE Client = 'Егоров'"});
    q.Open();
    EXPECT_EQ(rowsOf(q), QStringList({"201|25,125|№Егоров|0||6|2024-01-06|False"}));
    const engine::TFieldType types[] = {engine::ftFloat,   engine::ftFloat,  engine::ftString,
                                        engine::ftInteger, engine::ftString, engine::ftInteger,
                                        engine::ftString,  engine::ftBoolean};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q.FieldDefs()[i].type, types[i]) << i;
    EXPECT_EQ(q.FieldDefs()[2].name, "Tag");
    q.First();
    EXPECT_EQ(q.FieldByName("tag").AsString(), "№Егоров");
}

TEST_F(QuerySuite, FieldByNameOfAMissingFieldIsFieldNotFound) {
    Query q;
    q.SetDatabaseName(dir);
    q.SetSQL({"SELECT Client FROM \"Sales.db\""});
    q.Open();
    EXPECT_EQ(q.FieldByName("CLIENT").AsString(), "Жуков");
    try {
        q.FieldByName("Amount");
        FAIL() << "no error";
    } catch (const engine::Error& e) {
        EXPECT_EQ(e.message(), "Поле 'Amount' не найдено");
    }
}

TEST_F(QuerySuite, RefusesEverythingButOneSelect) {
    const QString outside = root->path() + "/written.db";
    const QString statements[] = {
        "INSERT INTO \"Sales.db\" VALUES ('x', 1, NULL, 0, 1, 1)",
        "UPDATE \"Sales.db\" SET Amount = 0",
        "DELETE FROM \"Sales.db\"",
        "CREATE TABLE t(x)",
        "CREATE VIRTUAL TABLE v USING \"Sales.db\"",
        "DROP TABLE \"Sales.db\"",
        "SELECT 1; SELECT 2",
        "SELECT 1; DELETE FROM \"Sales.db\"",
        "ATTACH DATABASE '" + outside + "' AS w",
        "PRAGMA cache_size = 10",
        "PRAGMA writable_schema = 1",
        "SELECT load_extension('/tmp/evil.so')",
        "WITH t AS (SELECT 1) DELETE FROM \"Sales.db\"",
        "BEGIN",
        "EXPLAIN SELECT 1",
        "VACUUM INTO '" + outside + "'",
        "SELECT * FROM pragma_table_info('Sales.db')",
    };
    for (const QString& sql : statements) {
        Query q;
        q.SetDatabaseName(dir);
        q.SetSQL({sql});
        EXPECT_THROW(q.Open(), engine::Error) << sql.toStdString();
        EXPECT_FALSE(q.Active()) << sql.toStdString();
    }
    EXPECT_FALSE(QFile::exists(outside));
    // WITH ... SELECT and a trailing semicolon or comment are one SELECT.
    EXPECT_EQ(
        run(dir,
            "WITH r AS (SELECT Client FROM \"Sales.db\" WHERE Qty = 5)\nSELECT * FROM r;\n-- end"),
        QStringList({"Абрамов"}));
}

TEST_F(QuerySuite, ErrorsCarrySQLiteReasonAndLeaveTheQueryClosed) {
    struct Case {
        QString sql;
        QString reason;
    } cases[] = {
        {"SELEC Client FROM \"Sales.db\"", "syntax error"},
        {"SELECT * FROM \"Missing.db\"", "no such table"},
        {"SELECT Nope FROM \"Sales.db\"", "no such column"},
        {"SELECT * FROM \"notes.db\"", "notes.db"},
        {"SELECT * FROM \"../Outside.dbf\"", "no such table"},
        {"", "пустой"},
        {"  \n\t", "пустой"},
        {"-- nothing but a comment", "пустой"},
    };
    for (const Case& c : cases) {
        Query q;
        q.SetDatabaseName(dir);
        q.SetSQL(c.sql.split(u'\n'));
        try {
            q.Open();
            ADD_FAILURE() << "opened: " << c.sql.toStdString();
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains(c.reason)) << e.message().toStdString();
        }
        EXPECT_FALSE(q.Active());
        EXPECT_TRUE(q.Eof());
    }
    Query q;
    q.SetDatabaseName(root->path() + "/no-such-dir");
    q.SetSQL({"SELECT 1"});
    EXPECT_THROW(q.Open(), engine::Error);
    EXPECT_FALSE(q.Active());
}

TEST_F(QuerySuite, TableNamesMatchWithoutRegardToCase) {
    EXPECT_EQ(run(dir, "SELECT COUNT(*) FROM \"SALES.DB\""), QStringList({"6"}));
    EXPECT_EQ(run(dir + "\\", "SELECT COUNT(*) FROM \"Sales.db\""), QStringList({"6"}));
    EXPECT_EQ(run(dir, "SELECT COUNT(*) FROM \"sales.db\""), QStringList({"6"}));
    EXPECT_EQ(run(dir, "SELECT Client FROM \"ПРОДАЖИ.DBF\""), QStringList({"Петров"}));
    EXPECT_EQ(run(dir, "SELECT Client FROM \"продажи.dbf\""), QStringList({"Петров"}));
}

TEST_F(QuerySuite, ATableOfAnyExtensionIsATableUnderItsFileName) {
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    makeDBase(other.filePath("made.dbf"), "Client C(10); Qty N(3,0)",
              "('Сидоров', 4), ('Орлов', 2)");
    ASSERT_TRUE(QFile::rename(other.filePath("made.dbf"), other.filePath("T.TXT")));
    makeParadox(other.filePath("made.db"), 1251, "Client:A:10\nПетров\n");
    ASSERT_TRUE(QFile::rename(other.filePath("made.db"), other.filePath("Клиенты.DAT")));
    testing_support::writeFile(other.filePath("readme.txt"), "not a table\n");
    EXPECT_EQ(
        run(other.path(), "SELECT\n     T.\"Client\"\nFROM \"T.TXT\" T\nORDER BY T.\"Client\""),
        QStringList({"Орлов", "Сидоров"}));
    EXPECT_EQ(run(other.path(), "SELECT SUM(Qty) FROM \"t.txt\""), QStringList({"6"}));
    EXPECT_EQ(run(other.path(), "SELECT Client FROM \"клиенты.dat\""), QStringList({"Петров"}));
    EXPECT_EQ(run(other.path(),
                  "SELECT t.Client FROM \"T.TXT\" t JOIN \"Клиенты.DAT\" k ON k.Client <> t.Client "
                  "ORDER BY 1"),
              QStringList({"Орлов", "Сидоров"}));
    // A file that is no table fails the statement that names it, with the reason.
    for (const QString& name : {QString("readme.txt"), QString("Missing.txt")}) {
        try {
            run(other.path(), "SELECT * FROM \"" + name + "\"");
            ADD_FAILURE() << "opened " << name.toStdString();
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains(name == "readme.txt" ? "не является таблицей"
                                                                  : "no such table"))
                << e.message().toStdString();
        }
    }
}

TEST_F(QuerySuite, LargeResultSpillsAndFirstStartsAgain) {
    Query q;
    q.SetDatabaseName(dir);
    q.SetSQL({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000)",
              "SELECT x, printf('%060d', x) AS pad, x * 0.5 FROM c ORDER BY x DESC"});
    q.Open();
    ASSERT_EQ(q.RecordCount(), 300000);
    for (int pass = 0; pass < 2; ++pass) {
        q.First();
        qint64 expected = 300000, rows = 0;
        bool inOrder = true;
        for (; !q.Eof(); q.Next(), --expected, ++rows) {
            inOrder = inOrder && q.Fields(0).AsValue().asInteger() == expected &&
                      q.Fields(1).AsString().toLongLong() == expected;
        }
        EXPECT_EQ(rows, 300000);
        EXPECT_TRUE(inOrder) << "pass " << pass;
    }
    q.First();
    EXPECT_EQ(q.Fields(2).AsString(), "150000");
    q.Close();
    EXPECT_FALSE(q.Active());
}

}  // namespace
