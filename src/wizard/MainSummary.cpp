// Page 6, the summary of the settings.
#include "wizard/Main.h"

void TfmMain::FillSummary() {}
