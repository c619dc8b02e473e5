// Saving the server's workbook: the format follows the name's extension (".xlsx", any case:
// Office Open XML; any other name: Excel 97-2003), the sheet is checked against the format's
// limits before anything is written, and the file is written under a temporary name in the
// target folder and renamed into place only when complete, so that a failure leaves an
// existing file as it was. Every failure is an AutomationError that names the file.
#pragma once

#include <QString>

#include "excel/Sheet.h"

namespace excel {

enum class WorkbookFormat { Xls, Xlsx };

WorkbookFormat workbookFormatFor(const QString& fileName);

struct WorkbookContent {
    const Sheet& sheet;
    QString author;
    QString sheetName;
};

void saveWorkbook(const QString& fileName, const WorkbookContent& content);

// The description of a failed write of fileName, with the cause.
QString saveFailure(const QString& fileName, const QString& cause);

}  // namespace excel
