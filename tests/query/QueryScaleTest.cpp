// Queries over tables big enough to be read ahead on threads, several cursors on one table,
// and values that cannot be read.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "QueryFixture.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace query_fixture;
using engine::Query;

namespace {

TEST(QueryScale, BigTableReadAheadGivesEveryRowInOrder) {
    QTemporaryDir tmp;
    const int n = 20000;
    {
        engine::FieldDefs defs;
        defs.append({1, "Name", engine::ftString, 12, false});
        defs.append({2, "Qty", engine::ftInteger, 0, false});
        auto sink = engine::createDBaseTable(tmp.filePath("big.dbf"), defs, 1251);
        for (int i = 0; i < n; ++i)
            sink->append(
                {engine::Value::text(QString("Имя%1").arg(i)), engine::Value::integer(i % 7)});
        sink->finish();
    }
    Query q;
    q.SetDatabaseName(tmp.path());
    q.SetSQL({"SELECT Name, Qty FROM \"big.dbf\""});
    q.Open();
    ASSERT_EQ(q.RecordCount(), n);
    int i = 0;
    bool inOrder = true;
    for (; !q.Eof(); q.Next(), ++i)
        inOrder = inOrder && q.Fields(0).AsString() == QString("Имя%1").arg(i) &&
                  q.Fields(1).AsString() == QString::number(i % 7);
    EXPECT_EQ(i, n);
    EXPECT_TRUE(inOrder);

    // Two cursors on the same table in one statement, and a sort.
    int count = 0, sum = 0;
    for (int k = 0; k < n; ++k)
        if (k % 7 >= 5) ++count, sum += k % 7;
    EXPECT_EQ(run(tmp.path(),
                  "SELECT COUNT(*), SUM(a.Qty) FROM \"big.dbf\" a\n"
                  "WHERE a.Qty IN (SELECT b.Qty FROM \"big.dbf\" b WHERE b.Qty >= 5)"),
              QStringList({QString("%1|%2").arg(count).arg(sum)}));
    EXPECT_EQ(run(tmp.path(), "SELECT Name FROM \"big.dbf\" ORDER BY Qty DESC, Name LIMIT 2"),
              QStringList({"Имя1000", "Имя10002"}));
}

TEST(QueryScale, SelfJoinOfASmallTable) {
    QTemporaryDir tmp;
    makeDBase(tmp.filePath("t.dbf"), "N N(3,0); NAME C(10)", "(1, 'один'), (2, 'два'), (3, 'три')");
    EXPECT_EQ(run(tmp.path(),
                  "SELECT a.NAME, b.NAME FROM \"t.dbf\" a JOIN \"t.dbf\" b ON b.N = a.N + 1 "
                  "ORDER BY a.N"),
              QStringList({"один|два", "два|три"}));
}

TEST(QueryScale, AnUnreadableValueFailsOnlyTheStatementsThatUseIt) {
    QTemporaryDir tmp;
    makeDBase(tmp.filePath("memo.dbf"), "NAME C(10); NOTE M",
              "('Анна', 'заметка'), ('Борис', 'ещё')");
    for (const QString companion : {"memo.dbt", "memo.DBT", "memo.fpt"})
        QFile::remove(tmp.filePath(companion));
    EXPECT_EQ(run(tmp.path(), "SELECT NAME FROM \"memo.dbf\" ORDER BY NAME DESC"),
              QStringList({"Борис", "Анна"}));
    Query q;
    q.SetDatabaseName(tmp.path());
    q.SetSQL({"SELECT NAME, NOTE FROM \"memo.dbf\""});
    try {
        q.Open();
        ADD_FAILURE() << "opened";
    } catch (const engine::Error& e) {
        EXPECT_TRUE(e.message().contains("memo.")) << e.message().toStdString();
    }
    EXPECT_FALSE(q.Active());
}

}  // namespace
