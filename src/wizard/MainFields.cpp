// Page 3: the available and the chosen fields, the sort field and its direction.
#include <QComboBox>
#include <QPainter>

#include "export/FieldEntries.h"
#include "ui_Main.h"
#include "widgets/MessageBoxes.h"
#include "wizard/ComboLists.h"
#include "wizard/Main.h"

// Moves field entries between lbLeft, the fields still available, and lbRight, the chosen ones,
// with ComboSort offering the chosen ones as sort field. ComboSort repeats lbRight index for
// index, so a change to one has to be made to the other. ShowStep refills the lists only on the
// way forward, which keeps the choice when the user comes back from page 4.
void TfmMain::FillFieldLists() {
    ui->lbLeft->clear();
    ui->lbRight->clear();
    ui->ComboSort->clear();
    for (const QString& entry : FieldEntries(Table.FieldDefs())) ui->lbLeft->addEntry(entry);
}

// The number in an entry counts from 1: an entry of field 3 reads defs[2], while 0 or a number
// past the last field gives ftUnknown.
engine::TFieldType TfmMain::fieldTypeOfEntry(const QString& entry) const {
    const engine::FieldDefList& defs = Table.FieldDefs();
    const int number = FieldNoOf(entry);
    if (number < 1 || number > defs.size()) return engine::ftUnknown;
    return defs[number - 1].type;
}

void TfmMain::SpeedButton1Click() {
    const int index = ui->lbLeft->ItemIndex();
    if (index < 0) return;
    const QString entry = ui->lbLeft->item(index)->text();
    if (IsRefusedType(fieldTypeOfEntry(entry))) {
        widgets::beep();
        return;
    }
    ui->lbRight->addItem(entry);
    AddLast(ui->ComboSort, entry);
    // takeItem hands the item over to the caller, so it is deleted here; entry is a copy of its
    // text.
    delete ui->lbLeft->takeItem(index);
    ui->lbLeft->setItemIndex(-1);
}

void TfmMain::SpeedButton2Click() {
    const int count = ui->lbLeft->count();
    // Refused entries are gathered and put back after the clear, as taking items out inside the
    // loop would shift the indexes still to come. Of five entries with two refused, three go right
    // and two return.
    QStringList refused;
    for (int i = 0; i < count; ++i) {
        const QString entry = ui->lbLeft->item(i)->text();
        if (IsRefusedType(fieldTypeOfEntry(entry))) {
            refused << entry;
        } else {
            ui->lbRight->addItem(entry);
            AddLast(ui->ComboSort, entry);
        }
    }
    ui->lbLeft->clear();
    for (const QString& entry : refused) ui->lbLeft->addEntry(entry);
}

void TfmMain::SpeedButton3Click() {
    for (const QString& entry : ui->lbRight->Items()) ui->lbLeft->addEntry(entry);
    ui->lbRight->clear();
    ui->ComboSort->clear();
}

void TfmMain::SpeedButton4Click() {
    const int index = ui->lbRight->ItemIndex();
    if (index < 0) return;
    ui->lbLeft->addEntry(ui->lbRight->item(index)->text());
    // The same index serves both lists. If this was the sort field, none is selected afterwards
    // and requestOfControls sets no sortField.
    RemoveAt(ui->ComboSort, index);
    delete ui->lbRight->takeItem(index);
    ui->lbRight->setItemIndex(-1);
}

namespace {

// Fills the item, sets the text colour unless the item shows in the selection colours, and
// draws the entry at the rectangle's top-left corner.
void drawEntry(const widgets::OwnerDrawListBox* list, widgets::DrawCanvas& canvas, int index,
               const QColor& colour) {
    canvas.painter->fillRect(canvas.rect, canvas.brushColor);
    if (canvas.fontColor != list->preparedFont(true)) canvas.fontColor = colour;
    canvas.painter->setPen(canvas.fontColor);
    canvas.painter->drawText(canvas.rect, Qt::AlignLeft | Qt::AlignTop, list->item(index)->text());
}

}  // namespace

void TfmMain::lbLeftDrawItem(widgets::DrawCanvas& canvas, int index) {
    const engine::TFieldType type = fieldTypeOfEntry(ui->lbLeft->item(index)->text());
    QColor colour = palette().color(QPalette::Active, QPalette::WindowText);
    if (IsRefusedType(type)) colour = palette().color(QPalette::Active, QPalette::Dark);
    // Tested last, so blue wins over the refused colour.
    if (type == engine::ftAutoInc) colour = QColor(Qt::blue);
    drawEntry(ui->lbLeft, canvas, index, colour);
}

void TfmMain::lbRightDrawItem(widgets::DrawCanvas& canvas, int index) {
    // No test for refused types is needed, since both buttons that fill lbRight hold them back.
    const engine::TFieldType type = fieldTypeOfEntry(ui->lbRight->item(index)->text());
    QColor colour = palette().color(QPalette::Active, QPalette::WindowText);
    if (type == engine::ftAutoInc) colour = QColor(Qt::blue);
    drawEntry(ui->lbRight, canvas, index, colour);
}
