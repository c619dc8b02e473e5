// Page 5, the destination: keeps its controls in step and checks them on Next. Touching a
// control of a band selects that band's destination; nothing is reset when the destination
// changes.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "export/SqlText.h"
#include "export/TextSink.h"
#include "ui_Main.h"
#include "widgets/MessageBoxes.h"
#include "wizard/Main.h"

void TfmMain::rgSymbolClick() {
    switch (ui->rgSymbol->ItemIndex()) {
        case 0:
            SeparatorCaption = QStringLiteral("Символ табуляции");
            break;
        case 1:
            SeparatorCaption = QStringLiteral("Точка с запятой");
            break;
        case 2:
            ui->edSymbol->setFocus();
            break;  // the caption waits for the summary
        default:
            break;
    }
    ui->rbTextFile->setChecked(true);
}

void TfmMain::edSymbolChange() {
    // setItemIndex runs rgSymbolClick when the item changes.
    if (ui->rgSymbol->ItemIndex() != 2) ui->rgSymbol->setItemIndex(2);
    ui->rbTextFile->setChecked(true);
}

void TfmMain::cbFileFormatChange() {
    ui->rbTextFile->setChecked(true);
}

void TfmMain::cbTableFormatChange() {
    ui->FilenameEditTable->setText(QString());
    if (ui->cbTableFormat->currentIndex() == 0) {
        ui->FilenameEditTable->setDefaultExt(QStringLiteral("dbf"));
        ui->FilenameEditTable->setFilter(QStringLiteral("Таблицы DBase (*.dbf)|*.dbf"));
    }
    if (ui->cbTableFormat->currentIndex() == 1) {
        ui->FilenameEditTable->setDefaultExt(QStringLiteral("db"));
        ui->FilenameEditTable->setFilter(QStringLiteral("Таблицы Paradox (*.db)|*.db"));
    }
    ui->rbTable->setChecked(true);
}

// The after-dialog handlers run on accept and on cancel alike and leave the name alone.
void TfmMain::FilenameEditTextFileAfterDialog(QObject*, QString&, bool&) {
    ui->rbTextFile->setChecked(true);
}

void TfmMain::FilenameEditTableAfterDialog(QObject*, QString&, bool&) {
    ui->rbTable->setChecked(true);
}

void TfmMain::FilenameEditExcelAfterDialog(QObject*, QString&, bool&) {
    ui->rbExcel->setChecked(true);
}

bool TfmMain::CheckDestination() {
    auto refuse = [](const QString& message, QWidget* focus) {
        widgets::showError(message);
        focus->setFocus();
        return false;
    };
    const QString noName = QStringLiteral("Укажите имя файла");
    if (ui->rbTextFile->isChecked()) {
        if (ui->rgSymbol->ItemIndex() == 2 && TrimBlanks(ui->edSymbol->text()).isEmpty())
            return refuse(QStringLiteral("Укажите символ разделитель"), ui->edSymbol);
        // A character the file cannot hold would be written as "?".
        const QString refusal = exporting::separatorRefusal(
            exporting::separatorText(separatorOfControls(), ui->edSymbol->text()));
        if (!refusal.isEmpty()) return refuse(refusal, ui->edSymbol);
        if (TrimBlanks(ui->FilenameEditTextFile->FileName()).isEmpty())
            return refuse(noName, ui->FilenameEditTextFile);
    }
    if (ui->rbTable->isChecked() && TrimBlanks(ui->FilenameEditTable->FileName()).isEmpty())
        return refuse(noName, ui->FilenameEditTable);
    if (ui->rbExcel->isChecked() && TrimBlanks(ui->FilenameEditExcel->FileName()).isEmpty())
        return refuse(noName, ui->FilenameEditExcel);
    // Nothing may be written over the source table, a table the statement reads, or their
    // companion files.
    const QString conflict = exporting::destinationConflict(requestOfControls(), Table, &Query);
    if (!conflict.isEmpty()) {
        QWidget* name = ui->rbTable->isChecked() ? static_cast<QWidget*>(ui->FilenameEditTable)
                        : ui->rbExcel->isChecked()
                            ? static_cast<QWidget*>(ui->FilenameEditExcel)
                            : static_cast<QWidget*>(ui->FilenameEditTextFile);
        return refuse(conflict, name);
    }
    return true;
}
