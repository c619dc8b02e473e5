// The table a command names: a table file or ALIAS:TABLE, opened in the code page its alias,
// the command line or its own header gives, with its deleted records when they are asked for.
#pragma once

#include <QString>

#include "cli/CommandOptions.h"
#include "engine/Table.h"
#include "query/Session.h"

namespace cli {

// The source path: a table file, or ALIAS:TABLE through the session's alias directory. Throws
// engine::Error for an alias the session does not know.
QString resolveSource(const QString& source, engine::Session& session);

// The code page the source's text is read in: its alias's CODEPAGE (the alias named in the
// source, or the one whose directory holds the file), else --source-codepage, else none.
// With --with-deleted the setting asks for the deleted records too.
engine::CodePageSetting sourceCodePage(const Options& o, engine::Session& session,
                                       const QString& path);

// (Re)opens `table` as the file at `path`, read with `setting`. Throws engine::Error.
void openTable(engine::Table& table, const QString& path, const engine::CodePageSetting& setting);

// A table opened for its deleted records too has one field more than its own, the first,
// telling them (a dBase table); a Paradox table keeps no deleted record to give.
bool flagsDeleted(const engine::Table& table);

// Why a table asked for its deleted records gives only its live ones; empty when it gives them.
QString deletedLeftNote(const engine::Table& table);

}  // namespace cli
