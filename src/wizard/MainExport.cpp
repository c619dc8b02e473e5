// Finish: the export from the open query to the chosen destination, with the progress window
// open from before the writer starts until the export has ended, however it ends.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "ui_Main.h"
#include "widgets/MessageBoxes.h"
#include "wizard/FieldEntries.h"
#include "wizard/Main.h"
#include "wizard/Progress.h"
#include "wizard/TableWriter.h"
#include "wizard/TextWriter.h"
#include "wizard/WorkbookWriter.h"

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
        wizard::TextExportOptions options;
        for (const QString& entry : entries) options.fieldNames.append(FieldNameOf(entry));
        options.separator = wizard::separatorFor(ui->rgSymbol->ItemIndex(), ui->edSymbol->text());
        options.codePage = ui->cbFileFormat->currentIndex() == 1 ? wizard::TextCodePage::Dos
                                                                 : wizard::TextCodePage::Windows;
        options.fileName = ui->FilenameEditTextFile->FileName();
        wizard::writeTextFile(Query, options, *fmProgress);
    }
    if (ui->rbTable->isChecked()) {
        wizard::TableExportOptions options;
        options.fileName = ui->FilenameEditTable->FileName();
        options.tableFormat = ui->cbTableFormat->currentIndex();
        for (const QString& entry : entries)
            options.fields.append({FieldNameOf(entry), FieldNoOf(entry)});
        DestinationTables.push_back(
            wizard::writeTable(Query, Table, options, BatchMove, *fmProgress));
    }
    if (ui->rbExcel->isChecked()) {
        if (!wizard::writeWorkbook(Query, ui->FilenameEditExcel->FileName(), ExcelApp,
                                   *fmProgress)) {
            widgets::showError(QStringLiteral("Не могу создать OLE-объект"));
            TfmProgress::closeWindow();
            return;
        }
    }
}
