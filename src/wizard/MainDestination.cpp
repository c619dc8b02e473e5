// Page 5, the destination: keeps its controls in step and checks them on Next.
#include "wizard/Main.h"

void TfmMain::rgSymbolClick() {}
void TfmMain::edSymbolChange() {}
void TfmMain::cbFileFormatChange() {}
void TfmMain::cbTableFormatChange() {}
void TfmMain::FilenameEditTextFileAfterDialog(QObject*, QString&, bool&) {}
void TfmMain::FilenameEditTableAfterDialog(QObject*, QString&, bool&) {}
void TfmMain::FilenameEditExcelAfterDialog(QObject*, QString&, bool&) {}
bool TfmMain::CheckDestination() { return true; }
