// Batch move from a query or a table into a table just created, read back by the oracles.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/Error.h"
#include "engine/Table.h"
#include "engine/TableFixture.h"
#include "query/BatchMove.h"
#include "query/Query.h"

using namespace table_fixture;

namespace {

// Gives each test its own temporary directory holding a freshly written Sales.db, open in
// `source`. Tests build their destinations beside it through create(), so a record a test writes
// can't reach another test.
class BatchMoveSuite : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test goes on to write tables
        // into an invalid path.
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path() + "/";
        // Amounts are neither ascending nor descending, so a sorted copy differs from one in
        // stored order. `\N` marks a null, which a copy must keep distinct from zero.
        makeParadox(dir + "Sales.db", 1251,
                    "Client:A:20\tAmount:$:8\tQty:I:4\n"
                    "Жуков\t300.25\t3\n"
                    "Егоров\t100.5\t1\n"
                    "Абрамов\t\\N\t5\n"
                    "Иванов\t75\t4\n");
        source.SetDatabaseName(dir);
        source.SetTableName("Sales.db");
        source.Open();
    }

    // A destination with the given source fields, as the table writer makes it.
    void create(engine::Table& dest, const QString& name, engine::TTableType type,
                const QStringList& fields, int cut = 0) {
        dest.SetDatabaseName(dir);
        dest.SetTableName(name);
        dest.SetTableType(type);
        dest.FieldDefs().Clear();
        for (const QString& f : fields) {
            // The definition is looked up by name in `source`, so `source` must be open and hold
            // the field. A column that exists only in a query, such as Extra, can't be made this
            // way.
            const engine::FieldDef& def = source.FieldDefs()[source.FieldByName(f).Index()];
            // `cut` of 0 keeps the source sizes. Any other value replaces the size of string
            // fields alone: with 3, Client goes from 20 to 3 while Qty keeps its own.
            dest.FieldDefs().Add(def.name, def.type,
                                 cut && def.type == engine::ftString ? cut : def.size, false);
        }
        // The same object creates and then opens the table; the move refuses a destination that
        // was merely opened.
        dest.CreateTable();
        dest.Open();
    }

    // Declared before `source`, and so destroyed after it: the table object is gone before its
    // directory is removed.
    QTemporaryDir tmp;
    QString dir;
    engine::Table source;
};

TEST_F(BatchMoveSuite, CopiesEveryQueryRecordInOrderByFieldName) {
    struct Case {
        QString name;
        engine::TTableType type;
    } cases[] = {{"out.dbf", engine::ttDBase}, {"out.db", engine::ttParadox}};
    for (const Case& c : cases) {
        engine::Query query;
        query.SetDatabaseName(dir);
        // Qty comes first here but has no field in the destination, so copying by position would
        // put it into Client. Extra isn't mapped and must be left out.
        query.SetSQL({"SELECT S.\"Qty\", S.\"Client\", S.\"Amount\", S.\"Amount\" * 2 AS Extra",
                      "FROM \"Sales.db\" S ORDER BY S.\"Amount\" DESC"});
        query.Open();
        query.Next();  // the copy starts from the first record wherever the cursor stands

        engine::Table dest;
        create(dest, c.name, c.type, {"Client", "Amount"});
        engine::BatchMove move;
        move.SetSource(&query);
        move.SetDestination(&dest);
        move.Mappings().clear();
        move.Mappings() << "Client"
                        << "Amount";
        int progress = 0;
        move.OnRecord = [&] { ++progress; };
        move.Execute();
        EXPECT_EQ(move.MovedCount(), 4);
        EXPECT_EQ(progress, 4);

        // Descending by Amount: 300.25, 100.5, 75, then the null, which shows as empty text after
        // the bar.
        const QStringList expected{"Жуков|300,25", "Егоров|100,5", "Иванов|75", "Абрамов|"};
        ASSERT_TRUE(dest.Active());
        EXPECT_EQ(dest.RecordCount(), 4);
        EXPECT_EQ(rowsOf(dest), expected) << c.name.toStdString();
        if (c.type == engine::ttDBase) {
            // Skips the encoding and field name lines of the dump. A null Amount reads as empty
            // here.
            EXPECT_EQ(dumpDBase(dir + c.name).mid(2),
                      QStringList({"Жуков|300.25", "Егоров|100.5", "Иванов|75.0", "Абрамов|"}));
        } else {
            // This dump has a single heading line, and shows the null as `\N`.
            EXPECT_EQ(
                dumpParadox(dir + c.name, 1251).mid(1),
                QStringList({"Жуков\t300.25", "Егоров\t100.5", "Иванов\t75", "Абрамов\t\\N"}));
        }
    }
}

