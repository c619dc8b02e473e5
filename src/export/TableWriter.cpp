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
#include "export/SqlText.h"
#include "io/Replacement.h"

namespace exporting {

namespace {

// Clears BatchMove's per-record callback however the copy ends.
struct OnRecordScope {
    engine::BatchMove& move;
    ~OnRecordScope() { move.OnRecord = nullptr; }
};

}  // namespace

int sourceTextCodePage(const engine::Table& source) {
    // The code page the source is read in (its alias's or the command's, else what its header
    // and text show), so that a table whose header says 1252 over Windows-1251 text gets a
    // copy that says 1251.
    return source.TextCodePage();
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
    table->SetTableType(options.tableType == engine::ttParadox ? engine::ttParadox
                                                               : engine::ttDBase);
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
        table->FieldDefs().last().numericWidth = def.numericWidth;
        table->FieldDefs().last().numericDecimals = def.numericDecimals;
        table->FieldDefs().last().numericFloating = def.numericFloating;
        progress.step();
    }
    table->SetCodePage(sourceTextCodePage(source));

    // Build in a staging folder beside the file the name leads to (through its symbolic links),
    // under that file's name, so that nothing inside the files refers to a temporary name. A
    // message of the engine names the user's file, not the staging folder.
    io::Replacement replacement(QStringLiteral("Не могу создать таблицу"));
    const io::Target target =
        io::resolveTarget(options.fileName, QStringLiteral("Не могу создать таблицу"));
    const QString realDir = DirectoryOf(target.real);
    const QString realName = FileNameOf(target.real);
    const QString staging = replacement.stagingFolder(options.fileName);
    table->SetDatabaseName(staging + u'/');
    table->SetTableName(realName);
    try {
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
    } catch (const engine::Error& e) {
        table->Close();
        QString message = e.message();
        message.replace(QDir::toNativeSeparators(staging + u'/' + realName),
                        QDir::toNativeSeparators(options.fileName));
        message.replace(QDir::toNativeSeparators(staging + u'/'),
                        QDir::toNativeSeparators(realDir));
        message.replace(QDir::toNativeSeparators(staging), QDir::toNativeSeparators(realDir));
        throw engine::Error(message);
    }

    // The new files take the names of the old table's; an old companion the new table lacks
    // goes with them, so that the old table stays whole when any move fails.
    engine::Table old;
    old.SetDatabaseName(realDir);
    old.SetTableName(realName);
    old.SetTableType(table->TableType());
    QSet<QString> placed;
    const QDir stagingDir(staging);
    for (const QString& name : stagingDir.entryList(QDir::Files | QDir::Hidden)) {
        const QString to = realDir + name;
        if (name == realName)
            replacement.adopt(stagingDir.filePath(name), options.fileName);
        else
            replacement.adopt(stagingDir.filePath(name), to, options.fileName);
        placed.insert(QFileInfo(to).absoluteFilePath());
    }
    for (const QString& f : old.ExistingFiles())
        if (!placed.contains(QFileInfo(f).absoluteFilePath())) replacement.remove(f);
    replacement.commit();

    table->SetDatabaseName(realDir);
    table->SetTableName(realName);
    // A table written into a pipe or a device cannot be read back from it.
    if (!target.inPlace) table->Open();
    return table;
}

}  // namespace exporting
