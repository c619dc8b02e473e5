// The tables the composed statement's two ways are compared on: the bundled samples, the dBase
// fixtures, and two tables made by pxlib and python3-dbf with the values a sort finds hard
// (ties, nulls, case and е/ё, dates before 1900, negative numbers).
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include "common/Support.h"
#include "core/Error.h"
#include "engine/Table.h"
#include "engine/TableFixture.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"

namespace scan_fixtures {

using table_fixture::makeDBase;
using table_fixture::makeParadox;

// Copies or makes them in dir; answers their paths.
inline QStringList fixtureTables(const QString& dir) {
    for (const QString& name : QDir(testing_support::sourcePath("samples")).entryList(QDir::Files))
        QFile::copy(testing_support::sourcePath("samples/" + name), dir + "/" + name);
    const QString dbase = testing_support::sourcePath("tests/fixtures/dbase");
    for (const QString& name : QDir(dbase).entryList(QDir::Files))
        QFile::copy(dbase + "/" + name, dir + "/" + name);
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

// The entries of the fields of a table the field lists let one choose; none for a table that
// does not open (the fixtures of damaged or protected tables).
inline QStringList exportableEntries(const QString& path) {
    engine::Table table;
    table.SetDatabaseName(DirectoryOf(path));
    table.SetTableName(FileNameOf(path));
    try {
        table.Open();
    } catch (const engine::Error&) {
        return {};
    }
    QStringList entries;
    for (const QString& e : FieldEntries(table.FieldDefs()))
        if (!IsRefusedType(table.FieldDefs()[FieldNoOf(e) - 1].type)) entries.append(e);
    return entries;
}

}  // namespace scan_fixtures
