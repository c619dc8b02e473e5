// The rows of a prepared statement as SQLite gives them, one at a time: a walk that stores
// nothing, for an export that writes each row as it comes. The values are those a stored result
// (QueryResult) hands out for the same column types, and so are their text forms.
#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "core/ByteBuffer.h"
#include "engine/FieldType.h"
#include "engine/Value.h"

struct sqlite3_stmt;

namespace engine {

class OutputEncoding;

namespace sql {

class StatementWatch;
class TempSpace;

// A value SQLite gave as an integer or a text, handed out as `type` (ftUnknown: as SQLite
// gives it): a boolean, a float or decimal, a date or time where the text is that type's ISO
// form; anything else keeps SQLite's kind.
Value resultInteger(TFieldType type, qint64 v);
Value resultText(TFieldType type, const char* p, qsizetype n);

// Steps `stmt`: true on a row, false at the end. A failed step, a stop `watch` asks for (when
// given) and the temporary space of `space` running out (when given) throw engine::Error
// naming `context`.
bool stepRow(sqlite3_stmt* stmt, const QString& context, StatementWatch* watch, TempSpace* space);
// The error of a result that does not fit in memory, naming `context` (when given: a data set
// that is no statement's result names none) and why (when told).
[[noreturn]] void throwOutOfMemory(const QString& context, const QString& why = {});
// The error of a row whose values together take more than maxRowBytes, naming `context`: the
// stored result, the walk of a statement's rows and the writers refuse it alike.
[[noreturn]] void throwRowBeyondLimit(const QString& context);

class StatementRows {
public:
    // Steps `stmt` to its first row; the statement, the watch and the space must outlive the
    // walk. `types` as for QueryResult. Throws as stepRow does, and refuses a row longer than
    // maxRowBytes as the stored result does.
    StatementRows(sqlite3_stmt* stmt, const QList<TFieldType>& types, const QString& context,
                  StatementWatch* watch, TempSpace* space);

    bool atEnd() const { return m_atEnd; }
    // The rows stepped past: the 0-based number of the current one, the row count at the end.
    qint64 position() const { return m_row; }
    void next();

    // Column `column` of the current row, and its text form (textForm); require !atEnd().
    Value value(int column) const;
    QString text(int column) const;
    // Appends what `encoding` makes of text(column); numbers written as their digits.
    void appendText(int column, const OutputEncoding& encoding, ByteBuffer& out) const;

private:
    void take();

    sqlite3_stmt* m_stmt;
    QList<TFieldType> m_types;
    QString m_context;
    StatementWatch* m_watch;
    TempSpace* m_space;
    int m_columns = 0;
    qint64 m_row = 0;
    bool m_atEnd = false;
};

}  // namespace sql

}  // namespace engine
