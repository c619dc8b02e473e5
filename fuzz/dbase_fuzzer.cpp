// libFuzzer target of the dBase reader. The input is a table file, optionally followed by a
// memo file: when the marker "--MEMO--" occurs, what comes after it is written as the memo
// file, as FUZZ.DBT or, when the table's version byte is a FoxPro one, as FUZZ.FPT. The table
// is opened, its properties taken and every value of every record read; engine::Error is the
// expected outcome of damaged input, anything else (a crash, a sanitizer report, a hang) is a
// finding.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include "engine/Error.h"
#include "engine/TableFile.h"

namespace {

void writeAll(const QString& path, const char* data, qsizetype size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data, size);
}

bool foxPro(unsigned char version) {
    return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 ||
           version == 0xFB || version == 0x02;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf("--MEMO--");
    const QString dbf = dir.filePath(QStringLiteral("FUZZ.DBF"));
    const QString dbt = dir.filePath(QStringLiteral("FUZZ.DBT"));
    const QString fpt = dir.filePath(QStringLiteral("FUZZ.FPT"));
    QFile::remove(dbt);
    QFile::remove(fpt);
    if (split < 0) {
        writeAll(dbf, input.constData(), input.size());
    } else {
        writeAll(dbf, input.constData(), split);
        const bool fox = split > 0 && foxPro(static_cast<unsigned char>(input[0]));
        writeAll(fox ? fpt : dbt, input.constData() + split + 8, input.size() - split - 8);
    }
    try {
        auto table = engine::openDBaseTable(dbf);
        (void)table->properties();
        (void)table->recordCount();
        auto cursor = table->openCursor();
        const int fields = int(table->fieldDefs().size());
        while (cursor->next())
            for (int i = 0; i < fields; ++i) {
                try {
                    (void)engine::textForm(cursor->value(i));
                } catch (const engine::Error&) {
                }
            }
    } catch (const engine::Error&) {
    }
    return 0;
}
