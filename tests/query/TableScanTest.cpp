// The composed statement walked over the table itself against the same statement run in
// SQLite, stored and streamed: the same field definitions, count, values, text forms and order, on
// every fixture table, for every exportable field as the sort field, ascending and descending.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "QueryFixture.h"
#include "ScanFixtures.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/Table.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"
#include "query/Query.h"
#include "query/TableScan.h"

namespace {

using query_fixture::makeDBase;
using scan_fixtures::fixtureTables;

// Every record as "kind:text" of each field, so that a value of another kind with the same
// text form is told apart.
QStringList walk(engine::Query& q) {
    QStringList rows;
    for (q.First(); !q.Eof(); q.Next()) {
        QStringList fields;
        for (int i = 0; i < q.FieldCount(); ++i)
            fields.append(QString::number(int(q.CurrentValue(i).kind())) + u':' +
                          q.Fields(i).AsString());
        rows.append(fields.join(u'|'));
    }
    return rows;
}

// Opens the composed statement in SQLite (`sql`, as if edited) and as the walk (`lean`).
void openBoth(const QString& path, const QStringList& entries, const QString& sortEntry, bool desc,
              engine::Query& sql, engine::Query& lean) {
    for (engine::Query* q : {&sql, &lean}) q->SetDatabaseName(DirectoryOf(path));
    sql.SetSQL(BuildSQLLines(path, entries, sortEntry, desc));
    lean.SetComposedScan(ScanPlanOf(path, entries, sortEntry, desc));
    // The walk's statement is the one composed.
    EXPECT_EQ(lean.SQL(), sql.SQL());
    sql.Open();
    lean.Open();
}

QString defsOf(const engine::Query& q) {
    QStringList out;
    for (const engine::FieldDef& d : q.FieldDefs())
        out.append(
            QStringLiteral("%1 %2 %3 %4").arg(d.number).arg(d.name).arg(int(d.type)).arg(d.size));
    return out.join(u',');
}

}  // namespace

TEST(TableScan, ComposedStatementWalkedDirectlyGivesWhatSqliteGives) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList tables = fixtureTables(dir.path());
    ASSERT_GE(tables.size(), 10);
    int walked = 0;
    for (const QString& path : tables) {
        SCOPED_TRACE(path.toStdString());
        const QStringList entries = scan_fixtures::exportableEntries(path);
        if (entries.isEmpty()) continue;  // damaged or protected, or nothing to export
        QStringList sorts{QString()};
        sorts.append(entries);
        for (const QString& sortEntry : sorts)
            for (const bool desc : {false, true}) {
                if (sortEntry.isEmpty() && desc) continue;
                SCOPED_TRACE((sortEntry + (desc ? " DESC" : "")).toStdString());
                engine::Query sql, lean;
                openBoth(path, entries, sortEntry, desc, sql, lean);
                ASSERT_FALSE(sql.WalksTable());
                ASSERT_TRUE(lean.WalksTable());
                ++walked;
                EXPECT_EQ(defsOf(lean), defsOf(sql));
                EXPECT_EQ(lean.RecordCount(), sql.RecordCount());
                const QStringList rows = walk(sql);
                EXPECT_EQ(walk(lean), rows);
                EXPECT_EQ(walk(lean), rows) << "walked a second time";
                // Streamed from SQLite, row by row, without being stored.
                engine::Query streamed;
                streamed.SetDatabaseName(DirectoryOf(path));
                streamed.SetSQL(sql.SQL());
                streamed.SetStreamed(true);
                streamed.Open();
                EXPECT_EQ(defsOf(streamed), defsOf(sql));
                EXPECT_EQ(walk(streamed), rows);
                // Seeking, forward and back, lands on the same record.
                const qint64 n = sql.RecordCount();
                for (const qint64 row : {n - 1, qint64(0), n / 2, n, n / 3}) {
                    sql.Seek(row);
                    lean.Seek(row);
                    ASSERT_EQ(lean.RecNo(), sql.RecNo()) << row;
                    ASSERT_EQ(lean.Eof(), sql.Eof()) << row;
                    for (int i = 0; !sql.Eof() && i < sql.FieldCount(); ++i)
                        EXPECT_EQ(lean.CurrentValue(i), sql.CurrentValue(i)) << row << " " << i;
                }
            }
    }
    EXPECT_GE(walked, 40);
}

