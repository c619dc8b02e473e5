/*
 * Only the last character is examined, and empty text stays empty.
 */
#include "export/ErrorReport.h"

namespace exporting {

QString errorReportText(const QString& text) {
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

}  // namespace exporting
