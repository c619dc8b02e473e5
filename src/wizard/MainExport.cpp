// Finish: the export from the open query to the chosen destination, with the progress window
// open from before the writer starts until the export has ended, however it ends.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "ui_Main.h"
#include "widgets/MessageBoxes.h"
#include "export/FieldEntries.h"
#include "wizard/Main.h"
#include "wizard/Progress.h"
#include "export/TableWriter.h"
#include "export/TextWriter.h"
#include "export/WorkbookWriter.h"

namespace {

struct ProgressWindowScope {
    ~ProgressWindowScope() { TfmProgress::closeWindow(); }
};

}  // namespace

void TfmMain::ExportData() {
    TfmProgress::openWindow(Query.RecordCount());
    ProgressWindowScope window;
    const QStringList entries = ui->lbRight->Items();

    if (ui->rbTextFile->isChecked()) {
        exporting::TextExportOptions options;
        for (const QString& entry : entries) options.fieldNames.append(FieldNameOf(entry));
        options.separator = exporting::separatorFor(ui->rgSymbol->ItemIndex(), ui->edSymbol->text());
        options.codePage = ui->cbFileFormat->currentIndex() == 1 ? exporting::TextCodePage::Dos
                                                                 : exporting::TextCodePage::Windows;
        options.fileName = ui->FilenameEditTextFile->FileName();
        exporting::writeTextFile(Query, options, *fmProgress);
    }
    if (ui->rbTable->isChecked()) {
        exporting::TableExportOptions options;
        options.fileName = ui->FilenameEditTable->FileName();
        options.tableFormat = ui->cbTableFormat->currentIndex();
        for (const QString& entry : entries)
            options.fields.append({FieldNameOf(entry), FieldNoOf(entry)});
        DestinationTables.push_back(
            exporting::writeTable(Query, Table, options, BatchMove, *fmProgress));
    }
    if (ui->rbExcel->isChecked()) {
        if (!exporting::writeWorkbook(Query, ui->FilenameEditExcel->FileName(), ExcelApp,
                                   *fmProgress)) {
            widgets::showError(QStringLiteral("Не могу создать OLE-объект"));
            TfmProgress::closeWindow();
            return;
        }
    }
}
