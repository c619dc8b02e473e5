// The text of the default error report, shared by the wizard's message box and the batch
// exporter's standard error.
#pragma once

#include <QString>

namespace exporting {

// The error's text with a full stop added when its last character sorts after the full stop
// ("Нет файла" → "Нет файла.", "Готово !!!" stays).
QString errorReportText(const QString& text);

}  // namespace exporting
