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

#include "FuzzSupport.h"

namespace {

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
        fuzzing::writeAll(dbf, input.constData(), input.size());
    } else {
        fuzzing::writeAll(dbf, input.constData(), split);
        const bool fox = split > 0 && foxPro(static_cast<unsigned char>(input[0]));
        fuzzing::writeAll(fox ? fpt : dbt, input.constData() + split + 8, input.size() - split - 8);
    }
    fuzzing::walkTable([&] { return engine::openDBaseTable(dbf); });
    return 0;
}
