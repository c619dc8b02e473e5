// velloran-export's options: what the command line asks for, read from its arguments by one
// table of options and checked as a whole (which options go together, which need which), with
// the defaults of each destination settled. Nothing here opens a table or a file.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "cli/DatabaseExport.h"

namespace cli {

// Arguments that ask for nothing the command can do: the message, then the usage line, and
// exit status 2.
struct UsageError {
    QString message;
};

enum class Target { None, Text, DBase, Paradox, Excel, Csv, JsonLines, Sqlite, Postgres };

inline bool isDatabase(Target t) {
    return t == Target::Sqlite || t == Target::Postgres;
}

struct Options {
    QString source;
    std::optional<QStringList> fields;
    QString sort;
    bool descending = false;
    std::optional<QString> sqlFile;
    bool printSql = false;
    Target target = Target::None;
    QString targetFile;  // "-": standard output
    // The text file's code page and separator: 1251 and a tab, for CSV UTF-8 and a comma.
    int codePage = 0;        // 65001: UTF-8; 0 until settled
    int sourceCodePage = 0;  // --source-codepage; 0 when not given
    bool byteOrderMark = false;
    QString separator;  // empty until settled
    bool decimalComma = false;
    std::optional<bool> lineFeedOnly;  // --eol
    bool quiet = false;
    bool all = false;
    DatabaseTarget database;  // --sqlite, --postgres and their options
    QString toDir;
    int jobs = 0;  // 0: the number of processors
    bool reportRecords = false;
    bool json = false;
    bool info = false;
    bool listFields = false;
    bool aliases = false;
    std::optional<QString> tablesOf;
    bool progress = false;
    bool strict = false;
    bool withDeleted = false;
    bool help = false;
    bool version = false;
};

// The options of `args` (without the program name), settled: a text destination has its code
// page and separator. Throws UsageError for an unknown option, a missing or extra value, or
// options that do not go together.
Options parseOptions(const QStringList& args);

// "Использование: ..." in one line, after a usage error; and the whole of --help.
QString usageLine();
QString helpText();

}  // namespace cli
