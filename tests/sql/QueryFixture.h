// Fixture tables of the query tests, made by independent tools: Paradox tables by pxlib
// (px_helper), dBase tables by python3-dbf. One directory per test program run.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "common/Support.h"
#include "engine/Query.h"

namespace query_fixture {

// Makes a Paradox table with px_helper; `description` as px_helper.c documents it.
inline void makeParadox(const QString& path, int codePage, const QString& description) {
    const auto r = testing_support::run(testing_support::binaryPath("tests/px_helper"),
                                        {"create", path, QString::number(codePage)},
                                        description.toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Makes a dBase table with python3-dbf: `spec` is dbf's field list, `rows` Python tuples.
inline void makeDBase(const QString& path, const QString& spec, const QString& rows,
                      const QString& codePage = "cp1251") {
    const QString script = QStringLiteral(
                               "import dbf, datetime, sys\n"
                               "t = dbf.Table(sys.argv[1], sys.argv[2], codepage=sys.argv[3])\n"
                               "t.open(dbf.READ_WRITE)\n"
                               "for r in [%1]:\n"
                               "    t.append(r)\n"
                               "t.close()\n")
                               .arg(rows);
    const auto r = testing_support::python(script, {path, spec, codePage});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Every record of an open data set as the text forms of its fields, "|"-joined.
inline QStringList rowsOf(engine::DataSet& q) {
    QStringList rows;
    for (q.First(); !q.Eof(); q.Next()) {
        QStringList fields;
        for (int i = 0; i < q.FieldCount(); ++i) fields.append(q.Fields(i).AsString());
        rows.append(fields.join(u'|'));
    }
    return rows;
}

inline QStringList run(const QString& dir, const QString& sql) {
    engine::Query q;
    q.SetDatabaseName(dir);
    q.SetSQL(sql.split(u'\n'));
    q.Open();
    return rowsOf(q);
}

}  // namespace query_fixture
