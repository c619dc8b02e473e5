// Splitting a path into its directory and file name and joining them again, the one rule for
// every path the program takes apart: a directory ends at the last "/", "\" or ":" (so that
// "C:\DATA\", "C:" and "/data/" all work), and a table's path is its directory with the name.
#pragma once

#include <QString>

namespace engine {

// Everything up to and including the last "/", "\" or ":" ("/data/Sales.db" → "/data/",
// "C:Sales.db" → "C:"); empty when the path has none.
QString DirectoryOf(const QString& path);
// The rest of the path after DirectoryOf: the file name with its extension.
QString FileNameOf(const QString& path);
// The file `name` in `directory`: a "/" goes between them unless the directory is empty or ends
// in a separator. Outside Windows a directory ending in "\" (the separator the wizard's pages put
// after a directory) gets "/" instead.
QString JoinPath(const QString& directory, const QString& name);

}  // namespace engine
