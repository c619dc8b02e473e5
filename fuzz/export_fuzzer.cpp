// libFuzzer target of the whole export path: a damaged table goes through what an export does
// with it — the table opened for its fields, the statement composed for every field that can
// be exported (with an ORDER BY on one of them, or none), the statement run by the query, and
// its records written by the text writer in DOS code page 866.
//
// The input's first byte chooses: bit 0 the format (0 Paradox FUZZ.DB, 1 dBase FUZZ.DBF),
// bit 1 descending order, the bits from 2 the sort field (0 none, else its position from 1,
// taken modulo the count of fields plus one). The rest is the table file, optionally followed
// by its memo file after the marker "--MEMO--" (FUZZ.MB for Paradox, FUZZ.DBT or, for a FoxPro
// version byte, FUZZ.FPT for dBase). engine::Error (IoError among them) is the expected
// outcome of damaged input; anything else (a crash, a sanitizer report, a hang) is a finding.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/Table.h"
#include "export/FieldEntries.h"
#include "export/ProgressSink.h"
#include "export/SqlText.h"
#include "export/TextSink.h"
#include "query/Query.h"

namespace {

bool foxPro(unsigned char version) {
    return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 ||
           version == 0xFB || version == 0x02;
}

void exportTable(const QString& directory, const QString& fileName, unsigned choice,
                 const QString& output) {
    engine::Table table;
    table.SetDatabaseName(directory + u'/');
    table.SetTableName(fileName);
    table.Open();
    const engine::FieldDefList defs = table.FieldDefs();
    const QStringList all = FieldEntries(defs);
    QStringList entries, names;
    for (int i = 0; i < defs.size(); ++i)
        if (!IsRefusedType(defs[i].type)) {
            entries.append(all[i]);
            names.append(defs[i].name);
        }
    table.Close();
    if (entries.isEmpty()) return;
    const qsizetype sort = qsizetype(choice >> 2) % (entries.size() + 1);
    const QStringList sql = BuildSQLLines(directory + u'/' + fileName, entries,
                                          sort ? entries[sort - 1] : QString(), choice & 2);
    engine::Query query;
    query.SetDatabaseName(directory + u'/');
    query.SetSQL(sql);
    query.Open();
    exporting::TextExportOptions options;
    options.fieldNames = names;
    options.separator = QStringLiteral("\t");
    options.codePage = exporting::TextCodePage::Dos;
    options.fileName = output;
    exporting::NullProgress progress;
    exporting::writeTextFile(query, options, progress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    if (size < 1) return 0;
    const unsigned choice = data[0];
    const bool dbase = choice & 1;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString table = dbase ? QStringLiteral("FUZZ.DBF") : QStringLiteral("FUZZ.DB");
    for (const char* name : {"FUZZ.DB", "FUZZ.DBF", "FUZZ.MB", "FUZZ.DBT", "FUZZ.FPT"})
        QFile::remove(dir.filePath(QString::fromLatin1(name)));
    const qsizetype split = input.indexOf("--MEMO--");
    fuzzing::writeAll(dir.filePath(table), input.constData(), split < 0 ? input.size() : split);
    if (split >= 0) {
        const bool fox = dbase && split > 0 && foxPro(static_cast<unsigned char>(input[0]));
        const QString memo = !dbase ? QStringLiteral("FUZZ.MB")
                             : fox  ? QStringLiteral("FUZZ.FPT")
                                    : QStringLiteral("FUZZ.DBT");
        fuzzing::writeAll(dir.filePath(memo), input.constData() + split + 8,
                          input.size() - split - 8);
    }
    try {
        exportTable(dir.path(), table, choice, dir.filePath(QStringLiteral("out.txt")));
    } catch (const engine::Error&) {
    }
    return 0;
}
