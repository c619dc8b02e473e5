/*
 * Reads a table through a TableFile and its cursor, and writes new ones through a TableSink. Open
 * puts the cursor on the first record, and m_eof follows what the cursor's next() returned.
 * CreateTable keeps its own copy of path, format, definitions and code page and writes an empty
 * table at once. An append then goes from fieldsToMeasure and measureValue to appendSink, which
 * writes the same table anew, and ends with finishAppend or abortAppend. The created copy outlives
 * Open and Close, which touch only the reading side.
 */
#include "engine/Table.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <utility>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "core/PathName.h"

namespace engine {

namespace {

// Companion files by format: Paradox keeps blobs in .MB, the primary index in .PX, secondary
// indexes in .Xnn/.Ynn (and .XGn/.YGn), validity checks in .VAL and views in .TV/.FAM; dBase
// keeps memos in .DBT or .FPT, indexes in .MDX, .CDX or .NDX, and the code page of a table whose
// header names none in .CPG.
bool isCompanionSuffix(TableFormat format, const QString& suffix) {
    // The anchors make the whole suffix count: x0a and XG1 belong to Paradox, x1 and px2 do not.
    static const QRegularExpression paradox(
        QStringLiteral("^(mb|px|val|tv|fam|[xy][0-9a-f]{2}|[xy]g[0-9a-f])$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dbase(QStringLiteral("^(dbt|fpt|mdx|cdx|ndx|cpg)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return (format == TableFormat::Paradox ? paradox : dbase).match(suffix).hasMatch();
}

}  // namespace

Table::Table() = default;

Table::~Table() = default;

QString Table::FilePath() const {
    return JoinPath(m_databaseName, m_tableName);
}

// Does nothing on an open table; a changed name or type takes effect only after Close.
void Table::Open() {
    if (m_active) return;
    const QString path = FilePath();
    std::unique_ptr<TableFile> file;
    if (m_tableType == ttDefault) {
        file = openTableFile(path, m_sourceCodePage);
    } else {
        if (!pathExists(path)) throw Error(QStringLiteral("Файл таблицы '%1' не найден").arg(path));
        file = m_tableType == ttParadox ? openParadoxTable(path, m_sourceCodePage)
                                        : openDBaseTable(path, m_sourceCodePage);
    }
    // The file, the cursor and the first record are obtained in locals. If one of these steps
    // throws, the members are untouched and the table stays closed.
    std::unique_ptr<TableCursor> cursor = file->openCursor();
    // The first record is read here, so an empty table is at its end as soon as it is open.
    const bool eof = !cursor->next();

    m_file = std::move(file);
    m_cursor = std::move(cursor);
    m_eof = eof;
    m_fieldDefs.clear();
    for (const FieldDef& def : m_file->fieldDefs()) m_fieldDefs.append(def);
    // The fields are bound after the definitions have been replaced by those of the opened file.
    bindFields(m_fieldDefs);
    m_active = true;
}

void Table::Close() {
    // The cursor was made by the file and goes before it. m_fieldDefs is left alone, because
    // CreateTable calls Close first and then reads the definitions from it.
    m_cursor.reset();
    m_file.reset();
    m_eof = true;
    unbindFields();
    m_active = false;
}

static void requireActive(bool active, const QString& path) {
    if (!active) throw Error(QStringLiteral("Таблица '%1' не открыта").arg(path));
}

void Table::First() {
    requireActive(m_active, FilePath());
    m_cursor->rewind();
    // rewind leaves the cursor before the first record, so next() is needed to stand on it.
    m_eof = !m_cursor->next();
}

void Table::Next() {
    requireActive(m_active, FilePath());
    // At the end the cursor is not moved any more, so further calls change nothing.
    if (!m_eof) m_eof = !m_cursor->next();
}

bool Table::Eof() const {
    return !m_active || m_eof;
}

qint64 Table::RecordCount() const {
    requireActive(m_active, FilePath());
    return m_file->recordCount();
}

Value Table::CurrentValue(int index) const {
    // Unlike the methods that throw on a closed table, this gives an empty value when closed, at
    // the end or for an index out of range.
    if (!m_active || m_eof || index < 0 || index >= m_fieldDefs.size()) return {};
    return m_cursor->value(index);
}

TableProperties Table::Properties() const {
    requireActive(m_active, FilePath());
    return m_file->properties();
}

int Table::TextCodePage() const {
    requireActive(m_active, FilePath());
    return m_file->textCodePage();
}

QStringList Table::HeaderNotes() const {
    requireActive(m_active, FilePath());
    return m_file->notes();
}

CodePageOrigin Table::TextCodePageOrigin() const {
    requireActive(m_active, FilePath());
    return m_file->textCodePageOrigin();
}

QString Table::TextCodePageReason() const {
    requireActive(m_active, FilePath());
    return m_file->textCodePageReason();
}

// With ttDefault the extension alone decides, as there may be no file to look into yet: T.DBF in
// any case is dBase, any other name Paradox.
TableFormat Table::createFormat() const {
    if (m_tableType == ttParadox) return TableFormat::Paradox;
    if (m_tableType == ttDBase) return TableFormat::DBase;
    return QFileInfo(m_tableName).suffix().compare(QLatin1String("dbf"), Qt::CaseInsensitive) == 0
               ? TableFormat::DBase
               : TableFormat::Paradox;
}

// Works from what CreateTable recorded, not from the current settings, so a later SetCodePage or
// change of FieldDefs does not alter the table being appended to. The measured shapes serve dBase
// only, the expected record count Paradox only.
std::unique_ptr<TableSink> Table::createSink() const {
    return m_createdFormat == TableFormat::DBase
               ? createDBaseTable(m_createdPath, m_createdDefs, m_createdCodePage, m_shapes)
               : createParadoxTable(m_createdPath, m_createdDefs, m_createdCodePage,
                                    m_expectedRecords);
}

QStringList Table::ExistingFiles() const {
    const QString path = FilePath();
    const QFileInfo table(path);
    QStringList files;
    if (pathExists(path)) files.append(table.absoluteFilePath());
    const QDir dir = table.absoluteDir();
    if (!isDirectory(dir.path())) return files;
    // The complete base name keeps inner dots: for a.b.db it is a.b, so a.b.px belongs to the
    // table and a.px does not.
    const QString base = table.completeBaseName();
    const TableFormat format = createFormat();
    for (const QString& name : filesIn(dir.path(), true)) {
        const QFileInfo entry(dir.filePath(name));
        // The table itself is already in the list.
        if (entry.fileName() == table.fileName()) continue;
        if (entry.completeBaseName().compare(base, Qt::CaseInsensitive) != 0) continue;
        if (isCompanionSuffix(format, entry.suffix())) files.append(entry.absoluteFilePath());
    }
    return files;
}

// `keep` has to name the table file as well, since ExistingFiles lists it and whatever is not kept
// is removed. Paths are made absolute on both sides because they are compared as text.
void Table::removeStaleCompanions(const QStringList& keep) const {
    QStringList kept;
    for (const QString& f : keep) kept.append(QFileInfo(f).absoluteFilePath());
    for (const QString& f : ExistingFiles())
        if (!kept.contains(f)) removeFile(f);
}

void Table::CreateTable() {
    Close();
    // Drops an append still pending from an earlier creation; with the path cleared as well,
    // appendSink refuses until this creation gets that far.
    m_sink.reset();
    m_createdPath.clear();
    const QString path = FilePath();
    m_createdFormat = createFormat();
    m_createdDefs = QList<FieldDef>(m_fieldDefs.begin(), m_fieldDefs.end());
    // Numbers follow the list order from 1, whatever the caller had set.
    for (int i = 0; i < m_createdDefs.size(); ++i) m_createdDefs[i].number = i + 1;
    m_createdCodePage = m_createCodePage;
    m_createdPath = path;
    // One fresh shape per field, so that measurements for an earlier table do not carry over.
    m_shapes.assign(size_t(m_createdDefs.size()), NumberShape{});
    // The empty table is complete on disk at once, so that a copy that never starts or fails
    // still leaves a valid table; an append writes it again with the records.
    std::unique_ptr<TableSink> sink;
    try {
        sink = createSink();
        sink->finish();
    } catch (...) {
        // Without a created path appendSink refuses this table, so nothing is appended to one that
        // failed to be made.
        m_createdPath.clear();
        throw;
    }
    // Old companions go only after the new table is finished, and those the sink wrote itself
    // stay.
    removeStaleCompanions(sink->files());
}

QList<int> Table::fieldsToMeasure() const {
    QList<int> fields;
    // Once the sink exists the list is empty: createSink has already been given the shapes, so
    // measuring has to come before appendSink.
    if (m_createdPath.isEmpty() || m_createdFormat != TableFormat::DBase || m_sink) return fields;
    for (int i = 0; i < m_createdDefs.size(); ++i)
        if (m_createdDefs[i].type == ftFloat && m_createdDefs[i].numericWidth == 0)
            fields.append(i);
    return fields;
}

// `field` counts from 0, as fieldsToMeasure gives it; an index outside the created fields is
// ignored.
void Table::measureValue(int field, const Value& value) {
    if (field >= 0 && size_t(field) < m_shapes.size()) m_shapes[size_t(field)].add(value);
}

TableSink& Table::appendSink() {
    // A changed directory or table name also refuses the append, even if this object created
    // another table before.
    if (m_createdPath.isEmpty() || m_createdPath != FilePath())
        throw Error(QStringLiteral("В таблицу '%1' можно добавлять записи только после её создания")
                        .arg(FilePath()));
    // Later calls during the same append return the same sink, so records go on being added to it.
    if (!m_sink) {
        // The reader of the empty table lets go of its files while they are written again;
        // the table is reopened when the append completes.
        m_reopenAfterAppend = m_active;
        Close();
        m_sink = createSink();
    }
    return *m_sink;
}

void Table::finishAppend() {
    if (!m_sink) return;
    std::unique_ptr<TableSink> sink = std::move(m_sink);
    sink->finish();
    removeStaleCompanions(sink->files());
    // exchange clears the flag before Open runs, so an Open that throws does not leave it set for
    // the next append.
    if (std::exchange(m_reopenAfterAppend, false)) Open();
}

void Table::abortAppend() {
    if (!m_sink) return;
    // The unfinished sink is destroyed before a new one is made for the same path; finishing that
    // one without records puts an empty table in place.
    m_sink.reset();
    std::unique_ptr<TableSink> empty = createSink();
    empty->finish();
    removeStaleCompanions(empty->files());
    if (std::exchange(m_reopenAfterAppend, false)) Open();
}

}  // namespace engine
