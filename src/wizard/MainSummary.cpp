// Page 6, the summary of the settings, written anew on every entry to the page.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "export/FieldEntries.h"
#include "ui_Main.h"
#include "wizard/Main.h"
#include "wizard/Summary.h"

// The index of ComboSort goes over as a position in fieldNames, so the sort mark lands on the
// right field only while ComboSort lists the fields in the order of lbRight. With nothing selected
// it is -1 and no field is marked.
void TfmMain::FillSummary() {
    exporting::SummaryInput in;
    in.sourcePath = ui->FilenameEdit->FileName();
    for (const QString& entry : ui->lbRight->Items()) in.fieldNames.append(FieldNameOf(entry));
    in.sortIndex = ui->ComboSort->currentIndex();
    in.descending = ui->cbDesc->isChecked();
    in.destination = destinationOfControls();
    in.fileFormatText = ui->cbFileFormat->currentText();
    in.textFileName = ui->FilenameEditTextFile->text();
    in.separator = separatorOfControls();
    in.symbolText = ui->edSymbol->text();
    in.tableFormatText = ui->cbTableFormat->currentText();
    in.tableFileName = ui->FilenameEditTable->text();
    in.excelFileName = ui->FilenameEditExcel->text();
    ui->meInfo->clear();
    // SeparatorCaption goes in by reference: a separator typed for a text file overwrites it and
    // stays in it after the call.
    ui->meInfo->setPlainText(exporting::summaryText(exporting::summaryLines(in, SeparatorCaption)));
}
