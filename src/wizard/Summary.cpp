/*
 * Composes the settings summary as plain lines in three blocks: the source table, its fields and
 * the result file. Each block opens with an empty line and a heading, and its details are indented
 * by a tab. summaryLines() decides the content and may change the caller's separator caption on
 * the way; summaryText() then joins the lines for display.
 */
#include "wizard/Summary.h"

#include "core/LocalPath.h"

namespace exporting {

QStringList summaryLines(const SummaryInput& in, QString& separatorCaption) {
    const QChar tab(u'\t');
    QStringList lines;
    lines << QString() << QStringLiteral("Таблица Базы Данных")
          << tab + engine::readableText(in.sourcePath);
    lines << QString() << QStringLiteral("Поля таблицы");
    for (qsizetype i = 0; i < in.fieldNames.size(); ++i) {
        QString line = tab + in.fieldNames[i];
        // With fields NAME and CITY, sortIndex 1 marks CITY alone; -1 matches no position.
        if (i == in.sortIndex)
            line += in.descending ? QStringLiteral(" - сортировка по убыванию")
                                  : QStringLiteral(" - сортировка по возрастанию");
        lines << line;
    }
    lines << QString() << QStringLiteral("Файл результата");
    switch (in.destination) {
        case DestinationKind::TextFile:
            lines << tab + QStringLiteral("Формат: Текстовый файл ") + in.fileFormatText;
            lines << tab + QStringLiteral("Имя: ") + in.textFileName;
            // For the other choices the caption is shown as the caller passed it, so the caller
            // must have set it to match in.separator.
            if (in.separator == SeparatorChoice::Other) separatorCaption = in.symbolText;
            lines << tab + QStringLiteral("Символ-разделитель: ") + separatorCaption;
            break;
        case DestinationKind::DBaseTable:
        case DestinationKind::ParadoxTable:
            lines << tab + QStringLiteral("Формат: Таблица ") + in.tableFormatText;
            lines << tab + QStringLiteral("Имя: ") + in.tableFileName;
            break;
        case DestinationKind::Workbook:
            lines << tab + QStringLiteral("Формат: Файл Microsoft Excel");
            lines << tab + QStringLiteral("Имя: ") + in.excelFileName;
            break;
        case DestinationKind::CsvFile:
        case DestinationKind::JsonLinesFile:
            break;  // velloran-export's alone: the wizard shows no summary of them
    }
    return lines;
}

QString summaryText(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) text += line + QLatin1Char('\n');
    return text;
}

}  // namespace exporting
