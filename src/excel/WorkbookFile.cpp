/*
 * Fills one sheet and turns it into a saved workbook file in a staging folder. The constructor
 * fixes the format from the name and, for .xlsx, chains the sheet's row sink to a RowThread that
 * feeds the writer; for .xls the rows stay in the sheet. The save drains that chain, checks the
 * limits, finishes the format's writer and only then puts the result in place of the target.
 */
#include "excel/WorkbookFile.h"

#include <QDir>
#include <QFileInfo>

#include "core/IoError.h"
#include "excel/xls/XlsWriter.h"
#include "excel/xlsx/RowThread.h"
#include "excel/xlsx/XlsxWriter.h"
#include "io/Replacement.h"

namespace excel {

namespace {

const QString kSheetName = QStringLiteral("Лист1");

StartHook g_startHook = nullptr;

// The extent also counts rows already streamed away, so this works for both formats. The bounds
// are inclusive: 65536 rows pass for .xls, 65537 throw.
void checkLimits(const QString& fileName, WorkbookFormat format, const Sheet& sheet) {
    const Sheet::Extent e = sheet.extent();
    const bool xls = format == WorkbookFormat::Xls;
    const std::uint32_t maxRows = xls ? kMaxRowsXls : kMaxRowsXlsx;
    const std::uint32_t maxColumns = xls ? kMaxColumnsXls : kMaxColumnsXlsx;
    if (e.rows <= maxRows && e.columns <= maxColumns) return;
    throw engine::Error(
        QStringLiteral("Книга \"%1\" не записана: в книге %2 не более %3 строк и %4 столбцов, "
                       "а на листе %5 строк и %6 столбцов")
            .arg(fileName,
                 xls ? QStringLiteral("Excel 97-2003 (.xls)") : QStringLiteral("Excel (.xlsx)"))
            .arg(maxRows)
            .arg(maxColumns)
            .arg(e.rows)
            .arg(e.columns));
}

}  // namespace

// Members are destroyed from the last to the first: the sheet with its sink, then the row thread,
// then the writer that thread refers to. Keep `rows` below `stream`.
struct WorkbookFile::Parts {
    QString fileName;
    WorkbookFormat format = WorkbookFormat::Xls;
    io::Replacement replacement{QStringLiteral("Не удалось сохранить книгу")};
    QString built;  // the file in the staging folder, under the target's own name
    // An .xlsx workbook's writer, which the sheet's rows stream to.
    std::unique_ptr<XlsxSheetWriter> stream;
    // Writes the rows to `stream` while the sheet is filled.
    std::unique_ptr<RowThread> rows;
    Sheet sheet;
    QString author;
    bool done = false;
};

// Only the end of the name counts: "a.XLSX" gives Xlsx, while "a.xlsx.bak" and a name without an
// extension give Xls.
WorkbookFormat workbookFormatFor(const QString& fileName) {
    return fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? WorkbookFormat::Xlsx
                                                                          : WorkbookFormat::Xls;
}

QString saveFailure(const QString& fileName, const QString& cause) {
    return QStringLiteral("Не удалось сохранить книгу \"%1\": %2").arg(fileName, cause);
}

StartHook setStartHook(StartHook hook) {
    return std::exchange(g_startHook, hook);
}

WorkbookFile::WorkbookFile(const QString& fileName) : m(std::make_unique<Parts>()) {
    // Asked before the staging folder is made, so a refused start has nothing to clean up.
    if (g_startHook && !g_startHook(fileName))
        throw WorkbookStartError(saveFailure(fileName, QStringLiteral("книга не создана")));
    if (fileName.isEmpty())
        throw engine::Error(QStringLiteral("Не удалось сохранить книгу: не задано имя файла"));
    m->fileName = fileName;
    m->format = workbookFormatFor(fileName);
    // Built under its final name, so that nothing inside refers to a temporary one.
    const QString staging = m->replacement.stagingFolder(fileName);
    m->built = QDir(staging).filePath(
        QFileInfo(io::resolveTarget(fileName, QStringLiteral("Не удалось сохранить книгу")).real)
            .fileName());
    if (m->format != WorkbookFormat::Xlsx) return;
    try {
        m->stream = std::make_unique<XlsxSheetWriter>(staging, fileName, kSheetName);
    } catch (const engine::Error& e) {
        throw WorkbookStartError(e.message());
    }
    m->rows = std::make_unique<RowThread>(*m->stream);
    // The sink keeps `this`, which stays valid because a WorkbookFile can be neither copied nor
    // moved.
    m->sheet.streamRowsTo(
        [this](const SheetRow& row, const Sheet& sheet) { m->rows->add(row, sheet.texts()); });
}

WorkbookFile::~WorkbookFile() = default;

Sheet& WorkbookFile::sheet() {
    return m->sheet;
}

void WorkbookFile::setAuthor(const QString& author) {
    m->author = author;
}

void WorkbookFile::save() {
    // Marked done before any work, so a save that throws cannot be tried again.
    if (std::exchange(m->done, true))
        throw engine::Error(saveFailure(m->fileName, QStringLiteral("книга уже сохранена")));
    if (m->stream) {
        // No later row comes to push out the last one, so it is flushed here, before the thread is
        // told to finish.
        m->sheet.flushRows();
        m->rows->finish();
    }
    // For .xls this must precede writeXls, which narrows row and column numbers to 16 bits.
    checkLimits(m->fileName, m->format, m->sheet);
    if (m->stream)
        m->stream->finish(m->built, m->fileName, m->author);
    else
        writeXls(m->built, m->fileName, WorkbookContent{m->sheet, m->author, kSheetName});
    // Reached only when the writer has not thrown; until then the built file lies in the staging
    // folder.
    m->replacement.adopt(m->built, m->fileName);
    m->replacement.commit();
}

}  // namespace excel
