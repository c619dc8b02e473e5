// The composed statement walked over the table itself against the same statement run in
// SQLite: the same field definitions, count, values, text forms and order, on every fixture
// table, for every exportable field as the sort field, ascending and descending.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "QueryFixture.h"
#include "common/Support.h"
#include "engine/Error.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"

namespace {

using query_fixture::makeDBase;
using query_fixture::makeParadox;

// Every record as "kind:text" of each field, so that a value of another kind with the same
// text form is told apart.
QStringList walk(engine::Query& q) {
    // Kind and text go in together: a real and an integer that both read "3" would give different
    // strings here, while the text alone would make them equal.
    QStringList rows;
    // First() starts the walk over from the top whatever the query's position, so the same query
    // can be walked twice, as the test below does.
    for (q.First(); !q.Eof(); q.Next()) {
        QStringList fields;
        for (int i = 0; i < q.FieldCount(); ++i)
            fields.append(QString::number(int(q.CurrentValue(i).kind())) + u':' +
                          q.Fields(i).AsString());
        rows.append(fields.join(u'|'));
    }
    return rows;
}

// Number, name, type and size of each field in one string, so that a single comparison covers the
// definitions and their order and a failure prints both whole.
QString defsOf(const engine::Query& q) {
    QStringList out;
    for (const engine::FieldDef& d : q.FieldDefs())
        out.append(
            QStringLiteral("%1 %2 %3 %4").arg(d.number).arg(d.name).arg(int(d.type)).arg(d.size));
    return out.join(u',');
}

// The tables: the bundled samples, the dBase fixtures, and two tables made here with the
// values a sort finds hard (ties, nulls, case and е/ё, dates before 1900, negative numbers).
QStringList fixtureTables(const QString& dir) {
    // QFile::copy does not overwrite, so if a later folder holds a name already copied, the first
    // copy stays. The tests work on these copies and leave the source tree alone.
    for (const QString& name : QDir(testing_support::sourcePath("samples")).entryList(QDir::Files))
        QFile::copy(testing_support::sourcePath("samples/" + name), dir + "/" + name);
    // Every file is copied, not just the tables, so that whatever lies beside a table comes along;
    // the filter at the end picks out the tables by extension.
    const QString dbase = testing_support::sourcePath("tests/fixtures/dbase");
    for (const QString& name : QDir(dbase).entryList(QDir::Files))
        QFile::copy(dbase + "/" + name, dir + "/" + name);
    // One record per line with tab-separated values, \N for null. Иванов comes twice and 75 twice
    // among the sums, so sorting by either field leaves ties whose order both ways must agree on.
    makeParadox(
        dir + "/Hard.db", 866,
        "Name:A:20\tSum:$:8\tDay:D:4\tOk:L:1\tQty:I:4\tCode:S:2\tNum:N:8\tAt:T:4\tWhen:@:8\n"
        "Иванов\t300.25\t2024-02-10\t1\t3\t7\t1.5\t10:20:30\t2024-02-10 10:20:30\n"
        "иванов\t-100.5\t1899-12-31\t0\t-1\t2\t-0.25\t00:00:00\t1899-01-01 00:00:01\n"
        "Иванов\t50\t2023-12-31\t1\t\\N\t5\t\\N\t\\N\t\\N\n"
        "Ёлкин\t20\t\\N\t\\N\t2\t1\t1e20\t23:59:59\t2000-01-01 00:00:00\n"
        "Елкин\t\\N\t2024-03-01\t0\t4\t3\t0\t12:00:00\t2024-03-01 12:00:00\n"
        "\\N\t75\t2024-03-01\t1\t3\t-3\t3\t12:00:00\t2024-03-01 12:00:00\n"
        "Абрамов\t75\t2024-01-20\t1\t5\t4\t1.5\t01:02:03\t2024-01-20 01:02:03\n"
        "Abramov\t0\t0100-01-01\t0\t0\t0\t2\t01:02:03\t2024-01-20 01:02:03\n");
    // The records are Python tuples, None being the null. Four of the six share QTY 3, and the
    // dates reach from year 1 to year 9999.
    makeDBase(dir + "/HARD.DBF", "NAME C(12); SUM N(10,2); DAY D; OK L; QTY N(5,0)",
              "('Жуков', 1.5, datetime.date(2024,2,10), True, 3),"
              "('жуков', -1.5, datetime.date(1899,12,31), False, 3),"
              "('Жуков', 1.5, None, None, None),"
              "('', 0, datetime.date(2024,2,10), True, -7),"
              "('Ёжик', 1e6, datetime.date(1,1,1), False, 3),"
              "('ежик', 2, datetime.date(9999,12,31), True, 0)",
              "cp866");
    QStringList tables;
    for (const QString& name : QDir(dir).entryList({"*.db", "*.DB", "*.dbf", "*.DBF"}, QDir::Files))
        tables.append(dir + "/" + name);
    return tables;
}

}  // namespace

