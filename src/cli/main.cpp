// velloran-export: see ExportCommand.h. Needs no display.
#include <QCoreApplication>
#include <QTextStream>
#include <csignal>
#include <cstdio>

#include "cli/ExportCommand.h"
#include "io/Replacement.h"

int main(int argc, char** argv) {
    // Ctrl-C, kill and a closed terminal remove the export's temporary files, then end the
    // program by their signal.
    io::removeTemporaryFilesOnSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velloran-export"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setEncoding(QStringConverter::Utf8);
    err.setEncoding(QStringConverter::Utf8);
    const int code = cli::runExportCommand(app.arguments().mid(1), out, err);
    out.flush();
    err.flush();
    if (code == cli::ExitReaderGone) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return code;
}