TEST_F(BatchMoveSuite, ValuesThatDoNotFitAreCutAndTheCopyGoesOn) {
    engine::Table dest;
    // Client is created 3 wide, so "Жуков" arrives as "Жук". A cut value is no error and doesn't
    // stop the records after it.
    create(dest, "cut.dbf", engine::ttDBase, {"Client", "Qty"}, 3);
    engine::BatchMove move;
    move.SetSource(&source);
    move.SetDestination(&dest);
    move.Mappings() << "Client"
                    << "Qty";
    move.Execute();
    EXPECT_EQ(move.MovedCount(), 4);
    EXPECT_EQ(rowsOf(dest), QStringList({"Жук|3", "Его|1", "Абр|5", "Ива|4"}));
}

TEST_F(BatchMoveSuite, AMappingTheSourceLacksIsFieldNotFoundAndTheTableStaysEmpty) {
    engine::Query query;
    query.SetDatabaseName(dir);
    query.SetSQL({"SELECT Client FROM \"Sales.db\""});
    query.Open();
    engine::Table dest;
    // Amount is taken from `source`, so the destination does have it; the query alone lacks it.
    create(dest, "empty.dbf", engine::ttDBase, {"Client", "Amount"});
    engine::BatchMove move;
    move.SetSource(&query);
    move.SetDestination(&dest);
    move.Mappings() << "Client"
                    << "Amount";
    try {
        move.Execute();
        // FAIL() returns from the test rather than throwing, so the handler below can't swallow
        // it.
        FAIL() << "no error";
    } catch (const engine::Error& e) {
        EXPECT_EQ(e.message(), "Поле 'Amount' не найдено");
    }
    // Client could have been copied, yet no record may be written: one bad mapping has to stop the
    // move before its first append.
    EXPECT_EQ(move.MovedCount(), 0);
    EXPECT_EQ(dumpDBase(dir + "empty.dbf").size(), 2);  // encoding and field names, no record
}

TEST_F(BatchMoveSuite, AnEmptySourceLeavesAnEmptyTable) {
    engine::Query query;
    query.SetDatabaseName(dir);
    // The largest Qty is 5, so the query opens with its fields but no records.
    query.SetSQL({"SELECT * FROM \"Sales.db\" WHERE Qty > 100"});
    query.Open();
    engine::Table dest;
    create(dest, "none.db", engine::ttParadox, {"Client", "Amount", "Qty"});
    engine::BatchMove move;
    move.SetSource(&query);
    move.SetDestination(&dest);
    move.Mappings() << "Client"
                    << "Amount"
                    << "Qty";
    move.Execute();
    EXPECT_EQ(move.MovedCount(), 0);
    EXPECT_EQ(dest.RecordCount(), 0);
    EXPECT_EQ(dumpParadox(dir + "none.db", 1251).size(), 1);
}

TEST_F(BatchMoveSuite, ADestinationNotCreatedHereIsRefused) {
    engine::Table other;
    other.SetDatabaseName(dir);
    other.SetTableName("Sales.db");
    other.Open();
    engine::BatchMove move;
    move.SetSource(&source);
    move.SetDestination(&other);
    // Client exists on both sides, so the mapping gives no reason to throw.
    move.Mappings() << "Client";
    EXPECT_THROW(move.Execute(), engine::Error);
    // One heading line and the four original records; a table appended to itself would show more.
    EXPECT_EQ(dumpParadox(dir + "Sales.db", 1251).size(), 5);
}

}  // namespace

