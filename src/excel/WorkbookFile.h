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

class XlsxSheetWriter;

WorkbookFormat workbookFormatFor(const QString& fileName);

struct WorkbookContent {
    const Sheet& sheet;
    QString author;
    QString sheetName;
    // The writer the sheet's rows have been streaming to, if any; it then writes the .xlsx.
    XlsxSheetWriter* stream = nullptr;
};

// For the lifetime of the object, the name the next workbook added to the server will be
// saved under. A workbook headed for an .xlsx file then streams: its rows go to the .xlsx
// writer as they are filled instead of waiting for SaveAs, so a sheet filled row by row takes
// little memory however long it is. The caller must save it under that very name and fill it
// row by row (a put into a row already written is refused).
class ExpectedWorkbookName {
public:
    explicit ExpectedWorkbookName(const QString& fileName);
    ~ExpectedWorkbookName();
    ExpectedWorkbookName(const ExpectedWorkbookName&) = delete;
    ExpectedWorkbookName& operator=(const ExpectedWorkbookName&) = delete;

private:
    QString m_previous;
};

// The name announced by the innermost ExpectedWorkbookName, empty when none.
QString expectedWorkbookName();

void saveWorkbook(const QString& fileName, const WorkbookContent& content);

// The description of a failed write of fileName, with the cause.
QString saveFailure(const QString& fileName, const QString& cause);

}  // namespace excel