TEST(TableScan, EditedOrUnusualStatementsRunInSqlite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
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
        engine::Query q;
        q.SetDatabaseName(DirectoryOf(c.path));
        q.SetComposedScan(ScanPlanOf(c.path, c.fields, {}, false));
        // A statement given afterwards is the user's own, whatever it says.
        if (!c.lines.isEmpty()) q.SetSQL(c.lines);
        try {
            q.Open();
        } catch (const engine::Error&) {
            EXPECT_FALSE(c.walks);
            continue;
        }
        EXPECT_EQ(q.WalksTable(), c.walks);
    }
}

TEST(TableScan, SortBeyondItsMemoryBudgetIsStillTheWalksWithTheSameRows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList rows;
    for (int i = 0; i < 300; ++i)
        rows.append(QStringLiteral("('Имя %1', %2)").arg((i * 37) % 300).arg(i));
    const QString path = dir.path() + "/BIG.DBF";
    makeDBase(path, "NAME C(20); N N(5,0)", rows.join(u", "));
    const QStringList entries{"1 - NAME", "2 - N"};
    const QStringList lines = BuildSQLLines(path, entries, "1 - NAME", true);

    QStringList walked[2];
    bool walks[2] = {};
    for (const qint64 budget : {qint64(1) << 30, qint64(1024)}) {
        const qint64 former = engine::TableScan::setSortMemoryBudget(budget);
        engine::Query q;
        q.SetDatabaseName(DirectoryOf(path));
        q.SetComposedScan(ScanPlanOf(path, entries, "1 - NAME", true));
        EXPECT_EQ(q.SQL(), lines);
        q.Open();
        engine::TableScan::setSortMemoryBudget(former);
        const int at = budget > 1024 ? 0 : 1;
        walks[at] = q.WalksTable();
        EXPECT_EQ(q.RecordCount(), 300);
        walked[at] = walk(q);
    }
    EXPECT_TRUE(walks[0]);
    EXPECT_TRUE(walks[1]) << "a sort over its budget is the walk's, in runs";
    EXPECT_EQ(walked[1], walked[0]);
}

