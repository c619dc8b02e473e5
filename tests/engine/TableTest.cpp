// Opening tables by extension or by their first bytes, and creating empty tables.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TableFixture.h"
#include "core/Error.h"
#include "engine/Table.h"

using namespace table_fixture;
using engine::Table;

namespace {

// The two copies end in .dat and .tbl, which name neither format, so opening them has to go by
// their first bytes. The originals can be told by extension. All four must then give the same
// fields and rows.
TEST(TableOpen, ByExtensionOrByFirstBytes) {
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    makeParadox(dir + "/people.db", 866, "Name:A:10\tAge:S:2\nАлиса\t30\nБорис\t\\N\n");
    makeDBase(dir + "/people.dbf", "NAME C(10); AGE N(3,0)", "('Алиса', 30), ('Борис', None)");
    QFile::copy(dir + "/people.db", dir + "/pdox.dat");
    QFile::copy(dir + "/people.dbf", dir + "/dbase.tbl");
    for (const QString name : {"people.db", "PDOX.dat", "people.dbf", "dbase.tbl"}) {
        const QString file = name == "PDOX.dat" ? "pdox.dat" : name;
        // The directory is given bare, with a trailing slash and with a trailing backslash. Each
        // spelling must come to the same FilePath, with exactly one slash before the file name.
        for (const QString& database : {dir, dir + "/", dir + "\\"}) {
            Table t;
            t.SetDatabaseName(database);
            t.SetTableName(file);
            EXPECT_EQ(t.FilePath(), dir + "/" + file);
            t.Open();
            ASSERT_TRUE(t.Active()) << file.toStdString();
            EXPECT_EQ(t.TableName(), file);
            ASSERT_EQ(t.FieldDefs().size(), 2);
            // The names are compared in upper case because the Paradox table declares "Name" and
            // the dBase one "NAME".
            EXPECT_EQ(t.FieldDefs()[0].name.toUpper(), "NAME");
            EXPECT_EQ(t.FieldDefs()[0].number, 1);
            EXPECT_EQ(t.RecordCount(), 2);
            EXPECT_EQ(t.Properties().fields, 2);
            EXPECT_EQ(rowsOf(t), QStringList({"Алиса|30", "Борис|"})) << file.toStdString();
            // A full walk, then First: the walk starts again.
            t.First();
            // The lower-case "name" has to find both "Name" and "NAME", so the lookup ignores
            // case. The value is the first record's again although rowsOf has just walked to the
            // end.
            EXPECT_EQ(t.FieldByName("name").AsString(), "Алиса");
            t.Close();
            EXPECT_FALSE(t.Active());
        }
    }
}

// A table can fail to open because the file is missing, because its content is no table whatever
// its extension says, or because it is empty. A type set beforehand, as for missing.xyz, does not
// change that.
TEST(TableOpen, FailuresNameTheFileAndLeaveTheTableClosed) {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/";
    testing_support::writeFile(dir + "notes.db", "just text, no table here\n");
    testing_support::writeFile(dir + "notes.txt", "just text, no table here\n");
    testing_support::writeFile(dir + "empty.dbf", "");
    struct Case {
        QString name;
        engine::TTableType type;
    } cases[] = {{"missing.db", engine::ttDefault},  {"missing.dbf", engine::ttDBase},
                 {"missing.xyz", engine::ttParadox}, {"notes.db", engine::ttDefault},
                 {"notes.txt", engine::ttDefault},   {"empty.dbf", engine::ttDefault}};
    for (const Case& c : cases) {
        Table t;
        t.SetDatabaseName(dir);
        t.SetTableName(c.name);
        t.SetTableType(c.type);
        try {
            t.Open();
            // ADD_FAILURE does not leave the test, so the checks on the closed state and the
            // remaining cases still run.
            ADD_FAILURE() << "opened " << c.name.toStdString();
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains(c.name)) << e.message().toStdString();
        }
        EXPECT_FALSE(t.Active());
        // A loop on !Eof() over a table that failed to open therefore ends before its first step.
        EXPECT_TRUE(t.Eof());
    }
}

