// A new dBase or Paradox table with the export's columns (none required) and every record. The
// table and its companion files are built under their final names in a staging folder beside
// the target and moved into place as one set only when complete, so a failed export leaves an
// existing table of that name, and its .MB/.DBT/.PX files, as they were.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "engine/DataSet.h"
#include "engine/Table.h"
#include "export/ExportSink.h"
#include "export/FieldChoice.h"
#include "export/ProgressSink.h"

namespace exporting {

struct TableExportOptions {
    QString fileName;                                // used as given, not trimmed
    engine::TTableType tableType = engine::ttDBase;  // ttDBase or ttParadox, whatever the extension
    QList<FieldChoice> fields;                       // each named in the new table as given
};

// The sink of a new table (ExportSink.h). Each column becomes a field of its name, type and
// size (a dBase number keeps its width and decimals); the text is written in the source's code
// page, which the header declares, so that it passes through unchanged. A dBase float declared
// without a width is measured over the values first (measures()). Rescales `fieldProgress` to
// the column count and steps it once per column at open; the rows only keep it alive.
class NewTableSink : public ExportSink {
public:
    NewTableSink(QString fileName, engine::TTableType tableType, ProgressSink& fieldProgress);
    ~NewTableSink() override;
    // Throws engine::Error (an IoError for the target) when the table cannot be made.
    void open(const SinkOpening& opening) override;
    bool measures() const override;
    // Whether a column of a new table of `format` is measured over the values first: a dBase
    // float without a declared width.
    static bool measuredFirst(engine::TableFormat format, const ExportColumn& column);
    void measure(const SinkRow& row) override;
    void write(const SinkRow& row) override;
    QStringList commit() override;
    void abandon() noexcept override;

private:
    struct Parts;
    QString m_fileName;
    engine::TTableType m_tableType;
    ProgressSink& m_fieldProgress;
    std::unique_ptr<Parts> m;
};

// The columns of a new table made of `fields`, each with the type and size of the source
// table's field of its number. engine::Error for a number the source lacks.
ExportColumns tableColumns(const QList<FieldChoice>& fields, const engine::Table& source);

// Writes every record of `data` to a new table of options.fields through a NewTableSink, each
// column taking the values of `data`'s field of its name; the source (open) gives their types
// and the code page. Steps `progress` once per field; the copy only keeps it alive. Returns the
// files made: the table first, then its companions. Throws engine::Error (an IoError for folder
// and file operations) at the step that failed; nothing is then put in place.
QStringList writeTable(engine::DataSet& data, const engine::Table& source,
                       const TableExportOptions& options, ProgressSink& progress);

}  // namespace exporting
