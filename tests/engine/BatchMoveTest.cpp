// Batch move from a query or a table into a table just created, read back by the oracles.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "TableFixture.h"
#include "engine/BatchMove.h"
#include "engine/Error.h"
#include "engine/Query.h"
#include "engine/Table.h"

using namespace table_fixture;

namespace {

// Gives each test a new folder with a Paradox table of four records, open as `source`. The records
// are in no sorted order and one Amount is null, so order and null handling both show in the
// results.
class BatchMoveSuite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The slash at the end lets dir serve both as the database name and as the prefix of file
        // names.
        dir = tmp.path() + "/";
        // The first line gives each field as name:type:size, the others one record each, with \N
        // for a null value.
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
            // Each definition is looked up by name, so the new table has the order of `fields`,
            // not that of the source. A nonzero cut replaces the size of text fields only: with 3,
            // Client shrinks from 20 to 3 and Qty is unchanged.
            const engine::FieldDef& def = source.FieldDefs()[source.FieldByName(f).Index()];
            dest.FieldDefs().Add(def.name, def.type,
                                 cut && def.type == engine::ftString ? cut : def.size, false);
        }
        // The name, type and fields must be set before this call. The table is left open, ready to
        // be the destination of a move.
        dest.CreateTable();
        dest.Open();
    }

    // Declared first and so destroyed last: the folder outlives the source table that reads from
    // it.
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
        // The columns come in another order than the destination's and include one it lacks, so a
        // copy by position would put Qty into Client.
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

        // Descending by Amount: 300.25, 100.5, 75, then the null. rowsOf shows a decimal comma,
        // while the independent readers below print a point.
        const QStringList expected{"Жуков|300,25", "Егоров|100,5", "Иванов|75", "Абрамов|"};
        ASSERT_TRUE(dest.Active());
        EXPECT_EQ(dest.RecordCount(), 4);
        EXPECT_EQ(rowsOf(dest), expected) << c.name.toStdString();
        // The dump of a dBase table begins with two lines, encoding and field names, and that of a
        // Paradox table with one header line; mid() skips them.
        if (c.type == engine::ttDBase) {
            EXPECT_EQ(dumpDBase(dir + c.name).mid(2),
                      QStringList({"Жуков|300.25", "Егоров|100.5", "Иванов|75.0", "Абрамов|"}));
        } else {
            EXPECT_EQ(
                dumpParadox(dir + c.name, 1251).mid(1),
                QStringList({"Жуков\t300.25", "Егоров\t100.5", "Иванов\t75", "Абрамов\t\\N"}));
        }
    }
}

// With text fields cut to three characters, "Жуков" arrives as "Жук". All four records are still
// counted, in the source's own order, and the numbers are whole.
TEST_F(BatchMoveSuite, ValuesThatDoNotFitAreCutAndTheCopyGoesOn) {
    engine::Table dest;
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

// The destination has Amount but the query selects only Client, so the mapping fails on the
// source's side.
TEST_F(BatchMoveSuite, AMappingTheSourceLacksIsFieldNotFoundAndTheTableStaysEmpty) {
    engine::Query query;
    query.SetDatabaseName(dir);
    query.SetSQL({"SELECT Client FROM \"Sales.db\""});
    query.Open();
    engine::Table dest;
    create(dest, "empty.dbf", engine::ttDBase, {"Client", "Amount"});
    engine::BatchMove move;
    move.SetSource(&query);
    move.SetDestination(&dest);
    move.Mappings() << "Client"
                    << "Amount";
    try {
        move.Execute();
        // Reached only if Execute returns normally; FAIL leaves the test by a return, not by an
        // exception, so the handler below does not see it.
        FAIL() << "no error";
    } catch (const engine::Error& e) {
        EXPECT_EQ(e.message(), "Поле 'Amount' не найдено");
    }
    // A count of zero shows that the names are checked before any record is copied.
    EXPECT_EQ(move.MovedCount(), 0);
    EXPECT_EQ(dumpDBase(dir + "empty.dbf").size(), 2);  // encoding and field names, no record
}

TEST_F(BatchMoveSuite, AnEmptySourceLeavesAnEmptyTable) {
    engine::Query query;
    query.SetDatabaseName(dir);
    // The largest Qty in the table is 5, so the condition selects nothing while the result still
    // has its fields.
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
    // The header line alone: the table exists and holds no record.
    EXPECT_EQ(dumpParadox(dir + "none.db", 1251).size(), 1);
}

// `other` is opened from an existing file instead of being made by CreateTable. It is also the
// file the source reads, so accepting it would change the source's own data.
TEST_F(BatchMoveSuite, ADestinationNotCreatedHereIsRefused) {
    engine::Table other;
    other.SetDatabaseName(dir);
    other.SetTableName("Sales.db");
    other.Open();
    engine::BatchMove move;
    move.SetSource(&source);
    move.SetDestination(&other);
    move.Mappings() << "Client";
    EXPECT_THROW(move.Execute(), engine::Error);
    // One header line and the four original records: the refusal came before anything was written.
    EXPECT_EQ(dumpParadox(dir + "Sales.db", 1251).size(), 5);
}

}  // namespace
