#include "core/PathName.h"
#include "query/TableScan.h"

namespace engine {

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

QStringList composedStatement(const ScanPlan& plan) {
    const QString table = FileNameOf(plan.tablePath);
    const QString c = correlationName(table);
    const QString indent = QStringLiteral("     ");
    QStringList lines{QStringLiteral("SELECT")};
    for (qsizetype i = 0; i < plan.fields.size(); ++i) {
        QString line = indent + c + QLatin1Char('.') + quotedName(plan.fields[i]);
        if (i + 1 < plan.fields.size()) line += QLatin1Char(',');
        lines << line;
    }
    lines << QStringLiteral("FROM ") + quotedName(table) + QLatin1Char(' ') + c;
    if (!plan.sortField.isEmpty()) {
        QString line =
            QStringLiteral("ORDER BY ") + c + QLatin1Char('.') + quotedName(plan.sortField);
        if (plan.descending) line += QStringLiteral(" DESC");
        lines << line;
    }
    return lines;
}

}  // namespace engine
