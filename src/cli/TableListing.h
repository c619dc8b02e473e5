// velloran-export's listings: the STANDARD aliases, an alias's tables, a table's properties
// (the panel's eight and the code page its text is read in) and its fields; as text, or with
// --json as JSON for scripts.
#pragma once

#include <QTextStream>

#include "cli/CommandOptions.h"
#include "engine/Table.h"
#include "query/Session.h"

namespace cli {

// --aliases (sorted without regard to case) or --tables ALIAS: one name a line, or a JSON
// array. Throws engine::Error when the session cannot be opened.
void printNames(const Options& o, engine::Session& session, QTextStream& out);

// --info: the properties of `table` (open, the file at `path`).
void printInfo(const engine::Table& table, const QString& path, bool json, QTextStream& out);

// --list-fields: one line a field, its list entry, type and size; or a JSON array of them.
void printFields(const engine::Table& table, bool json, QTextStream& out);

}  // namespace cli
