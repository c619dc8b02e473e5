/*
 * Turns the source named on the command line into an open table. resolveSource gives a path,
 * sourceCodePage then chooses how the text at that path is read, and openTable applies both.
 * flagsDeleted and deletedLeftNote are asked afterwards, since they compare what was requested
 * with what the opened table holds.
 */
#include "cli/SourceTable.h"

#include <QDir>
#include <QFileInfo>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "core/PathName.h"

namespace cli {

QString resolveSource(const QString& source, engine::Session& session) {
    // An existing path wins over an alias, even when its name contains a colon.
    if (engine::pathExists(source)) return QFileInfo(source).absoluteFilePath();
    const qsizetype colon = source.indexOf(u':');
    if (colon > 0) {
        const QString alias = source.left(colon);
        // The first colon splits: DATA:orders.db gives DATA and orders.db.
        const QString table = source.mid(colon + 1);
        session.Open();
        for (const engine::AliasInfo& a : session.Aliases()) {
            if (a.name.compare(alias, Qt::CaseInsensitive) != 0) continue;
            const QString dir = session.AliasDirectory(a.name);
            // The alias's table of that name, matched without regard to case.
            const QStringList names = engine::filesIn(dir);
            for (const QString& n : names)
                if (n.compare(table, Qt::CaseInsensitive) == 0) return QDir(dir).filePath(n);
            // No match still gives a path; nothing here reports the missing table.
            return QDir(dir).filePath(table);
        }
        throw engine::Error(QStringLiteral("Алиас '%1' не найден").arg(alias));
    }
    return source;
}

engine::CodePageSetting sourceCodePage(const Options& o, engine::Session& session,
                                       const QString& path) {
    engine::CodePageSetting setting{o.sourceCodePage, engine::CodePageOrigin::Command};
    try {
        if (!session.Active()) session.Open();
        const engine::CodePageSetting alias = session.CodePageFor(path);
        // A positive alias page replaces the whole setting, origin included; otherwise the
        // command's stays.
        if (alias.codePage > 0) setting = alias;
    } catch (const engine::Error&) {
        // A source named by its path does not need the alias file; an alias source has
        // opened it already.
    }
    // Set last, because taking the alias's setting above would overwrite it.
    setting.withDeleted = o.withDeleted;
    return setting;
}

bool flagsDeleted(const engine::Table& table) {
    // With 5 fields of its own, such a table shows 6 definitions.
    return table.SourceCodePage().withDeleted &&
           table.FieldDefs().size() > table.Properties().fields;
}

QString deletedLeftNote(const engine::Table& table) {
    if (!table.SourceCodePage().withDeleted || flagsDeleted(table)) return {};
    return QStringLiteral(
        "удалённые записи таблицы Paradox не восстановить (удаление уплотняет блок таблицы): "
        "экспортированы только действующие записи, без столбца признака удаления");
}

void openTable(engine::Table& table, const QString& path, const engine::CodePageSetting& setting) {
    table.Close();
    table.SetDatabaseName(engine::DirectoryOf(path));
    table.SetTableName(engine::FileNameOf(path));
    table.SetSourceCodePage(setting);
    table.Open();
}

}  // namespace cli
