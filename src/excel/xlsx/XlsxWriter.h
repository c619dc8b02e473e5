// The Office Open XML writer, through libxlsxwriter in constant-memory mode: one worksheet,
// inline strings, numbers, dates with a dd.mm.yyyy format, and the author in the document
// properties. Rows go to the library as they are handed over, in ascending order, and the
// library keeps only the row being written (the rest wait in its temporary file); the package
// is assembled at finish. Failures raise engine::Error naming the file the user gave. The
// limits of the format are checked by the caller.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "excel/WorkbookFile.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace excel {

class XlsxSheetWriter {
public:
    // Starts a workbook whose temporary files go to `folder`; failures name `fileName`.
    XlsxSheetWriter(const QString& folder, const QString& fileName, const QString& sheetName);
    // An unfinished workbook is dropped without writing anything.
    ~XlsxSheetWriter();
    XlsxSheetWriter(const XlsxSheetWriter&) = delete;
    XlsxSheetWriter& operator=(const XlsxSheetWriter&) = delete;

    // Writes one row whose texts are in `texts`; rows come in ascending order. Any thread may
    // write the rows, one at a time, before finish.
    void writeRow(const SheetRow& row, const CellTexts& texts);
    // Writes the package to `path`, with `author`; `fileName` names the file in failures.
    // The writer is done afterwards, whatever the outcome.
    void finish(const QString& path, const QString& fileName, const QString& author);

private:
    [[noreturn]] void fail(int error) const;
    void drop();

    QString m_fileName;
    QByteArray m_folder;  // lives as long as the workbook, which keeps a pointer to it
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_worksheet = nullptr;
    lxw_format* m_formats[4] = {};
    std::uint64_t m_sheetBound = 0;
    bool m_failed = false;
};

}  // namespace excel
