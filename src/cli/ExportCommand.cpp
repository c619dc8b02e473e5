/*
 * Turns the arguments into one action and its outcome into an exit status. runExportCommand parses
 * the options, answers help and version, then calls run, which lists names, exports a folder, or
 * opens one table to describe or export it. Failures travel up as exceptions and become messages
 * and statuses in one place.
 */
#include "cli/ExportCommand.h"

#include <QDir>
#include <cerrno>

#include "cli/CommandOptions.h"
#include "cli/ExportRun.h"
#include "cli/SourceTable.h"
#include "cli/TableListing.h"
#include "core/Error.h"
#include "core/ErrorReport.h"
#include "core/IoError.h"
#include "engine/Table.h"
#include "query/Session.h"

namespace cli {

namespace {

const char* const kVersion = "0.1.0";

// The order of the tests matters: listing names needs only the session, and --all takes a folder
// or alias as its source, so both come before a single table is resolved and opened.
int run(const Options& o, QTextStream& out, QTextStream& err) {
    engine::Session session;
    if (o.aliases || o.tablesOf) {
        printNames(o, session, out);
        return ExitOk;
    }

    if (o.all) return exportAll(o, out, err);

    const QString sourcePath = resolveSource(o.source, session);
    engine::Table table;
    openTable(table, sourcePath, sourceCodePage(o, session, sourcePath));
    const QString deletedNote = deletedLeftNote(table);
    // Goes to `err`, so that a JSON or field listing on `out` stays free of it.
    if (!deletedNote.isEmpty())
        err << "Внимание: " << QDir::toNativeSeparators(sourcePath) << ": " << deletedNote << "\n";

    if (o.info) {
        printInfo(table, sourcePath, o.json, out);
        return ExitOk;
    }
    if (o.listFields) {
        printFields(table, o.json, out);
        return ExitOk;
    }
    if (o.printSql) {
        printStatement(o, table, sourcePath, out);
        return ExitOk;
    }
    return exportRecords(o, table, sourcePath, err);
}

}  // namespace

int runExportCommand(const QStringList& args, QTextStream& out, QTextStream& err) {
    Options o;
    try {
        o = parseOptions(args);
    } catch (const UsageError& e) {
        err << "velloran-export: " << e.message << "\n" << usageLine() << "\n";
        return ExitUsage;
    }
    if (o.help) {
        out << helpText();
        return ExitOk;
    }
    if (o.version) {
        out << "velloran-export " << kVersion << "\n";
        return ExitOk;
    }
    try {
        // Option errors can still surface here, such as a field name that is looked up only once
        // the table is open.
        return run(o, out, err);
    } catch (const UsageError& e) {
        err << "velloran-export: " << e.message << "\n" << usageLine() << "\n";
        return ExitUsage;
    } catch (const engine::IoError& e) {
        // Handled ahead of the general case below, which would print a message and return
        // ExitFailed.
        if (e.osError() == EPIPE) return ExitReaderGone;
        err << "velloran-export: " << exporting::errorReportText(e.message()) << "\n";
        return ExitFailed;
    } catch (const std::exception& e) {
        err << "velloran-export: " << exporting::errorReportText(QString::fromStdString(e.what()))
            << "\n";
        return ExitFailed;
    }
}

}  // namespace cli
