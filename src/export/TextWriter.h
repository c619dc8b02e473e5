// The delimited text writer: one line per record of a data set, the chosen fields in the given
// order found by name for every record, the separator between them, CR LF after every line, no
// header and nothing quoted. Used by the wizard's ExportData and by the batch exporter, with
// what they read from their controls or arguments.
#pragma once

#include <QString>
#include <QStringList>

#include "engine/DataSet.h"
#include "export/ProgressSink.h"

namespace exporting {

enum class TextCodePage {
    Windows,  // Windows-1251, '?' for a character it lacks
    Dos,      // that text put through DosFromAnsi, field texts only
};

struct TextExportOptions {
    QStringList fieldNames;  // in line order
    QString separator;       // at most one character, written in Windows-1251
    TextCodePage codePage = TextCodePage::Windows;
    QString fileName;  // blanks and control characters at both ends are dropped
};

// Empty when `separator` can be written, else the message that refuses it: the separator is
// written in Windows-1251 in both code pages, and a character it lacks would become "?".
QString separatorRefusal(const QString& separator);

// Writes every record of `data`, from its first, to the file. The data set must be open. The
// file appears under its name only when complete; an existing file is replaced then. Throws
// IoError for a file that cannot be created or written, and the data set's field-not-found
// error for a field it lacks (once there is a record); the file is then left as it was. A
// separator that separatorRefusal refuses throws engine::Error before the file is touched.
// Steps `progress` once per record, after its line.
void writeTextFile(engine::DataSet& data, const TextExportOptions& options, ProgressSink& progress);

}  // namespace exporting
