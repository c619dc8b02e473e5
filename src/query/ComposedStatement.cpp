#include <QDir>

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

// The words of a statement: a name between double quotes (with its quotes), a '.' or a ',',
// or a run of other characters up to a blank, a line break, a quote, a '.' or a ','.
QStringList wordsOf(const QString& text) {
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (;; ++j) {
                if (j >= n) return {};  // an unended name
                if (text[j] == u'"') {
                    if (j + 1 < n && text[j + 1] == u'"') {
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            words << text.mid(i, j + 1 - i);
            i = j + 1;
        } else if (c == u'.' || c == u',') {
            words << QString(c);
            ++i;
        } else {
            qsizetype j = i;
            while (j < n && !text[j].isSpace() && text[j] != u'"' && text[j] != u'.' &&
                   text[j] != u',')
                ++j;
            words << text.mid(i, j - i);
            i = j;
        }
    }
    return words;
}

QString unquoted(const QString& word) {
    if (word.size() < 2 || !word.startsWith(u'"') || !word.endsWith(u'"')) return {};
    QString name = word.mid(1, word.size() - 2);
    name.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return name;
}

}  // namespace

std::optional<ScanPlan> composedPlanOf(const QStringList& lines, const QString& directory) {
    const QStringList words = wordsOf(lines.join(u'\n'));
    // SELECT c . "F" [, c . "F"]... FROM "T" c [ORDER BY c . "F" [DESC]]
    if (words.size() < 7 || words[0] != u"SELECT") return std::nullopt;
    ScanPlan plan;
    qsizetype i = 1;
    for (;;) {
        if (i + 3 > words.size() || words[i + 1] != u".") return std::nullopt;
        plan.fields << unquoted(words[i + 2]);
        i += 3;
        if (i < words.size() && words[i] == u",") {
            ++i;
            continue;
        }
        break;
    }
    if (i + 3 > words.size() || words[i] != u"FROM") return std::nullopt;
    const QString table = unquoted(words[i + 1]);
    if (table.isEmpty()) return std::nullopt;
    i += 3;
    if (i + 5 <= words.size() && words[i] == u"ORDER" && words[i + 1] == u"BY") {
        plan.sortField = unquoted(words[i + 4]);
        i += 5;
        if (i < words.size() && words[i] == u"DESC") {
            plan.descending = true;
            ++i;
        }
    }
    if (i != words.size()) return std::nullopt;
    plan.tablePath = QDir(directory).filePath(table);
    // Whatever was read above, only the very statement the plan composes is the plan's.
    if (wordsOf(composedStatement(plan).join(u'\n')) != words) return std::nullopt;
    return plan;
}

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
