// velloran-export: the wizard's exports from the command line. It opens the source table with
// the same engine, composes the same statement (or runs the user's), and calls the very writers
// the wizard's ExportData calls, so that the same choices give byte-identical files.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace cli {

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// Runs the command over its arguments (without the program name). Messages go to `err`,
// listings and the composed statement to `out`; standard input is read for "--sql -".
int runExportCommand(const QStringList& args, QTextStream& out, QTextStream& err);

}  // namespace cli