// A table big enough to be read and sorted in several parts on several threads, with deleted
// records between the parts' boundaries, repeated texts (so that equal values must keep their
// table order across parts), case and е/ё variants, nulls and numbers; once with texts made
// only of the collation table's characters, once with one text in the last stretch that ICU
// alone can order, which turns every key into ICU's; in memory and sorted in runs.
TEST(TableScan, SortInSeveralPartsGivesWhatSqliteGives) {
    const QString words[] = {"Ёлкин",           "елкин",       "Елкин",       "ёлкин",
                             "Иванов Пётр №12", "Иванов Петр", "иванов",      "Abramov",
                             "abramov",         "10",          "9",           "",
                             "Жуков-Ли",        "Жуков ли",    "\"Ромашка\"", "Cafe"};
    for (const bool icu : {false, true}) {
        SCOPED_TRACE(icu ? "with a text ICU alone orders" : "texts of the table");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path() + "/PARTS.DBF";
        const int n = 120000;
        {
            engine::FieldDefs defs;
            defs.append({1, "NAME", engine::ftString, 20, false});
            defs.append({2, "NUM", engine::ftInteger, 0, false});
            auto sink = engine::createDBaseTable(path, defs, 866);
            for (int i = 0; i < n; ++i) {
                QString name = words[(i * 7919) % 16];
                if (i % 5 == 0) name += QString::number(i % 1000);
                if (icu && i == n - 10) name = QStringLiteral("Ика\u0001");  // a control character
                sink->append({name.isEmpty() ? engine::Value() : engine::Value::text(name),
                              i % 11 == 0 ? engine::Value() : engine::Value::integer(i % 300)});
            }
            sink->finish();
        }
        {
            // Every 97th record deleted: the parts skip live records, not places.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const QByteArray head = file.read(12);
            const int headerLength = quint8(head[8]) | quint8(head[9]) << 8;
            const int recordLength = quint8(head[10]) | quint8(head[11]) << 8;
            for (int i = 3; i < n; i += 97) {
                ASSERT_TRUE(file.seek(headerLength + qint64(i) * recordLength));
                ASSERT_EQ(file.write("*", 1), 1);
            }
        }
        const QStringList entries{"1 - NAME", "2 - NUM"};
        for (const QString& sortEntry : entries)
            for (const bool desc : {false, true}) {
                SCOPED_TRACE((sortEntry + (desc ? " DESC" : "")).toStdString());
                engine::Query sql, lean;
                openBoth(path, entries, sortEntry, desc, sql, lean);
                ASSERT_TRUE(lean.WalksTable());
                ASSERT_EQ(lean.RecordCount(), n - (n - 3 + 96) / 97);
                const QStringList rows = walk(sql);
                const auto expectRows = [&](const QStringList& ours) {
                    ASSERT_EQ(ours.size(), rows.size());
                    int differing = 0;
                    for (qsizetype i = 0; i < rows.size() && differing < 5; ++i)
                        if (ours[i] != rows[i]) {
                            ++differing;
                            ADD_FAILURE() << "row " << i << ": " << ours[i].toStdString() << " vs "
                                          << rows[i].toStdString();
                        }
                };
                expectRows(walk(lean));
                // Sorted in runs, every part writing several of them.
                const qint64 former = engine::TableScan::setSortMemoryBudget(1 << 20);
                engine::Query inRuns;
                inRuns.SetDatabaseName(DirectoryOf(path));
                inRuns.SetComposedScan(ScanPlanOf(path, entries, sortEntry, desc));
                inRuns.Open();
                engine::TableScan::setSortMemoryBudget(former);
                ASSERT_TRUE(inRuns.WalksTable());
                expectRows(walk(inRuns));
            }
    }
}

// A Paradox table whose blocks hold more records than its header counts: the records past the
// count are sorted with the others, as SQLite reads them all too.
TEST(TableScan, SortedWalkTakesTheRecordsPastTheHeadersCount) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/MORE.DB";
    const int n = 70000, counted = n - 7;
    {
        engine::FieldDefs defs;
        defs.append({1, "NAME", engine::ftString, 12, false});
        defs.append({2, "NUM", engine::ftInteger, 0, false});
        auto sink = engine::createParadoxTable(path, defs, 866, n);
        for (int i = 0; i < n; ++i)
            sink->append({engine::Value::text(QStringLiteral("Имя %1").arg((i * 7919) % 500)),
                          engine::Value::integer(i)});
        sink->finish();
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(0x06));
        const char count[4] = {char(counted & 0xFF), char((counted >> 8) & 0xFF),
                               char((counted >> 16) & 0xFF), char(counted >> 24)};
        ASSERT_EQ(file.write(count, 4), 4);
    }
    const QStringList entries{"1 - NAME", "2 - NUM"};
    for (const bool desc : {false, true}) {
        SCOPED_TRACE(desc ? "DESC" : "ASC");
        engine::Query sql, lean;
        openBoth(path, entries, "1 - NAME", desc, sql, lean);
        ASSERT_TRUE(lean.WalksTable());
        EXPECT_EQ(lean.RecordCount(), n);
        EXPECT_EQ(walk(lean), walk(sql));
    }
}
