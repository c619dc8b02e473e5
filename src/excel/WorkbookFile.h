// A workbook file: one sheet ("Лист1") filled cell by cell, row after row, with the author in its
// document properties, saved once under the name the user gave. The format follows the name's
// extension (".xlsx", any case: Office Open XML; any other name: Excel 97-2003). An .xlsx
// workbook streams its rows to its writer as they are filled, so that a long sheet takes little
// memory, and the writer writes them on a thread of its own while the next are filled
// (xlsx/RowThread.h); an .xls one is held whole until it is saved. The sheet is checked against the
// format's limits before the file is written, and the file is built in a staging folder beside the
// target and moved over it by io::Replacement only when complete, so that a failure leaves an
// existing file as it was. Every failure is an engine::Error naming the file (an engine::IoError
// for the folder and file operations).
#pragma once

#include <QString>
#include <memory>

#include "core/Error.h"
#include "excel/Sheet.h"

namespace excel {

enum class WorkbookFormat { Xls, Xlsx };

WorkbookFormat workbookFormatFor(const QString& fileName);

// What the writers write.
struct WorkbookContent {
    const Sheet& sheet;
    QString author;
    QString sheetName;
};

// The workbook could not be started: nothing has been written.
class WorkbookStartError : public engine::Error {
public:
    using engine::Error::Error;
};

class WorkbookFile {
public:
    // Makes the staging folder beside the file `fileName` leads to and starts the workbook.
    // Throws engine::Error for an empty name, engine::IoError for a target that cannot be
    // written, WorkbookStartError when the workbook's writer cannot start.
    explicit WorkbookFile(const QString& fileName);
    // Without save(), nothing is left of the workbook and the target stays as it was.
    ~WorkbookFile();
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    Sheet& sheet();
    void setAuthor(const QString& author);
    // Checks the limits, writes the workbook and moves it into place. The workbook is done
    // afterwards, whatever the outcome. The save-progress hook (SaveProgress.h) runs meanwhile.
    void save();

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

// Test seam: asked with the file name before each workbook starts; answering false makes it
// fail to start. nullptr removes the hook. Returns the previous one.
using StartHook = bool (*)(const QString& fileName);
StartHook setStartHook(StartHook hook);

// The description of a failed write of fileName, with the cause.
QString saveFailure(const QString& fileName, const QString& cause);

}  // namespace excel
