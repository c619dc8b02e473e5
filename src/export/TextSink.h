// The delimited text file: one line per record, the columns in the given order, the separator
// between them, CR LF after every line, no header and nothing quoted. The wizard's text file;
// velloran-export may also ask for UTF-8 and for RFC 4180 CSV (a header line, values quoted
// where they must be).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "engine/DataSet.h"
#include "export/ExportSink.h"
#include "export/ProgressSink.h"
#include "export/TextEncoding.h"

namespace exporting {

struct TextExportOptions {
    QStringList fieldNames;  // in line order
    QString separator;       // at most one character, written in Windows-1251 (UTF-8 for Utf8)
    TextCodePage codePage = TextCodePage::Windows;
    QString fileName;  // blanks and control characters at both ends are dropped
    // Standard output instead of the file, written into as the lines come.
    bool standardOutput = false;
    // UTF-8 only: the byte-order mark EF BB BF before the first line.
    bool byteOrderMark = false;
};

struct TextExportResult {
    qint64 records = 0;  // lines written after the header
    // Outside CSV: the values whose written bytes hold the separator, CR or LF, each of which
    // shifts the columns of its line for a reader of the file.
    qint64 valuesWithBreaks = 0;
};

// Empty when `separator` can be written, else the message that refuses it: the separator is
// written in Windows-1251 in both single-byte code pages, and a character it lacks would
// become "?". (UTF-8 holds every separator.)
QString separatorRefusal(const QString& separator);

// The sink of a text file (ExportSink.h): the columns' names make the CSV header line;
// options.fieldNames is not used. Writes the values' text forms in the file's code page.
class TextSink : public ExportSink {
public:
    explicit TextSink(TextExportOptions options);
    ~TextSink() override;
    // Refuses a separator that separatorRefusal refuses (in Windows-1251 and DOS) with
    // engine::Error, then creates the file (IoError).
    void open(const SinkOpening& opening) override;
    const engine::OutputEncoding* textEncoding() const override;
    void write(const SinkRow& row) override;
    QStringList commit() override;
    void abandon() noexcept override;
    const TextExportResult& result() const { return m_result; }

private:
    struct Parts;
    TextExportOptions m_options;
    std::unique_ptr<Parts> m;
    TextExportResult m_result;
};

// Writes every record of `data`, from its first, to the file, through a TextSink. The data set must
// be open. The file appears under its name only when complete; an existing file is replaced then.
// Throws IoError for a file that cannot be created or written, and the data set's field-not-found
// error for a field it lacks (once there is a record); the file is then left as it was. A
// separator that separatorRefusal refuses (in Windows-1251 and DOS) throws engine::Error before
// the file is touched.
// Steps `progress` once per record, after its line.
TextExportResult writeTextFile(engine::DataSet& data, const TextExportOptions& options,
                               ProgressSink& progress);

}  // namespace exporting
