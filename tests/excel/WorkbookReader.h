// Reads a workbook back with independent libraries: xlrd (.xls cells and formats), olefile
// (.xls SummaryInformation and stream names), openpyxl (.xlsx). Every cell comes back as a
// kind ("text", "number", "date", "bool") with its value; dates as ISO text with their format.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace excel_test {

struct ReadCell {
    QString kind;       // "" for an empty cell
    QString text;       // text cells; dates in ISO form
    double number = 0;  // number cells
    bool boolean = false;
    QString format;  // the number format of a date cell
};

struct ReadWorkbook {
    QString error;  // the reader's message when it failed
    QString author;
    QString sheetName;
    QStringList streams;          // .xls only: the OLE2 stream names
    QList<QList<ReadCell>> rows;  // trailing empty cells and rows dropped
};

ReadWorkbook readWorkbook(const QString& path);

// .xls only: the record ids and data lengths of the Workbook stream, read with olefile.
QList<QPair<int, int>> readBiffRecords(const QString& path);

}  // namespace excel_test
