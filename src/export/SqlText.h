// The statement of page 4 and the path pieces it is made from, without any widget.
#pragma once

#include <QString>
#include <QStringList>

#include "core/PathName.h"
#include "query/TableScan.h"

// text without the blanks and control characters at both ends.
QString TrimBlanks(const QString& text);
// The path pieces, split by the engine's one rule.
using engine::DirectoryOf;
using engine::FileNameOf;

using engine::correlationName;

// The plan of the walk the lists compose: the chosen field entries in their order, sortEntry
// the sort list's selected entry (empty for none).
engine::ScanPlan ScanPlanOf(const QString& sourcePath, const QStringList& entries,
                            const QString& sortEntry, bool descending);
// Its statement (engine::composedStatement): the lines of page 4.
QStringList BuildSQLLines(const QString& sourcePath, const QStringList& entries,
                          const QString& sortEntry, bool descending);
