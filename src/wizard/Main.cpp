// The frame of the wizard: start, the page changes and the three buttons.
#include "wizard/Main.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolButton>
#include <exception>

#include "export/SqlText.h"
#include "ui_Main.h"
#include "widgets/MessageBoxes.h"
#include "widgets/WizardFont.h"

TfmMain* fmMain = nullptr;

namespace {

const char* const kCaptions[] = {
    "Мастер экспорта данных - Шаг 1 из 6", "Мастер экспорта данных - Шаг 2 из 6",
    "Мастер экспорта данных - Шаг 3 из 6", "Мастер экспорта данных - Шаг 4 из 6",
    "Мастер экспорта данных - Шаг 5 из 6", "Мастер экспорта данных - Шаг 6 из 6"};

// A handler run from a control's signal: an error it raises goes to the default error report
// here, so that it never unwinds through the control that emitted the signal.
template <typename F>
auto guarded(F f) {
    return [f](auto&&...) {
        try {
            f();
        } catch (...) {
            widgets::reportException(std::current_exception());
        }
    };
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}  // namespace

TfmMain::TfmMain(QWidget* parent) : QWidget(parent), ui(new Ui::TfmMain) {
    Q_INIT_RESOURCE(resources);
    setFont(widgets::wizardFont());
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(536, 379);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    QFont title = font();
    title.setBold(true);
    title.setPixelSize(13);
    ui->Label1->setFont(title);

    // Value labels of the properties panel in the active title colour; legends of page 3.
    for (QLabel* value : {ui->lblFields, ui->lblRecSize, ui->lblRecords, ui->lblIndexes,
                          ui->lblValidities, ui->lblReferences, ui->lblCodePage, ui->lblTableLevel})
        setTextColour(value, palette().color(QPalette::Active, QPalette::Highlight));
    setTextColour(ui->Label27, QColor(Qt::blue));
    setTextColour(ui->Label28, palette().color(QPalette::Active, QPalette::Dark));

    // The grid-like memo of page 6 shows in the colour of button faces.
    QPalette info = ui->meInfo->palette();
    info.setColor(QPalette::Base, palette().color(QPalette::Button));
    ui->meInfo->setPalette(info);
    ui->meInfo->setTabStopDistance(ui->meInfo->fontMetrics().horizontalAdvance(QLatin1Char(' ')) *
                                   8);

    {
        const QSignalBlocker blocker(ui->rgSymbol);
        ui->rgSymbol->setItemIndex(0);
    }
    ui->ComboAliases->setCurrentIndex(-1);

    // Page 5 from top to bottom: the radio group's buttons are made after the form's other
    // controls, and a file-name control's edit and browse button take the focus one by one.
    QList<QWidget*> destination{ui->rbTextFile, ui->cbFileFormat};
    for (int i = 0; i < ui->rgSymbol->Items().size(); ++i) destination << ui->rgSymbol->button(i);
    destination << ui->edSymbol << ui->FilenameEditTextFile->edit()
                << ui->FilenameEditTextFile->button() << ui->rbTable << ui->cbTableFormat
                << ui->FilenameEditTable->edit() << ui->FilenameEditTable->button() << ui->rbExcel
                << ui->FilenameEditExcel->edit() << ui->FilenameEditExcel->button();
    for (qsizetype i = 1; i < destination.size(); ++i)
        setTabOrder(destination[i - 1], destination[i]);

    connectControls();
    try {
        FormCreate();
    } catch (...) {
        widgets::reportException(std::current_exception());
    }
}

TfmMain::~TfmMain() {
    delete ui;
}

void TfmMain::connectControls() {
    connect(ui->BtnNext, &QPushButton::clicked, this, guarded([this] { BtnNextClick(); }));
    connect(ui->BtnPrev, &QPushButton::clicked, this, guarded([this] { BtnPrevClick(); }));
    connect(ui->BtnCancel, &QPushButton::clicked, this, guarded([this] { BtnCancelClick(); }));

    // Page 2. The lists react to the user's picks only.
    connect(ui->ComboAliases, &QComboBox::activated, this,
            guarded([this] { ComboAliasesChange(); }));
    connect(ui->ComboTables, &QComboBox::activated, this, guarded([this] { ComboTablesChange(); }));
    ui->FilenameEdit->OnAfterDialog = [this](QObject* sender, QString& name, bool& action) {
        FilenameEditAfterDialog(sender, name, action);
    };
    connect(ui->FilenameEdit, &widgets::FilenameEdit::Change, this,
            guarded([this] { FilenameEditChange(); }));

    // Page 3.
    connect(ui->SpeedButton1, &QToolButton::clicked, this,
            guarded([this] { SpeedButton1Click(); }));
    connect(ui->SpeedButton2, &QToolButton::clicked, this,
            guarded([this] { SpeedButton2Click(); }));
    connect(ui->SpeedButton3, &QToolButton::clicked, this,
            guarded([this] { SpeedButton3Click(); }));
    connect(ui->SpeedButton4, &QToolButton::clicked, this,
            guarded([this] { SpeedButton4Click(); }));
    connect(ui->lbLeft, &widgets::OwnerDrawListBox::DblClick, this,
            guarded([this] { SpeedButton1Click(); }));
    connect(ui->lbRight, &widgets::OwnerDrawListBox::DblClick, this,
            guarded([this] { SpeedButton4Click(); }));
    ui->lbLeft->OnDrawItem = [this](widgets::DrawCanvas& canvas, int index) {
        lbLeftDrawItem(canvas, index);
    };
    ui->lbRight->OnDrawItem = [this](widgets::DrawCanvas& canvas, int index) {
        lbRightDrawItem(canvas, index);
    };

    // Page 4: an edit of the statement, by the user or in code, makes it the user's own.
    connect(ui->mSQL, &QPlainTextEdit::textChanged, this, [this] { m_composedPlan.reset(); });
    connect(ui->BtnTest, &QPushButton::clicked, this, guarded([this] { BtnTestClick(); }));
    connect(ui->BtnResult, &QPushButton::clicked, this, guarded([this] { BtnResultClick(); }));

    // Page 5: user changes only (FormCreate selects the format items without running these);
    // rgSymbol reports every change of its item, also one made in code.
    connect(ui->rgSymbol, &widgets::RadioGroup::Click, this, guarded([this] { rgSymbolClick(); }));
    connect(ui->edSymbol, &QLineEdit::textEdited, this, guarded([this] { edSymbolChange(); }));
    connect(ui->cbFileFormat, &QComboBox::currentIndexChanged, this,
            guarded([this] { cbFileFormatChange(); }));
    connect(ui->cbTableFormat, &QComboBox::currentIndexChanged, this,
            guarded([this] { cbTableFormatChange(); }));
    ui->FilenameEditTextFile->OnAfterDialog = [this](QObject* sender, QString& name, bool& action) {
        FilenameEditTextFileAfterDialog(sender, name, action);
    };
    ui->FilenameEditTable->OnAfterDialog = [this](QObject* sender, QString& name, bool& action) {
        FilenameEditTableAfterDialog(sender, name, action);
    };
    ui->FilenameEditExcel->OnAfterDialog = [this](QObject* sender, QString& name, bool& action) {
        FilenameEditExcelAfterDialog(sender, name, action);
    };
}

void TfmMain::FormCreate() {
    ui->Notebook->setCurrentIndex(0);
    // The session's only failure is an alias configuration it cannot read, that is the alias
    // list of the last step: it is raised there, after the pages have been prepared.
    std::exception_ptr aliasListError;
    try {
        if (!Session1.Active()) Session1.Open();
    } catch (...) {
        aliasListError = std::current_exception();
    }
    ui->ComboAliases->clear();
    {
        const QSignalBlocker fileFormat(ui->cbFileFormat);
        const QSignalBlocker tableFormat(ui->cbTableFormat);
        ui->cbFileFormat->setCurrentIndex(0);
        ui->cbTableFormat->setCurrentIndex(0);
    }
    SeparatorCaption = QStringLiteral("Символ табуляции");
    if (aliasListError) std::rethrow_exception(aliasListError);
    fillAliasList();
}

void TfmMain::ShowStep() {
    const int page = ui->Notebook->currentIndex();
    if (page < 0 || page > 5) return;
    setWindowTitle(QString::fromUtf8(kCaptions[page]));
    switch (page) {
        case 0:
            ui->BtnPrev->setEnabled(false);
            break;
        case 1:
            ui->BtnPrev->setEnabled(true);
            break;
        case 2:
            if (StepForward) FillFieldLists();
            break;
        case 3:
            if (StepForward) BuildSQL();
            Query.Close();
            ui->BtnResult->setEnabled(false);
            break;
        case 4:
            ui->BtnNext->setText(QStringLiteral("Далее  "));
            ui->BtnNext->setGlyph(ui->imNext->pixmap());
            ui->BtnNext->setLayout(widgets::GlyphButton::blGlyphRight);
            break;
        case 5:
            ui->BtnNext->setText(QStringLiteral("Готово"));
            ui->BtnNext->setGlyph(ui->imDone->pixmap());
            ui->BtnNext->setLayout(widgets::GlyphButton::blGlyphLeft);
            FillSummary();
            break;
    }
}

void TfmMain::BtnNextClick() {
    const int page = ui->Notebook->currentIndex();
    if (page == 5) {
        const QStringList warnings = ExportData();
        widgets::showCompletion(QStringLiteral("Экспорт данных завершен !!!"));
        // What was exported, but not exactly as the table holds it.
        if (!warnings.isEmpty()) widgets::showWarning(warnings.join(u'\n'));
        close();
        return;
    }
    if (page == 1 && TrimBlanks(ui->FilenameEdit->text()).isEmpty()) {
        widgets::showError(QStringLiteral("Необходимо указать таблицу !!!"));
        return;
    }
    if (page == 2 && ui->lbRight->count() == 0) {
        widgets::showError(QStringLiteral("Необходимо выбрать поля !!!"));
        return;
    }
    if (page == 3 && !OpenQuery(QueryUse::ForExport)) return;
    if (page == 4 && !CheckDestination()) return;
    StepForward = true;
    ui->Notebook->setCurrentIndex(page + 1);
    ShowStep();
}

void TfmMain::BtnPrevClick() {
    StepForward = false;
    ui->Notebook->setCurrentIndex(ui->Notebook->currentIndex() - 1);
    ShowStep();
}

void TfmMain::BtnCancelClick() {
    close();
}
