// The text of the default error report, shared by the wizard's message box and the batch
// exporter's standard error.
#pragma once

#include <QString>

namespace exporting {

// The error's text with a full stop added when its last character sorts after the full stop
// ("Нет файла" → "Нет файла.", "Готово !!!" stays).
inline QString errorReportText(const QString& text) {
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) return text + QLatin1Char('.');
    return text;
}

}  // namespace exporting
