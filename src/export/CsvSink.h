// CSV for other programs (velloran-export --csv): a header line of the column names, then one
// line per record, RFC 4180 quoting, values in the forms of ProgramForms.h. By default UTF-8,
// a comma, CR LF and a decimal point, as the RFC and most readers expect; each can be changed.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "export/ExportSink.h"
#include "export/SinkOutput.h"
#include "export/TextEncoding.h"

namespace exporting {

struct CsvOptions {
    QString fileName;             // unused with standardOutput
    bool standardOutput = false;  // written into as the records come
    TextCodePage codePage = TextCodePage::Utf8;
    bool byteOrderMark = false;               // UTF-8 only: EF BB BF first
    QString separator = QStringLiteral(",");  // one character, neither '"' nor CR or LF
    bool decimalComma = false;    // numbers with a comma (then quoted when it separates)
    QByteArray lineEnd = "\r\n";  // "\r\n" or "\n"
};

class CsvSink : public ExportSink {
public:
    explicit CsvSink(CsvOptions options);
    // Refuses (engine::Error) a separator the code page cannot write, or a quote or line
    // break as the separator, before anything is created.
    void open(const SinkOpening& opening) override;
    // For the columns of text fields (strings, memos): their characters straight from the
    // record, as the wizard's text takes them.
    const engine::OutputEncoding* textEncoding() const override;
    void write(const SinkRow& row) override;
    QStringList commit() override;
    void abandon() noexcept override;

private:
    void appendField(qsizetype start);

    CsvOptions m_options;
    TextEncoder m_encoder;
    QByteArray m_separator;
    BreakFinder m_breaks;
    char m_decimalPoint = '.';
    int m_columns = 0;
    // Per column: a text field, whose text form is its characters alone.
    std::vector<bool> m_text;
    SinkOutput m_output;
};

}  // namespace exporting
