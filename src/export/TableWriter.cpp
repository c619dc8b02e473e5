#include "export/TableWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/Error.h"
#include "engine/TableFile.h"
#include "export/IoError.h"
#include "export/SqlText.h"

namespace exporting {

namespace {

// A hidden folder beside the target, removed with whatever is left in it.
class StagingDir {
public:
    StagingDir(const QString& dir, const QString& forName) {
        const QString base = dir.isEmpty() ? QStringLiteral(".") : dir;
        m_path = QFile::encodeName(QDir(base).filePath(QStringLiteral(".velloran-XXXXXX")));
        if (!::mkdtemp(m_path.data())) {
            const int err = errno;
            m_path.clear();
            throw IoError(QStringLiteral("Не могу создать таблицу"), forName, err);
        }
    }
    ~StagingDir() {
        if (!m_path.isEmpty()) QDir(path()).removeRecursively();
    }
    QString path() const { return QFile::decodeName(m_path); }

private:
    QByteArray m_path;
};

// Clears BatchMove's per-record callback however the copy ends.
struct OnRecordScope {
    engine::BatchMove& move;
    ~OnRecordScope() { move.OnRecord = nullptr; }
};

}  // namespace

int sourceTextCodePage(const engine::Table& source) {
    try {
        std::unique_ptr<engine::TableFile> file;
        const QString path = source.FilePath();
        switch (source.TableType()) {
            case engine::ttParadox:
                file = engine::openParadoxTable(path);
                break;
            case engine::ttDBase:
                file = engine::openDBaseTable(path);
                break;
            default:
                file = engine::openTableFile(path);
                break;
        }
        return file->textCodePage();
    } catch (const engine::Error&) {
        if (source.Active() && source.Properties().codePage > 0)
            return source.Properties().codePage;
        return 1251;
    }
}

std::unique_ptr<engine::Table> writeTable(engine::DataSet& data, const engine::Table& source,
                                          const TableExportOptions& options,
                                          engine::BatchMove& batchMove, ProgressSink& progress) {
    auto table = std::make_unique<engine::Table>();
    table->SetActive(false);
    // Split at the last "/", "\\" or ":", the separator staying with the directory.
    const QString finalDir = DirectoryOf(options.fileName);
    const QString tableName = FileNameOf(options.fileName);
    table->SetDatabaseName(finalDir);
    table->SetTableName(tableName);
    table->SetTableType(options.tableFormat == 0 ? engine::ttDBase : engine::ttParadox);
    table->FieldDefs().Clear();

    progress.rescale(options.fields.size());
    const engine::FieldDefList& sourceDefs = source.FieldDefs();
    for (const TableFieldChoice& choice : options.fields) {
        if (choice.fieldNo < 1 || choice.fieldNo > sourceDefs.size())
            throw engine::Error(QStringLiteral("Поле %1 (номер %2) не найдено в таблице %3")
                                    .arg(choice.name)
                                    .arg(choice.fieldNo)
                                    .arg(QDir::toNativeSeparators(source.FilePath())));
        const engine::FieldDef& def = sourceDefs[choice.fieldNo - 1];
        table->FieldDefs().Add(choice.name, def.type, def.size, false);
        progress.step();
    }
    table->SetCodePage(sourceTextCodePage(source));

    // Build in the staging folder under the final file name, so that nothing inside the files
    // refers to a temporary name.
    StagingDir staging(finalDir, options.fileName);
    table->SetDatabaseName(staging.path() + u'/');
    table->CreateTable();
    progress.idle();
    table->Open();
    {
        OnRecordScope scope{batchMove};
        batchMove.SetSource(&data);
        batchMove.SetDestination(table.get());
        batchMove.Mappings().clear();
        for (const TableFieldChoice& choice : options.fields)
            batchMove.Mappings().append(choice.name);
        batchMove.OnRecord = [&progress] { progress.idle(); };
        batchMove.Execute();
    }
    table->Close();

    // The old table's files, before the new ones take their names.
    engine::Table old;
    old.SetDatabaseName(finalDir);
    old.SetTableName(tableName);
    old.SetTableType(table->TableType());
    const QStringList oldFiles = old.ExistingFiles();

    const QDir target = QDir(finalDir.isEmpty() ? QStringLiteral(".") : finalDir);
    QSet<QString> placed;
    const QDir stagingDir(staging.path());
    for (const QString& name : stagingDir.entryList(QDir::Files | QDir::Hidden)) {
        const QString to = target.absoluteFilePath(name);
        if (std::rename(QFile::encodeName(stagingDir.filePath(name)).constData(),
                        QFile::encodeName(to).constData()) != 0)
            throw IoError(QStringLiteral("Не могу заменить файл"), to, errno);
        placed.insert(QFileInfo(to).absoluteFilePath());
    }
    for (const QString& f : oldFiles)
        if (!placed.contains(QFileInfo(f).absoluteFilePath())) QFile::remove(f);

    table->SetDatabaseName(finalDir);
    table->Open();
    return table;
}

}  // namespace exporting
