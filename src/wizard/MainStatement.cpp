// Page 4: the composed statement, its test run and the result viewer.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>

#include "export/SqlText.h"
#include "ui_Main.h"
#include "widgets/Busy.h"
#include "widgets/MessageBoxes.h"
#include "widgets/Modal.h"
#include "wizard/Main.h"
#include "wizard/Result.h"

void TfmMain::BuildSQL() {
    const int sort = ui->ComboSort->currentIndex();
    const QString sortEntry = sort >= 0 ? ui->ComboSort->itemText(sort) : QString();
    const engine::ScanPlan plan = ScanPlanOf(ui->FilenameEdit->FileName(), ui->lbRight->Items(),
                                             sortEntry, ui->cbDesc->isChecked());
    ui->mSQL->setPlainText(engine::composedStatement(plan).join(QLatin1Char('\n')));
    // While the statement stays as composed, the query may walk the table itself.
    m_composedPlan = plan;
}

bool TfmMain::OpenQuery(QueryUse use) {
    Query.Close();
    Query.SetDatabaseName(DirectoryOf(ui->FilenameEdit->FileName()));
    Query.SetSourceCodePage(Table.SourceCodePage());
    if (m_composedPlan) {
        Query.SetComposedScan(*m_composedPlan);
        Query.SetStreamed(false);
    } else {
        const QString text = ui->mSQL->toPlainText();
        Query.SetSQL(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
        Query.SetStreamed(use == QueryUse::ForExport);
    }
    // The statement runs on this thread: meanwhile the windows are kept painted, the user's
    // input is dropped (so nothing runs twice), and Escape, Cancel or the close box stop it.
    bool interrupted = false;
    bool opened = false;
    {
        widgets::BusyScope busy(
            [this, &interrupted] {
                interrupted = true;
                Query.Interrupt();
            },
            ui->BtnCancel);
        struct HookReset {
            engine::Query& query;
            ~HookReset() { query.SetProgressHook({}); }
        } hookReset{Query};
        Query.SetProgressHook([&busy] { busy.pump(); });
        try {
            Query.Open();
            opened = true;
        } catch (...) {
            Query.Close();
        }
    }
    if (opened) return true;
    widgets::showError(interrupted ? QStringLiteral("Ошибка выполнения SQL-оператора!\n"
                                                    "Выполнение запроса прервано пользователем.")
                                   : QStringLiteral("Ошибка выполнения SQL-оператора!"));
    return false;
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

void TfmMain::BtnResultClick() {
    showResult(this, Query);
}
