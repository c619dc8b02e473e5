// The wizard window `fmMain`: six pages in `Notebook`, Back / Next (Finish) / Cancel, and the
// components that hold the run's state (the engine session, the source table and the query).
// The page controls are the settings: every page's code reads them where it needs them; from
// outside, the controls are found by their form names (objectName: "BtnNext", "lbRight", ...). The
// frame (FormCreate, ShowStep, the three buttons) lives in Main.cpp, each page's handlers in their
// own file: MainSource.cpp (page 2), MainFields.cpp (page 3), MainStatement.cpp (page 4),
// MainDestination.cpp (page 5), MainSummary.cpp (page 6), MainExport.cpp (Finish).
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Table.h"
#include "export/Export.h"
#include "query/Query.h"
#include "query/Session.h"

namespace Ui {
class TfmMain;
}
namespace widgets {
struct DrawCanvas;
}
class QKeyEvent;

class TfmMain : public QWidget {
    Q_OBJECT

public:
    // Builds the form from Main.ui and runs FormCreate; an error inside FormCreate goes to the
    // default error report and the window is still usable on page 1.
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // Components owned by the form.
    engine::Session Session1;
    engine::Table Table;  // the source table, opened on page 2
    engine::Query Query;  // the statement of page 4; the record source of every export

    // Unit-level state: true after Next, false after Back, set just before the page changes.
    bool StepForward = false;
    // Display name of the chosen separator, shown by the summary.
    QString SeparatorCaption;

    // ---- frame (Main.cpp) ----
    void FormCreate();
    // Brings caption, Back, Next and the entry actions in line with the page now shown.
    void ShowStep();
    void BtnNextClick();
    void BtnPrevClick();
    void BtnCancelClick();

    // ---- page 2, source table (MainSource.cpp) ----
    // Adds the names of the session's "STANDARD" aliases to ComboAliases.
    void fillAliasList();
    void ComboAliasesChange();
    void ComboTablesChange();
    void FilenameEditAfterDialog(QObject* sender, QString& name, bool& action);
    void FilenameEditChange();
    void ClearTableInfo();
    // A table named when the program starts ("Open with" on the desktop): chosen as if in the
    // dialog of page 2, so that page 2 shows it when the user goes on. An error opening it
    // goes to the default error report.
    void chooseSourceFile(const QString& path);

    // ---- page 3, field lists (MainFields.cpp) ----
    void FillFieldLists();
    void SpeedButton1Click();  // ">" and a double click in lbLeft
    void SpeedButton2Click();  // ">>"
    void SpeedButton3Click();  // "<<"
    void SpeedButton4Click();  // "<" and a double click in lbRight
    void lbLeftDrawItem(widgets::DrawCanvas& canvas, int index);
    void lbRightDrawItem(widgets::DrawCanvas& canvas, int index);
    // Data type of the field an entry of the lists stands for (ftUnknown when out of range).
    engine::TFieldType fieldTypeOfEntry(const QString& entry) const;

    // ---- page 4, statement, test and result (MainStatement.cpp) ----
    // Composes the statement of the lists into mSQL.
    void BuildSQL();
    // How OpenQuery opens an edited statement: ForViewing runs it to its end and keeps its
    // rows for the result viewer (Test); ForExport (Next) only steps it to its first row, so
    // that whatever keeps it from running is found on page 4, and the export then writes its
    // rows as they come (Query::SetStreamed). The composed walk opens the same either way.
    enum class QueryUse { ForViewing, ForExport };
    // Opens Query in the source table's directory with the composed walk while mSQL holds what
    // BuildSQL put there, else with the lines of mSQL; on any failure shows "Ошибка выполнения
    // SQL-оператора!", leaves the query closed and answers false.
    bool OpenQuery(QueryUse use = QueryUse::ForViewing);
    void BtnTestClick();
    void BtnResultClick();

    // ==== pages 5 and 6, export (MainDestination.cpp, MainSummary.cpp, MainExport.cpp) ====
    void rgSymbolClick();
    void edSymbolChange();
    void cbFileFormatChange();
    void cbTableFormatChange();
    void FilenameEditTextFileAfterDialog(QObject* sender, QString& name, bool& action);
    void FilenameEditTableAfterDialog(QObject* sender, QString& name, bool& action);
    void FilenameEditExcelAfterDialog(QObject* sender, QString& name, bool& action);
    // True when the destination of page 5 is complete; else it has shown its message and
    // moved the focus to the control at fault.
    bool CheckDestination();
    // Rewrites meInfo from the settings of pages 2 to 5.
    void FillSummary();
    // The export the controls of pages 2 to 5 ask for (MainExport.cpp).
    exporting::ExportRequest requestOfControls() const;
    exporting::DestinationKind destinationOfControls() const;
    exporting::SeparatorChoice separatorOfControls() const;
    // Runs the whole export from the open Query to the chosen destination; returns what the
    // source's readers could not read exactly (exporting::ExportResult::warnings).
    QStringList ExportData();
    // ==== end of pages 5 and 6, export ====

private:
    void connectControls();

    // The controls of every page, by their form names (ui->BtnNext, ui->lbRight, ...).
    Ui::TfmMain* ui;
    // The walk of the statement BuildSQL composed, until mSQL is edited.
    std::optional<engine::ScanPlan> m_composedPlan;
};

// The wizard form instance, set by the program start.
extern TfmMain* fmMain;
