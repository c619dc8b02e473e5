// velloran-export: the wizard's exports from the command line. It opens the source table with
// the same engine, composes the same statement (or runs the user's), and calls the very writers
// the wizard's ExportData calls, so that the same choices give byte-identical files.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace cli {

// ExitReaderGone: the reader of standard output (or of the pipe written into) closed it before
// the export was done, as `head` does. Nothing is said; main ends the program by SIGPIPE, as
// other filters end then, so that a shell sees the export cut short (128 + 13 with pipefail)
// and never a success.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitReaderGone = 141 };

// Runs the command over its arguments (without the program name). Messages go to `err`,
// listings and the composed statement to `out`; standard input is read for "--sql -".
int runExportCommand(const QStringList& args, QTextStream& out, QTextStream& err);

}  // namespace cli