// With ttDefault the extension chooses the format. A set type wins over it: pay.txt becomes a
// dBase table and payx.dbf a Paradox one.
TEST(TableCreate, EmptyTableOfEachFormatDeclaresItsCodePage) {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/";
    struct Case {
        QString name;
        engine::TTableType type;
        int codePage;
        bool dbase;
    } cases[] = {
        {"pay.dbf", engine::ttDefault, 0, true},      {"pay866.dbf", engine::ttDBase, 866, true},
        {"pay.txt", engine::ttDBase, 1251, true},     {"pay.db", engine::ttDefault, 0, false},
        {"pay866.db", engine::ttParadox, 866, false}, {"payx.dbf", engine::ttParadox, 0, false}};
    for (const Case& c : cases) {
        Table t;
        t.SetDatabaseName(dir);
        t.SetTableName(c.name);
        t.SetTableType(c.type);
        // Zero stands for leaving the code page unset, and the table must then declare 1251.
        if (c.codePage) t.SetCodePage(c.codePage);
        t.FieldDefs().Clear();
        t.FieldDefs().Add("Name", engine::ftString, 20, false);
        t.FieldDefs().Add("Amount", engine::ftFloat, 0, false);
        t.FieldDefs().Add("Born", engine::ftDate, 0, false);
        t.CreateTable();
        EXPECT_FALSE(t.Active());
        const QString path = dir + c.name;
        // The format is read from the file written, since for pay.txt and payx.dbf the extension
        // would give no answer or the wrong one.
        EXPECT_EQ(engine::sniffTableFormat(path),
                  c.dbase ? engine::TableFormat::DBase : engine::TableFormat::Paradox)
            << c.name.toStdString();
        const int codePage = c.codePage ? c.codePage : 1251;
        if (c.dbase) {
            const QStringList dump = dumpDBase(path);
            ASSERT_EQ(dump.size(), 2) << c.name.toStdString();
            EXPECT_EQ(dump[0], QString("cp%1").arg(codePage));
            EXPECT_EQ(dump[1].toUpper().toStdString(), "NAME|AMOUNT|BORN");
        } else {
            // The record size is 20 bytes for the string, 8 for the float and 4 for the date, 32
            // in all. The header line stands alone because there are no records.
            EXPECT_EQ(dumpParadox(path, codePage),
                      QStringList({QString("fields=3 records=0 recsize=%1 codepage=%2")
                                       .arg(20 + 8 + 4)
                                       .arg(codePage)}));
        }
        t.Open();
        EXPECT_EQ(t.RecordCount(), 0);
        EXPECT_EQ(t.FieldDefs().size(), 3);
        EXPECT_EQ(t.Properties().codePage, codePage) << c.name.toStdString();
    }
}

TEST(TableCreate, ReplacesTheTableAndItsStaleCompanions) {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/";
    makeDBase(dir + "out.dbf", "NAME C(10); NOTE M", "('old', 'memo text')");
    // Without a memo file from the old table there would be no stale companion to remove, and the
    // test would prove less than it seems to.
    ASSERT_TRUE(QFile::exists(dir + "out.dbt") || QFile::exists(dir + "out.DBT"));
    testing_support::writeFile(dir + "OUT.MDX", "stale index");
    testing_support::writeFile(dir + "out.cpg", "UTF-8");  // would mislabel the new table's text
    testing_support::writeFile(dir + "out.txt", "unrelated");
    makeDBase(dir + "other.dbf", "NAME C(10)", "('keep',)");

    Table t;
    t.SetDatabaseName(dir);
    t.SetTableName("out.dbf");
    t.SetTableType(engine::ttDBase);
    t.FieldDefs().Add("Client", engine::ftString, 15, false);
    t.CreateTable();
    EXPECT_EQ(dumpDBase(dir + "out.dbf").join(u',').toUpper().toStdString(), "CP1251,CLIENT");
    EXPECT_EQ(t.ExistingFiles(), QStringList({QDir(dir).absoluteFilePath("out.dbf")}));
    EXPECT_TRUE(QFile::exists(dir + "out.txt"));
    // Three lines are the encoding, the field names and the one record, so the neighbouring table
    // kept its content.
    EXPECT_EQ(dumpDBase(dir + "other.dbf").size(), 3);
}

// Opening an existing table does not make it a target for appending. The sink is refused even
// though the table is active.
TEST(TableCreate, AppendIsRefusedForATableNotCreatedHere) {
    QTemporaryDir tmp;
    makeDBase(tmp.filePath("in.dbf"), "NAME C(10)", "('x',)");
    Table t;
    t.SetDatabaseName(tmp.path());
    t.SetTableName("in.dbf");
    t.Open();
    EXPECT_THROW(t.appendSink(), engine::Error);
}

}  // namespace
