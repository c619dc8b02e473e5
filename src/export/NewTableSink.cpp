#include "export/NewTableSink.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "core/Error.h"
#include "engine/TableFile.h"
#include "export/SqlText.h"
#include "io/Replacement.h"

namespace exporting {

namespace {

const QString kAction = QStringLiteral("Не могу создать таблицу");

// The progress of the copy: the records only keep the window alive, the fields count.
class RowsKeepAlive : public ProgressSink {
public:
    explicit RowsKeepAlive(ProgressSink& progress) : m_progress(progress) {}
    void step() override { m_progress.idle(); }
    void rescale(qint64 maximum) override { m_progress.rescale(maximum); }
    void idle() override { m_progress.idle(); }

private:
    ProgressSink& m_progress;
};

}  // namespace

struct NewTableSink::Parts {
    io::Replacement replacement{kAction};
    QString realDir;   // the folder the target's name leads to, with its separator
    QString realName;  // the table file's own name there
    QString built;     // the table file in the staging folder
    engine::TableFormat format = engine::TableFormat::DBase;
    engine::FieldDefs defs;
    int codePage = 1251;
    qint64 expectedRecords = 0;
    std::vector<engine::NumberShape> shapes;
    QList<int> measured;  // the columns measure() looks at
    std::unique_ptr<engine::TableSink> table;
    QList<engine::Value> record;

    std::unique_ptr<engine::TableSink> create(const QString& fileName) const {
        const engine::ShownNames shown{fileName, realDir};
        return format == engine::TableFormat::DBase
                   ? engine::createDBaseTable(built, defs, codePage, shapes, shown)
                   : engine::createParadoxTable(built, defs, codePage, expectedRecords, shown);
    }
};

NewTableSink::NewTableSink(QString fileName, engine::TTableType tableType,
                           ProgressSink& fieldProgress)
    : m_fileName(std::move(fileName)), m_tableType(tableType), m_fieldProgress(fieldProgress) {}

NewTableSink::~NewTableSink() = default;

void NewTableSink::open(const SinkOpening& opening) {
    m = std::make_unique<Parts>();
    m->format = m_tableType == engine::ttParadox ? engine::TableFormat::Paradox
                                                 : engine::TableFormat::DBase;
    m_fieldProgress.rescale(qint64(opening.columns.size()));
    for (const ExportColumn& c : opening.columns) {
        engine::FieldDef def;
        def.number = int(m->defs.size()) + 1;
        def.name = c.name;
        def.type = c.type;
        def.size = c.size;
        def.numericWidth = c.width;
        def.numericDecimals = c.decimals;
        def.numericFloating = c.floating;
        // A dBase float without a declared width gets one that holds every value.
        if (measuredFirst(m->format, c)) m->measured.append(int(m->defs.size()));
        m->defs.append(def);
        m_fieldProgress.step();
    }
    m->codePage = opening.source.textCodePage;
    m->expectedRecords = opening.recordCount;
    m->shapes.assign(size_t(m->defs.size()), engine::NumberShape{});
    m->record.resize(m->defs.size());

    // Built in a staging folder beside the file the name leads to (through its symbolic links),
    // under that file's name, so that nothing inside the files refers to a temporary name;
    // messages name the files where they go.
    const io::Target target = io::resolveTarget(m_fileName, kAction);
    m->realDir = DirectoryOf(target.real);
    m->realName = FileNameOf(target.real);
    m->built = m->replacement.stagingFolder(m_fileName) + u'/' + m->realName;
    // Made at once, so that a field the format cannot hold is refused before any record.
    m->table = m->create(m_fileName);
    if (!m->measured.isEmpty()) {
        m->table->finish();
        m->table.reset();
    }
    m_fieldProgress.idle();
}

bool NewTableSink::measuredFirst(engine::TableFormat format, const ExportColumn& column) {
    return format == engine::TableFormat::DBase && column.type == engine::ftFloat &&
           column.width == 0;
}

bool NewTableSink::measures() const {
    return !m->measured.isEmpty();
}

void NewTableSink::measure(const SinkRow& row) {
    for (int c : std::as_const(m->measured)) m->shapes[size_t(c)].add(row.value(c));
}

void NewTableSink::write(const SinkRow& row) {
    if (!m->table) m->table = m->create(m_fileName);
    for (qsizetype i = 0; i < m->record.size(); ++i) m->record[i] = row.value(int(i));
    m->table->append(m->record);
}

QStringList NewTableSink::commit() {
    if (!m->table) m->table = m->create(m_fileName);
    m->table->finish();
    // The new files take the names of the old table's; an old companion the new table lacks
    // goes with them, so that the old table stays whole when any move fails.
    QStringList made;
    QSet<QString> placed;
    for (const QString& file : m->table->files()) {
        const QString name = QFileInfo(file).fileName();
        const QString to = m->realDir + name;
        placed.insert(QFileInfo(to).absoluteFilePath());
        if (name == m->realName) {
            m->replacement.adopt(file, m_fileName);
            made.prepend(m_fileName);
        } else {
            // A new companion takes the mode and owner of the table's existing file.
            m->replacement.adopt(file, to, m_fileName);
            made.append(to);
        }
    }
    engine::Table old;
    old.SetDatabaseName(m->realDir);
    old.SetTableName(m->realName);
    old.SetTableType(m_tableType);
    for (const QString& f : old.ExistingFiles())
        if (!placed.contains(QFileInfo(f).absoluteFilePath())) m->replacement.remove(f);
    m->replacement.commit();
    return made;
}

void NewTableSink::abandon() noexcept {
    if (!m) return;
    m->table.reset();  // closes its files before the staging folder goes
    m.reset();
}

ExportColumns tableColumns(const QList<FieldChoice>& fields, const engine::Table& source) {
    ExportColumns columns;
    const engine::FieldDefList& defs = source.FieldDefs();
    for (const FieldChoice& choice : fields) {
        if (choice.number < 1 || choice.number > defs.size())
            throw engine::Error(QStringLiteral("Поле %1 (номер %2) не найдено в таблице %3")
                                    .arg(choice.name)
                                    .arg(choice.number)
                                    .arg(QDir::toNativeSeparators(source.FilePath())));
        const engine::FieldDef& def = defs[choice.number - 1];
        columns.push_back({choice.name, def.type, def.size, def.numericWidth, def.numericDecimals,
                           def.numericFloating, choice.number});
    }
    return columns;
}

QStringList writeTable(engine::DataSet& data, const engine::Table& source,
                       const TableExportOptions& options, ProgressSink& progress) {
    NewTableSink sink(options.fileName, options.tableType, progress);
    RowsKeepAlive rows(progress);
    SinkOpening opening;
    opening.columns = tableColumns(options.fields, source);
    opening.source = {source.FilePath(), source.TableType(), source.TextCodePage()};
    opening.recordCount = data.RecordCount();
    opening.progress = &rows;
    QStringList names;
    for (const FieldChoice& choice : options.fields) names.append(choice.name);
    return feedSink(data, names, sink, opening);
}

}  // namespace exporting
