#include "export/SqlText.h"

#include "export/FieldEntries.h"

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] <= QLatin1Char(' ')) ++begin;
    while (end > begin && text[end - 1] <= QLatin1Char(' ')) --end;
    return text.mid(begin, end - begin);
}

namespace {

// A name between double quotes, a double quote inside it doubled.
QString quotedName(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString correlationName(const QString& tableFileName) {
    // One character, also when it lies outside the Basic Multilingual Plane (two UTF-16 units).
    const QString first = tableFileName.left(
        !tableFileName.isEmpty() && tableFileName.front().isHighSurrogate() ? 2 : 1);
    if (first.isEmpty()) return first;
    if (QChar::isLetter(first.toUcs4().front())) return first;
    // A digit, a blank or a sign cannot begin a name: it goes between double quotes.
    return quotedName(first);
}

QStringList BuildSQLLines(const QString& sourcePath, const QStringList& entries,
                          const QString& sortEntry, bool descending) {
    const QString table = FileNameOf(sourcePath);
    const QString c = correlationName(table);
    const QString indent = QStringLiteral("     ");
    QStringList lines{QStringLiteral("SELECT")};
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QString line = indent + c + QLatin1Char('.') + quotedName(FieldNameOf(entries[i]));
        if (i + 1 < entries.size()) line += QLatin1Char(',');
        lines << line;
    }
    lines << QStringLiteral("FROM ") + quotedName(table) + QLatin1Char(' ') + c;
    if (!sortEntry.isEmpty()) {
        QString line =
            QStringLiteral("ORDER BY ") + c + QLatin1Char('.') + quotedName(FieldNameOf(sortEntry));
        if (descending) line += QStringLiteral(" DESC");
        lines << line;
    }
    return lines;
}

engine::ScanPlan ScanPlanOf(const QString& sourcePath, const QStringList& entries,
                            const QString& sortEntry, bool descending) {
    engine::ScanPlan plan;
    plan.tablePath = sourcePath;
    for (const QString& e : entries) plan.fields.append(FieldNameOf(e));
    if (!sortEntry.isEmpty()) plan.sortField = FieldNameOf(sortEntry);
    plan.descending = descending;
    return plan;
}
