// Finish: the export request read from the controls of pages 2 to 5, run from the open query
// with the progress window open from before the writer starts until the export has ended,
// however it ends. The export runs on a thread of its own while the GUI thread serves the
// event loop with the user's input held back; only the export of an edited statement, which
// runs the statement, can be stopped.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <algorithm>

#include "export/Export.h"
#include "export/FieldEntries.h"
#include "ui_Main.h"
#include "widgets/Busy.h"
#include "widgets/MessageBoxes.h"
#include "wizard/Main.h"
#include "wizard/Progress.h"

namespace {

struct ProgressWindowScope {
    ~ProgressWindowScope() { TfmProgress::closeWindow(); }
};

}  // namespace

exporting::SeparatorChoice TfmMain::separatorOfControls() const {
    switch (ui->rgSymbol->ItemIndex()) {
        case 0:
            return exporting::SeparatorChoice::Tab;
        case 1:
            return exporting::SeparatorChoice::Semicolon;
        default:
            return exporting::SeparatorChoice::Other;
    }
}

exporting::DestinationKind TfmMain::destinationOfControls() const {
    if (ui->rbTable->isChecked())
        return ui->cbTableFormat->currentIndex() == 0 ? exporting::DestinationKind::DBaseTable
                                                      : exporting::DestinationKind::ParadoxTable;
    if (ui->rbExcel->isChecked()) return exporting::DestinationKind::Workbook;
    return exporting::DestinationKind::TextFile;
}

exporting::ExportRequest TfmMain::requestOfControls() const {
    exporting::ExportRequest request;
    request.sourcePath = ui->FilenameEdit->FileName();
    request.sourceCodePage = Table.SourceCodePage();
    // The list items become the fields they stand for.
    const auto choiceOf = [](const QString& entry) {
        return exporting::FieldChoice{FieldNameOf(entry), FieldNoOf(entry)};
    };
    for (const QString& entry : ui->lbRight->Items()) request.fields.append(choiceOf(entry));
    const int sort = ui->ComboSort->currentIndex();
    if (sort >= 0) request.sortField = choiceOf(ui->ComboSort->itemText(sort));
    request.descending = ui->cbDesc->isChecked();
    // Page 4's statement once edited; as composed, the fields and the sort field make it.
    if (!m_composedPlan) {
        const QString text = ui->mSQL->toPlainText();
        request.statement = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    request.destination = destinationOfControls();
    request.codePage = ui->cbFileFormat->currentIndex() == 1 ? exporting::TextCodePage::Dos
                                                             : exporting::TextCodePage::Windows;
    request.separator = separatorOfControls();
    request.otherSeparator = ui->edSymbol->text();
    switch (request.destination) {
        case exporting::DestinationKind::TextFile:
            request.fileName = ui->FilenameEditTextFile->FileName();
            break;
        case exporting::DestinationKind::DBaseTable:
        case exporting::DestinationKind::ParadoxTable:
            request.fileName = ui->FilenameEditTable->FileName();
            break;
        case exporting::DestinationKind::Workbook:
            request.fileName = ui->FilenameEditExcel->FileName();
            break;
        case exporting::DestinationKind::CsvFile:
        case exporting::DestinationKind::JsonLinesFile:
            break;  // not among the wizard's destinations
    }
    return request;
}

QStringList TfmMain::ExportData() {
    const exporting::ExportRequest request = requestOfControls();
    ProgressWindowScope window;
    exporting::ExportTools tools{Table, Query};
    ExportProgress progress;
    exporting::ExportResult result;
    // The rows of an edited statement are written as they come, their count unknown before the
    // last: the gauge then counts them against the records of the source table, which most
    // statements read once, and stays at 100% past them.
    const qint64 sourceRecords = std::max<qint64>(Table.RecordCount(), 0);
    const auto progressFor = [&progress, sourceRecords](qint64 count) -> exporting::ProgressSink& {
        progress.open(count < 0 ? sourceRecords : count);
        return progress;
    };
    // An edited statement runs during the export (as it writes, or first to its end where the
    // destination cannot take its rows as they come): Escape, Cancel or the close box stop it,
    // and the export ends with the statement's error, the destination as it was.
    const bool edited = request.statement.has_value();
    std::function<void()> stop;
    if (edited) stop = [this] { Query.Interrupt(); };
    // Until the thread has ended, the source table and the query are its own: the pages that
    // read them take no input and the one shown (the summary) does not read them to paint.
    try {
        widgets::runInBackground(
            [&] { result = exporting::runExport(request, tools, progressFor); }, stop,
            ui->BtnCancel);
    } catch (...) {
        // A stream is walked once, and a stop may be pending: Finish again runs the statement
        // anew.
        if (edited) Query.Close();
        throw;
    }
    if (!result.workbookServer) {
        widgets::showError(QStringLiteral("Не могу создать OLE-объект"));
        TfmProgress::closeWindow();
    }
    return result.warnings;
}
