/*
 * Turns the field lists' entries into a scan plan and the plan into statement lines, so both
 * callers share one reading of the entries.
 */
#include "export/SqlText.h"

#include "export/FieldEntries.h"

// Text of blanks alone ends with begin equal to end and gives an empty string.
QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] <= QLatin1Char(' ')) ++begin;
    while (end > begin && text[end - 1] <= QLatin1Char(' ')) --end;
    return text.mid(begin, end - begin);
}

QStringList BuildSQLLines(const QString& sourcePath, const QStringList& entries,
                          const QString& sortEntry, bool descending) {
    return engine::composedStatement(ScanPlanOf(sourcePath, entries, sortEntry, descending));
}

engine::ScanPlan ScanPlanOf(const QString& sourcePath, const QStringList& entries,
                            const QString& sortEntry, bool descending) {
    engine::ScanPlan plan;
    plan.tablePath = sourcePath;
    for (const QString& e : entries) plan.fields.append(FieldNameOf(e));
    // Without a sort entry, sortField keeps its default.
    if (!sortEntry.isEmpty()) plan.sortField = FieldNameOf(sortEntry);
    plan.descending = descending;
    return plan;
}