TEST(TableScan, ComposedStatementWalkedDirectlyGivesWhatSqliteGives) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList tables = fixtureTables(dir.path());
    // The two tables made here would exist even if no fixture was copied; this stops the test from
    // passing on them alone.
    ASSERT_GE(tables.size(), 10);
    int walked = 0;
    for (const QString& path : tables) {
        SCOPED_TRACE(path.toStdString());
        engine::Table table;
        table.SetDatabaseName(DirectoryOf(path));
        table.SetTableName(FileNameOf(path));
        try {
            table.Open();
        } catch (const engine::Error&) {
            continue;  // the fixtures of damaged or protected tables
        }
        QStringList entries;
        // An entry reads like "2 - N", and its number counts from 1, hence the -1 to index the
        // definitions: "2 - N" looks at definition 1. Fields of refused types are left out of the
        // statement.
        for (const QString& e : FieldEntries(table.FieldDefs()))
            if (!IsRefusedType(table.FieldDefs()[FieldNoOf(e) - 1].type)) entries.append(e);
        if (entries.isEmpty()) continue;
        // The empty entry stands for no sorting and has no descending form, so a table of n
        // entries is tried 1 + 2n times: 5 statements for 2 fields.
        QStringList sorts{QString()};
        sorts.append(entries);
        for (const QString& sortEntry : sorts)
            for (const bool desc : {false, true}) {
                if (sortEntry.isEmpty() && desc) continue;
                SCOPED_TRACE((sortEntry + (desc ? " DESC" : "")).toStdString());
                const QStringList lines = BuildSQLLines(path, entries, sortEntry, desc);
                // Both queries get the same database and text; only lean is also given the plan,
                // so any difference in the results comes from the way the statement is run.
                engine::Query sql, lean;
                for (engine::Query* q : {&sql, &lean}) {
                    q->SetDatabaseName(DirectoryOf(path));
                    q->SetSQL(lines);
                }
                // The lines handed over with the plan are the text it stands for. They equal the
                // SQL set above, which is what lets lean walk the table; the next test shows a
                // differing text going to SQLite.
                lean.SetComposedScan(ScanPlanOf(path, entries, sortEntry, desc), lines);
                sql.Open();
                lean.Open();
                // Without these two checks both queries could run the same way, and the
                // comparisons below would hold without testing anything.
                ASSERT_FALSE(sql.WalksTable());
                ASSERT_TRUE(lean.WalksTable());
                ++walked;
                EXPECT_EQ(defsOf(lean), defsOf(sql));
                EXPECT_EQ(lean.RecordCount(), sql.RecordCount());
                const QStringList rows = walk(sql);
                EXPECT_EQ(walk(lean), rows);
                // The first walk left lean at its end; a second one shows that going back to the
                // first record loses or repeats nothing.
                EXPECT_EQ(walk(lean), rows) << "walked a second time";
                // Seeking, forward and back, lands on the same record.
                const qint64 n = sql.RecordCount();
                // With 8 records the order is 7, 0, 4, 8, 2: jumps both ways, and 8 is one past
                // the last record. An empty table gives -1 and zeros, where the two need only
                // agree.
                for (const qint64 row : {n - 1, qint64(0), n / 2, n, n / 3}) {
                    sql.Seek(row);
                    lean.Seek(row);
                    ASSERT_EQ(lean.RecNo(), sql.RecNo()) << row;
                    ASSERT_EQ(lean.Eof(), sql.Eof()) << row;
                    // At the end there is no current record to read, so values are compared only
                    // while sql stands on one; the Eof check above makes that hold for lean too.
                    for (int i = 0; !sql.Eof() && i < sql.FieldCount(); ++i)
                        EXPECT_EQ(lean.CurrentValue(i), sql.CurrentValue(i)) << row << " " << i;
                }
            }
    }
    // Tables that fail to open are passed over silently, so this floor keeps the test from
    // shrinking to almost nothing.
    EXPECT_GE(walked, 40);
}

TEST(TableScan, EditedOrUnusualStatementsRunInSqlite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // T.DBF and t.dbf differ in case alone and have different fields, so the table name in a
    // statement can mean either file. U.DBF has no such double and serves the other cases.
    makeDBase(dir.path() + "/T.DBF", "NAME C(10); N N(5,0)", "('a', 1), ('b', 2)");
    makeDBase(dir.path() + "/t.dbf", "NAME C(10)", "('other',)");
    makeDBase(dir.path() + "/U.DBF", "NAME C(10); N N(5,0)", "('a', 1), ('b', 2)");
    const QString u = dir.path() + "/U.DBF";
    const QStringList entries{"1 - NAME", "2 - N"};
    struct Case {
        const char* what;
        QString path;
        QStringList fields;
        QStringList lines;  // empty: the composed ones
        bool walks;
    } cases[] = {
        {"composed", u, entries, {}, true},
        {"edited",
         u,
         entries,
         {"SELECT U.\"NAME\", U.\"N\"", "FROM \"U.DBF\" U", "WHERE U.\"N\" > 1"},
         false},
        {"another file answers to the name", dir.path() + "/T.DBF", entries, {}, false},
        {"a field the table lacks", u, {"1 - NAME", "3 - NONE"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The plan always comes with the composed text, even where the query is given other lines;
        // that mismatch is what the edited case tests.
        const QStringList composed = BuildSQLLines(c.path, c.fields, {}, false);
        engine::Query q;
        q.SetDatabaseName(DirectoryOf(c.path));
        q.SetSQL(c.lines.isEmpty() ? composed : c.lines);
        q.SetComposedScan(ScanPlanOf(c.path, c.fields, {}, false), composed);
        try {
            q.Open();
        } catch (const engine::Error&) {
            // A field the table lacks may make Open fail instead of running in SQLite. That is
            // accepted only where no walk is expected; a failure in the composed case still fails
            // the test.
            EXPECT_FALSE(c.walks);
            continue;
        }
        EXPECT_EQ(q.WalksTable(), c.walks);
    }
}
