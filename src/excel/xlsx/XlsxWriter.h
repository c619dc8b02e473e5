// The Office Open XML writer, through libxlsxwriter in constant-memory mode (the sheet's rows
// are handed over in order): one worksheet, inline strings, numbers, dates with a dd.mm.yyyy
// format, and the author in the document properties. Writes path; failures raise
// AutomationError naming fileName. The limits of the format are checked by the caller.
#pragma once

#include <QString>

#include "excel/WorkbookFile.h"

namespace excel {

void writeXlsx(const QString& path, const QString& fileName, const WorkbookContent& content);

}  // namespace excel
