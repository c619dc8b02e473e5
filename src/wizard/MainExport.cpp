// Finish: the export from the open query to the chosen destination.
#include "wizard/Main.h"

void TfmMain::ExportData() {}