// Floats without a declared width (a Paradox N field) get a dBase field that holds every value
// as its 15 digits: N(20, d) with the decimals the values need, or F where no N(20, d) holds
// them all, those that do not fit written in exponent form. Read by dbfread and python-dbf.
TEST_F(BatchMoveSuite, FloatsGetTheWidthAndDecimalsTheirValuesNeed) {
    // Each column tries one case. TINY needs 8 decimals for 0.00000015. 1e20 has 21 digits, too
    // many for N(20). MIX would need 19 digits, a point and 15 decimals, 35 characters in all,
    // though each value fits alone. NONE holds nulls only.
    makeParadox(dir + "Floats.db", 1251,
                "PI:N:8\tBIG:N:8\tTINY:N:8\tNONE:N:8\tNEG:N:8\tMIX:N:8\n"
                "3.14159265358979\t1e20\t1.5e-7\t\\N\t-123456789.123456\t1e18\n"
                "0.5\t2.5\t0.25\t\\N\t7\t0.123456789012345\n"
                "-12.25\t\\N\t\\N\t\\N\t\\N\t-3\n");
    engine::Table floats;
    floats.SetDatabaseName(dir);
    floats.SetTableName("Floats.db");
    floats.Open();
    engine::Table dest;
    dest.SetDatabaseName(dir);
    dest.SetTableName("floats.dbf");
    dest.SetTableType(engine::ttDBase);
    for (const engine::FieldDef& def : floats.FieldDefs())
        dest.FieldDefs().Add(def.name, def.type, def.size, false);
    dest.CreateTable();
    dest.Open();
    engine::BatchMove move;
    move.SetSource(&floats);
    move.SetDestination(&dest);
    // With no mappings set, every field is still filled. CreateTable ran before any value was
    // known, so the widths checked below must be settled by the time this returns.
    move.Execute();
    EXPECT_EQ(move.MovedCount(), 3);

    // The fields as declared and each value's bytes as written.
    const auto raw = testing_support::dbfread(
        dir + "floats.dbf",
        "print(' '.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count)"
        " for f in t.fields))\n"
        "for r in t: print('|'.join(v.decode() for v in r.values()))\n",
        "raw=True");
    ASSERT_EQ(raw.exitCode, 0) << raw.err.toStdString();
    // N values are padded with zeros to the field's decimals, so 0.5 in PI has 14 of them. Nulls
    // are 20 blanks.
    EXPECT_EQ(QString::fromUtf8(raw.out).split('\n', Qt::SkipEmptyParts),
              (QStringList{"PI:N:20:14 BIG:F:20:1 TINY:N:20:8 NONE:N:20:0 NEG:N:20:6 MIX:F:20:15",
                           "    3.14159265358979|               1E+20|          0.00000015|"
                           "                    |   -123456789.123456|               1E+18",
                           "    0.50000000000000|                 2.5|          0.25000000|"
                           "                    |            7.000000|   0.123456789012345",
                           "  -12.25000000000000|                    |                    |"
                           "                    |                    |  -3.000000000000000"}));

    // Every value reads back as the double the source held.
    const char* values =
        "import dbf\n"
        "a = [[repr(float(v)) if v is not None else '' for v in r.values()] for r in t]\n"
        "t = dbf.Table(sys.argv[1]); t.open()\n"
        "b = [[repr(float(v)) if v is not None else '' for v in r] for r in t]\n"
        "assert a == b, (a, b)\n"
        "for r in a: print('|'.join(r))\n";
    // The script compares both readers' values by repr, which tells any two different doubles
    // apart; a mismatch raises and shows up as a nonzero exit code.
    const auto read = testing_support::dbfread(dir + "floats.dbf", values);
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(read.out).split('\n', Qt::SkipEmptyParts),
              (QStringList{"3.14159265358979|1e+20|1.5e-07||-123456789.123456|1e+18",
                           "0.5|2.5|0.25||7.0|0.123456789012345", "-12.25|||||-3.0"}));
    // The engine's own reading drops the padding zeros: 7.000000 comes back as 7.
    EXPECT_EQ(rowsOf(dest).join('/'),
              QStringLiteral("3,14159265358979|1E+20|1,5E-7||-123456789,123456|1E+18/"
                             "0,5|2,5|0,25||7|0,123456789012345/-12,25|||||-3"));
}
