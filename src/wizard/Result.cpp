#include "wizard/Result.h"

#include <QHeaderView>
#include <QScreen>

#include "ui_Result.h"
#include "wizard/ResultModel.h"

TfmResult::TfmResult(QWidget* parent, engine::DataSet& data)
    : QDialog(parent), ui(new Ui::TfmResult), m_model(new ResultModel(data, this)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    if (parent) setFont(parent->font());
    resize(452, 377);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    setWindowState(Qt::WindowMaximized);

    ui->DBGrid1->setModel(m_model);
    ui->DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ui->DBGrid1->verticalHeader()->setDefaultSectionSize(ui->DBGrid1->fontMetrics().height() + 4);
    // The selected row stays marked when the grid does not have the focus.
    QPalette palette = ui->DBGrid1->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    ui->DBGrid1->setPalette(palette);
    if (m_model->canFetchMore()) m_model->fetchMore();
    // As in a data grid with whole-row selection, the current record's row is marked from the
    // start.
    if (m_model->rowCount() > 0) ui->DBGrid1->selectRow(0);
}

TfmResult::~TfmResult() { delete ui; }
