// The table component: opens one Paradox or dBase table file read-only for its properties,
// field definitions and records, and creates new tables.
#pragma once

#include <QString>
#include <memory>

#include "engine/DataSet.h"
#include "engine/TableFile.h"

namespace engine {

enum TTableType { ttDefault, ttParadox, ttDBase };

class Table : public DataSet {
public:
    Table();
    ~Table() override;

    // The directory, normally with its trailing separator; TableName is the file name with its
    // extension. The file opened is DatabaseName + TableName (a separator is put between them
    // when DatabaseName lacks one).
    void SetDatabaseName(const QString& dir) { m_databaseName = dir; }
    const QString& DatabaseName() const { return m_databaseName; }
    void SetTableName(const QString& name) { m_tableName = name; }
    const QString& TableName() const { return m_tableName; }
    // ttDefault: by extension, ".db" Paradox, ".dbf" dBase, any other sniffed.
    void SetTableType(TTableType type) { m_tableType = type; }
    TTableType TableType() const { return m_tableType; }
    QString FilePath() const;

    // Open throws engine::Error (naming the file) and leaves the table closed on failure.
    void Open() override;
    void Close() override;
    void First() override;
    void Next() override;
    bool Eof() const override;
    qint64 RecordCount() const override;
    const FieldDefList& FieldDefs() const override { return m_fieldDefs; }
    // For CreateTable: FieldDefs().Clear(), FieldDefs().Add(...).
    FieldDefList& FieldDefs() { return m_fieldDefs; }
    Value CurrentValue(int index) const override;

    // The eight panel numbers; requires Active(). Their code page is the header's.
    TableProperties Properties() const;

    // The code page the text of the table opened next is read in, when the alias or the
    // command names one (TextCodePage.h); a code page of 0 lets the header and the text decide.
    void SetSourceCodePage(const CodePageSetting& setting) { m_sourceCodePage = setting; }
    const CodePageSetting& SourceCodePage() const { return m_sourceCodePage; }
    // The code page the open table's text is read in, and why; requires Active().
    int TextCodePage() const;
    CodePageOrigin TextCodePageOrigin() const;
    QString TextCodePageReason() const;
    // What the open table's header disagreed with its file in, and how it was read
    // (TableFile::notes); empty for a sound header.
    QStringList HeaderNotes() const;

    // The code page a created table's text is written in and its header declares
    // (default 1251).
    void SetCodePage(int codePage) { m_createCodePage = codePage; }

    // Creates an empty table of TableType (ttParadox or ttDBase; ttDefault goes by the
    // extension) with FieldDefs, replacing an existing table of that name and its companion
    // files (.MB, .PX, .Xnn/.Ynn, .VAL for Paradox; .DBT, .FPT, .MDX, .CDX for dBase). The
    // table is closed afterwards; BatchMove appends to it.
    void CreateTable();

    // The files of the table at FilePath() that exist now: the table itself and its
    // companions, full paths.
    QStringList ExistingFiles() const;

    // Used by BatchMove: appends records to a table this object has created and not closed
    // since; other tables are refused with engine::Error.
    TableSink& appendSink();
    // How many records the coming append is expected to bring (BatchMove sets it from its
    // source), so that the new table's layout can be chosen to hold them.
    void SetExpectedRecords(qint64 count) { m_expectedRecords = count; }
    // The fields of the coming append whose values are measured first (BatchMove walks its
    // source once for them): the floats without a declared width of a new dBase table, whose
    // width and decimals are chosen to hold every value (DBaseFormat.h).
    QList<int> fieldsToMeasure() const;
    void measureValue(int field, const Value& value);
    // The fields an append takes values for, in order: the definitions CreateTable was given
    // (a format may store their names shortened). Empty for a table not created here.
    const QList<FieldDef>& appendFieldDefs() const { return m_createdDefs; }
    // Completes a pending append (BatchMove calls it when the copy ends); an open table is
    // reopened so that it shows the records appended.
    void finishAppend();
    // Drops a pending append after a failure; the table is left as CreateTable made it.
    void abortAppend();

private:
    QString m_databaseName;
    QString m_tableName;
    TTableType m_tableType = ttDefault;
    int m_createCodePage = 1251;
    CodePageSetting m_sourceCodePage;
    FieldDefList m_fieldDefs;
    std::unique_ptr<TableFile> m_file;
    std::unique_ptr<TableCursor> m_cursor;
    bool m_eof = true;
    std::unique_ptr<TableSink> m_sink;
    // What CreateTable made, so that an append writes the same table again.
    QString m_createdPath;
    TableFormat m_createdFormat = TableFormat::Paradox;
    QList<FieldDef> m_createdDefs;
    int m_createdCodePage = 1251;
    bool m_reopenAfterAppend = false;
    qint64 m_expectedRecords = 0;
    std::vector<NumberShape> m_shapes;  // per created field, for fieldsToMeasure

    TableFormat createFormat() const;
    std::unique_ptr<TableSink> createSink() const;
    void removeStaleCompanions(const QStringList& keep) const;
};

}  // namespace engine
