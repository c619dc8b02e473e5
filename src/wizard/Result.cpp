#include "wizard/Result.h"

#include <QHeaderView>
#include <QScreen>
#include <QStyle>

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
    sizeColumns();
    // As in a data grid with whole-row selection, the current record's row is marked from the
    // start.
    if (m_model->rowCount() > 0) ui->DBGrid1->selectRow(0);
}

TfmResult::~TfmResult() {
    delete ui;
}

namespace {

// The widest text form a number field can show, for sizing its column; empty for other types.
QString widestNumber(const engine::FieldDef& def) {
    switch (def.type) {
        case engine::ftSmallint:
            return QStringLiteral("-32768");
        case engine::ftWord:
            return QStringLiteral("65535");
        case engine::ftInteger:
        case engine::ftAutoInc:
            return QStringLiteral("-2147483648");
        case engine::ftFloat:
        case engine::ftCurrency:
            // A dBase N or F field holds at most its declared width; a binary double shows
            // up to 15 significant digits, a sign and an exponent.
            if (def.numericWidth > 0) return QString(def.numericWidth, QLatin1Char('8'));
            return QStringLiteral("-8,88888888888888E-308");
        case engine::ftBCD: {
            const int decimals = qBound(0, def.size, 32);
            QString text = QLatin1Char('-') + QString(32 - decimals, QLatin1Char('8'));
            if (decimals) text += QLatin1Char(',') + QString(decimals, QLatin1Char('8'));
            return text;
        }
        default:
            return {};
    }
}

}  // namespace

// Each column as wide as its caption and the widest of what it can hold: its declared width
// (a text field's characters at the font's average width, a number at its widest form) or the
// first rows' values, whichever is wider, those at most kMaxColumnWidth; the user may resize
// it. Only a sample of the values is read: the grid may hold millions of rows.
void TfmResult::sizeColumns() {
    QHeaderView* header = ui->DBGrid1->horizontalHeader();
    const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QFontMetrics titleMetrics = header->fontMetrics();
    const QFontMetrics cellMetrics = ui->DBGrid1->fontMetrics();
    // The cell's text margins, the grid line, and room for the rounding of the text's width.
    const int cellMargin =
        2 * (ui->DBGrid1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ui->DBGrid1) +
             1) +
        1 + 4;
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const QString title = m_model->headerData(column, Qt::Horizontal).toString();
        const engine::FieldDef def = m_model->fieldDef(column);
        int values = 0;
        if (def.type == engine::ftString)
            values = def.size * cellMetrics.averageCharWidth() + cellMargin;
        if (const QString widest = widestNumber(def); !widest.isEmpty())
            values = cellMetrics.horizontalAdvance(widest) + cellMargin;
        for (const QString& text : m_model->sample(column))
            values = qMax(values, cellMetrics.horizontalAdvance(text) + cellMargin);
        const int width =
            qMax(titleMetrics.horizontalAdvance(title) + margin + 4, qMin(values, kMaxColumnWidth));
        header->resizeSection(column, width);
    }
}
