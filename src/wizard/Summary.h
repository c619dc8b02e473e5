// The lines of the settings summary on page 6, from what pages 2 to 5 hold. Without a widget: the
// wizard's FillSummary reads its controls into SummaryInput and puts the lines in meInfo.
#pragma once

#include <QString>
#include <QStringList>

#include "export/Export.h"

namespace exporting {

struct SummaryInput {
    QString sourcePath;      // the source control's FileName (no quotes)
    QStringList fieldNames;  // the chosen fields' names, in lbRight order
    int sortIndex = -1;      // position in fieldNames of the sort field; below 0 for none
    bool descending = false;
    DestinationKind destination = DestinationKind::TextFile;
    QString fileFormatText;  // the selected item of cbFileFormat
    QString textFileName;    // the visible text of the text file's name control
    SeparatorChoice separator = SeparatorChoice::Tab;
    QString symbolText;       // edSymbol
    QString tableFormatText;  // the selected item of cbTableFormat
    QString tableFileName;
    QString excelFileName;
};

// The summary, one string per line. With the "other" separator chosen, separatorCaption is
// set to the typed text first; the separator line shows separatorCaption.
QStringList summaryLines(const SummaryInput& in, QString& separatorCaption);

// The memo's text: every line followed by a line break.
QString summaryText(const QStringList& lines);

}  // namespace exporting
