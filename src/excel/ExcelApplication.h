// The in-process "Excel.Application" server. Its objects and members:
//   Application: Workbooks (the collection), Cells (put: row, column, value — on the active
//     sheet of the active workbook), ActiveWorkBook (the active workbook, empty when none),
//     Quit (closes every workbook without saving; the application answers nothing after it).
//   Workbooks: Add (a new workbook with one sheet, which becomes the active one), Count.
//   Workbook: Author (get/put), SaveAs(name) (writes the workbook, see WorkbookFile.h),
//     Close([saveChanges]) (with true, saves under the name of the last SaveAs first).
// Member names are matched without regard to case.
#pragma once

#include <memory>

#include "excel/AutomationObject.h"

namespace excel {

// The factory registered for "Excel.Application".
std::shared_ptr<AutomationObject> createExcelApplication();

}  // namespace excel
