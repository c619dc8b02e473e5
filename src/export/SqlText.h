// The statement of page 4 and the path pieces it is made from, without any widget.
#pragma once

#include <QString>
#include <QStringList>

#include "engine/PathName.h"
#include "engine/TableScan.h"

// text without the blanks and control characters at both ends.
QString TrimBlanks(const QString& text);
// The path pieces, split by the engine's one rule.
using engine::DirectoryOf;
using engine::FileNameOf;

// The correlation name of the composed statement: the first character of the table's file
// name, as it is when it is a letter ("Sales.db" → S, "Продажи.db" → П), else between double
// quotes ("3dpoints.dbf" → "3", "$x.dbf" → "$"), so that the statement runs for every name.
QString correlationName(const QString& tableFileName);

// The lines of the SELECT over the chosen field entries, in their order:
//     SELECT
//          S."Client",
//          S."Amount"
//     FROM "Sales.db" S
//     ORDER BY S."Amount" DESC
// The correlation name is correlationName of the table's file name. sortEntry
// is the sort list's selected entry, empty for no ORDER BY line. Names go between the double
// quotes as they are.
QStringList BuildSQLLines(const QString& sourcePath, const QStringList& entries,
                          const QString& sortEntry, bool descending);

// What BuildSQLLines composes, as the plan of a plain walk of the table, for
// Query::SetComposedScan together with those lines.
engine::ScanPlan ScanPlanOf(const QString& sourcePath, const QStringList& entries,
                            const QString& sortEntry, bool descending);
