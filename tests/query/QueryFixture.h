// Fixture tables of the query tests come from the same independent tools as the core tests'
// (engine/TableFixture.h: pxlib's px_helper, python3-dbf); `run` opens one statement.
#pragma once

#include <QString>
#include <QStringList>

#include "engine/TableFixture.h"
#include "query/Query.h"

namespace query_fixture {

using table_fixture::makeDBase;
using table_fixture::makeParadox;
using table_fixture::rowsOf;

// Opens `sql` (its lines split at line feeds) on `dir`; every row as rowsOf gives it.
inline QStringList run(const QString& dir, const QString& sql) {
    engine::Query q;
    q.SetDatabaseName(dir);
    q.SetSQL(sql.split(u'\n'));
    q.Open();
    return rowsOf(q);
}

}  // namespace query_fixture
