// Page 4: the composed statement, its test run and the result viewer.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>

#include "ui_Main.h"
#include "widgets/MessageBoxes.h"
#include "widgets/Modal.h"
#include "wizard/Main.h"
#include "wizard/Result.h"
#include "export/SqlText.h"

void TfmMain::BuildSQL() {
    const int sort = ui->ComboSort->currentIndex();
    const QStringList lines =
        BuildSQLLines(ui->FilenameEdit->FileName(), ui->lbRight->Items(),
                      sort >= 0 ? ui->ComboSort->itemText(sort) : QString(), ui->cbDesc->isChecked());
    ui->mSQL->setPlainText(lines.join(QLatin1Char('\n')));
}

bool TfmMain::OpenQuery() {
    Query.Close();
    Query.SetDatabaseName(DirectoryOf(ui->FilenameEdit->FileName()));
    Query.ClearSQL();
    Query.SetSourceCodePage(Table.SourceCodePage());
    const QString text = ui->mSQL->toPlainText();
    Query.SetSQL(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
    try {
        Query.Open();
        return true;
    } catch (...) {
        Query.Close();
        widgets::showError(QStringLiteral("Ошибка выполнения SQL-оператора!"));
        return false;
    }
}

namespace {
void showResult(QWidget* owner, engine::Query& query) {
    TfmResult fmResult(owner, query);
    widgets::execModal(fmResult);
}
}  // namespace

void TfmMain::BtnTestClick() {
    if (OpenQuery()) {
        ui->BtnResult->setEnabled(true);
        showResult(this, Query);
    } else {
        ui->BtnResult->setEnabled(false);
    }
}

void TfmMain::BtnResultClick() { showResult(this, Query); }
