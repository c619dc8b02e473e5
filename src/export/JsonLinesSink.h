// JSON lines (velloran-export --jsonl): one JSON object per record on a line of its own, its
// keys the column names in column order, its values typed as JSON (ProgramForms.h). Always
// UTF-8, LF after every line.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "export/ExportSink.h"
#include "export/SinkOutput.h"

namespace exporting {

class JsonLinesSink : public ExportSink {
public:
    JsonLinesSink(QString fileName, bool standardOutput);
    // Refuses (engine::Error) two columns of one name, which an object cannot hold, before
    // anything is created.
    void open(const SinkOpening& opening) override;
    void write(const SinkRow& row) override;
    QStringList commit() override;
    void abandon() noexcept override;

private:
    QString m_fileName;
    bool m_standardOutput;
    // Each column's `"name":` with its comma before it (none for the first), made once.
    std::vector<QByteArray> m_keys;
    SinkOutput m_output;
};

}  // namespace exporting
