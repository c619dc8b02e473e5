// Page 2: the source table, picked through an alias or in the open dialog, and its properties.
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <exception>

#include "export/Export.h"
#include "export/SqlText.h"
#include "ui_Main.h"
#include "widgets/MessageBoxes.h"
#include "wizard/ComboLists.h"
#include "wizard/Main.h"

// Brings both ways of choosing a source table, alias lists and open dialog, together in
// FilenameEdit, whose Change signal runs FilenameEditChange to open Table and show its properties.
// The alias list is filled once by FormCreate, and picking an alias fills the table list.
void TfmMain::fillAliasList() {
    for (const engine::AliasInfo& alias : Session1.Aliases())
        if (alias.driverType == QLatin1String("STANDARD"))
            AddSortedName(ui->ComboAliases, alias.name);
}

void TfmMain::ComboAliasesChange() {
    // While the name is blank, FilenameEditChange does nothing and BtnNextClick stays on page 2.
    ui->FilenameEdit->setText(QString());
    ui->ComboTables->clear();
    ClearTableInfo();
    const QString alias = CurrentName(ui->ComboAliases);
    for (const QString& name : Session1.TableNames(alias, QStringLiteral("*.db")))
        AddSortedName(ui->ComboTables, name);
}

void TfmMain::ComboTablesChange() {
    const QString directory = Session1.AliasDirectory(CurrentName(ui->ComboAliases));
    // Directory "/data" and table "a.db" give "/data/a.db".
    ui->FilenameEdit->setFileName(directory + QLatin1Char('/') + CurrentName(ui->ComboTables));
}

void TfmMain::FilenameEditAfterDialog(QObject*, QString&, bool& action) {
    // A cancelled dialog leaves the alias and its tables as they were. Clearing the alias in code
    // does not emit activated, so ComboAliasesChange does not run and blank the name.
    if (!action) return;
    ui->ComboAliases->setCurrentIndex(-1);
    ui->ComboTables->clear();
}

void TfmMain::FilenameEditChange() {
    if (TrimBlanks(ui->FilenameEdit->text()).isEmpty()) return;
    Table.Close();
    const QString path = ui->FilenameEdit->FileName();
    Table.SetDatabaseName(DirectoryOf(path));
    Table.SetTableName(FileNameOf(path));
    // The text of an alias's tables is in the code page its CODEPAGE names, if it names one.
    Table.SetSourceCodePage(Session1.CodePageFor(path));
    Table.Open();
    const std::array<qint64, 8> values = exporting::propertyValues(Table);
    // In the order of propertyValues: values[0] goes to lblFields, values[7] to lblTableLevel.
    QLabel* const labels[] = {ui->lblFields,   ui->lblRecSize,    ui->lblRecords,
                              ui->lblIndexes,  ui->lblValidities, ui->lblReferences,
                              ui->lblCodePage, ui->lblTableLevel};
    for (int i = 0; i < 8; ++i) labels[i]->setText(QString::number(values[i]));
}

void TfmMain::ClearTableInfo() {
    for (QLabel* label : {ui->lblFields, ui->lblRecSize, ui->lblRecords, ui->lblIndexes,
                          ui->lblValidities, ui->lblReferences, ui->lblCodePage, ui->lblTableLevel})
        label->setText(QStringLiteral("0"));
}

void TfmMain::chooseSourceFile(const QString& path) {
    try {
        // A relative path is resolved against the current directory.
        ui->FilenameEdit->Accept(QFileInfo(path).absoluteFilePath());
    } catch (...) {
        widgets::reportException(std::current_exception());
    }
}
