// The Excel 97-2003 writer: the BIFF8 "Workbook" stream (globals with the shared string table,
// then the one worksheet) and the "\005SummaryInformation" property set with the author, in an
// OLE2 compound file written with libgsf. Writes path; failures raise engine::Error naming
// fileName (the name the user gave). The limits of the format are checked by the caller.
#pragma once

#include <QString>

#include "excel/WorkbookFile.h"

namespace excel {

void writeXls(const QString& path, const QString& fileName, const WorkbookContent& content);

}  // namespace excel
