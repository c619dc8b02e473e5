#include "export/WorkbookWriter.h"

#include "excel/AutomationError.h"
#include "excel/ProgIdRegistry.h"
#include "excel/SaveProgress.h"
#include "excel/WorkbookFile.h"

namespace exporting {

bool writeWorkbook(engine::DataSet& data, const QString& fileName, excel::Variant& excelApp,
                   ProgressSink& progress) {
    try {
        excelApp = excel::createOleObject(QString::fromLatin1(excel::kExcelProgId));
    } catch (const excel::AutomationError&) {
        excelApp.clear();
        return false;
    }
    {
        // The rows are filled in order and saved under fileName: an .xlsx workbook can go to
        // its file as it fills rather than be held whole until SaveAs.
        const excel::ExpectedWorkbookName expected(fileName);
        excelApp.get(QStringLiteral("Workbooks")).call(QStringLiteral("Add"));
    }
    data.First();

    const QString cells = QStringLiteral("Cells");
    const int columns = data.FieldCount();
    auto putCell = [&](qint64 row, int column, const QString& text) {
        excelApp.put(cells, {excel::Variant(std::int32_t(row)),
                             excel::Variant(std::int32_t(column)), excel::Variant(text)});
    };
    for (int j = 0; j < columns; ++j) putCell(1, j + 1, data.FieldDefs()[j].name);

    const qint64 n = data.RecordCount();
    for (qint64 r = 1; r <= n; ++r) {
        // The rows are counted, not the end of the data tested; a data set that ends early
        // gives empty cells rather than reading past its end.
        const bool eof = data.Eof();
        for (int j = 0; j < columns; ++j)
            putCell(r + 1, j + 1, eof ? QString() : data.Fields(j).AsString());
        progress.step();
        data.Next();
    }

    excelApp.get(QStringLiteral("ActiveWorkBook"))
        .put(QStringLiteral("Author"), {excel::Variant(QString::fromLatin1(kWorkbookAuthor))});
    progress.idle();
    {
        // Writing a big workbook takes a while: keep the progress window's clip moving.
        excel::SaveProgressHook keepAlive([&progress] { progress.idle(); });
        excelApp.get(QStringLiteral("ActiveWorkBook"))
            .call(QStringLiteral("SaveAs"), {excel::Variant(fileName)});
    }
    progress.idle();
    excelApp.get(QStringLiteral("ActiveWorkBook"))
        .call(QStringLiteral("Close"), {excel::Variant(false)});
    excelApp.call(QStringLiteral("Quit"));
    excelApp.clear();
    return true;
}

}  // namespace exporting
