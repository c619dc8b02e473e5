// One export, whoever asks for it: the wizard's Finish fills an ExportRequest from its controls,
// velloran-export from its arguments, the tests from their tables of cases, and runExport does
// the rest with the sinks, so that the same choices give the same files.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "engine/Table.h"
#include "export/FieldChoice.h"
#include "export/ProgressSink.h"
#include "export/TextSink.h"
#include "query/Query.h"

namespace exporting {

// CsvFile and JsonLinesFile are velloran-export's files for other programs (CsvSink.h,
// JsonLinesSink.h); the wizard writes the other four.
enum class DestinationKind { TextFile, DBaseTable, ParadoxTable, Workbook, CsvFile, JsonLinesFile };

enum class SeparatorChoice { Tab, Semicolon, Other };

struct ExportRequest {
    QString sourcePath;  // the table file
    // The code page of the source's text when its alias or the command names one; with none,
    // the table's header and text decide (engine/TextCodePage.h). Used when runExport opens
    // the source itself.
    engine::CodePageSetting sourceCodePage;
    QList<FieldChoice> fields;  // the chosen fields, in export order
    // One of them for ORDER BY, in `descending` order; none for the table's own order.
    std::optional<FieldChoice> sortField;
    bool descending = false;
    // The user's own statement, run instead of the composed one. With no fields chosen, the
    // text file and the new table take its columns.
    std::optional<QStringList> statement;

    DestinationKind destination = DestinationKind::TextFile;
    // The text file's options.
    TextCodePage codePage = TextCodePage::Windows;
    SeparatorChoice separator = SeparatorChoice::Tab;
    QString otherSeparator;  // with SeparatorChoice::Other: its first character is the separator
    // velloran-export's text for other programs: UTF-8's byte-order mark.
    bool byteOrderMark = false;
    // CsvFile: numbers with a decimal comma instead of the point; lines ended by LF alone
    // instead of CR LF.
    bool decimalComma = false;
    bool lineFeedOnly = false;
    // The file written: the text file or the workbook (used as given, a text file's name
    // trimmed of blanks), or the new table's main file.
    QString fileName;
    // Refuse the export (engine::Error, nothing written) when any value or header of the
    // source cannot be read exactly (engine::ReadWarnings), instead of writing what can be
    // read and reporting the rest in ExportResult::warnings.
    bool strict = false;
    // The text file, CSV or JSON lines go to standard output instead, as the records come;
    // fileName is then unused.
    bool standardOutput = false;
};

// The separator's text: tab, ";", or the first character of `other` (empty when it is empty).
QString separatorText(SeparatorChoice choice, const QString& other);

// The walk the request composes over its fields (its statement, engine::composedStatement).
engine::ScanPlan composedPlan(const ExportRequest& request);
// The statement the export runs: the user's own, or the one composed over the fields.
QStringList statementLines(const ExportRequest& request);
// Gives `query` the source's directory, the request's strictness, and the user's statement or
// the composed plan (Query::SetComposedScan).
void setQueryStatement(const ExportRequest& request, engine::Query& query);

// Whether the export may stream the rows of the request's statement (Query::SetStreamed): the
// user's own statement into a destination whose writer takes each row once, in order, and
// needs no count before the first — a text file, CSV, JSON lines, a workbook, and a new dBase
// table of chosen fields none of which is a number measured over the values first. Not a new
// Paradox table: the count of its records decides its block size.
bool streamsRows(const ExportRequest& request, const engine::Table& source);

// Empty when the destination may be written; else the message that refuses it: the file the
// export would write is the source table or one of its companion files (.MB, .DBT, .PX, ...),
// also through symbolic links or under another name of the same file. With an open `query`,
// every table its statement read is refused the same way.
QString destinationConflict(const ExportRequest& request, const engine::Table& source,
                            const engine::Query* query = nullptr);

// What an export runs with. The wizard hands over its own components, the source table opened
// on page 2 and the query of page 4; runExport opens what is closed.
struct ExportTools {
    engine::Table& source;
    engine::Query& query;
};

struct ExportResult {
    // False when the workbook could not be started; nothing was written.
    bool workbookServer = true;
    // The files made: the main one first, then its companions (a new table's .MB, .DBT, ...).
    QStringList files;
    // A text file's lines, and its values that shift the columns of unquoted text.
    TextExportResult text;
    // What the source's readers could not read exactly (engine::ReadWarnings::lines): values
    // taken in part or written empty, headers read by their file. Empty when every value was
    // read as written.
    QStringList warnings;
};

// Gives the progress sink once the record count is known (the export's first step).
using ProgressFor = std::function<ProgressSink&(qint64 recordCount)>;

// Runs the export: opens the source table and the query (statementLines, streamed where
// streamsRows allows: progressFor is then given -1) when they are closed — and opens the query
// again when it is a stream the destination cannot take or that has been walked already,
// refuses a destination that is part of the source table (engine::Error, nothing written),
// then writes through the destination's sink. Errors are engine::Error (engine::IoError for the
// files), among them the field-not-found error of the data set; the destination is then as it
// was.
ExportResult runExport(const ExportRequest& request, ExportTools& tools,
                       const ProgressFor& progressFor);

// The eight properties of the source panel, in its order: fields, record size, records,
// indexes, validity checks, references, code page, table level.
inline constexpr std::array<const char*, 8> kPropertyCaptions = {
    "Всего полей:",
    "Размер записи:",
    "Всего записей:",
    "Всего индексов:",
    "Всего проверок на допустимость значений:",
    "Всего ссылок:",
    "Кодовая страница:",
    "Уровень таблицы:"};
std::array<qint64, 8> propertyValues(const engine::Table& table);

}  // namespace exporting
