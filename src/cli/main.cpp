// velloran-export: see ExportCommand.h. Needs no display.
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "cli/ExportCommand.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velloran-export"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setEncoding(QStringConverter::Utf8);
    err.setEncoding(QStringConverter::Utf8);
    const int code = cli::runExportCommand(app.arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return code;
}
