// libFuzzer target of the Paradox reader. The input is a table file, optionally followed by a
// blob file: when the marker "--MB--" occurs, what comes after it is written as the .MB. The
// table is opened and every value of every record read; engine::Error is the expected outcome
// of damaged input, anything else (a crash, a sanitizer report, a hang) is a finding.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf("--MB--");
    const QString db = dir.filePath(QStringLiteral("FUZZ.DB"));
    const QString mb = dir.filePath(QStringLiteral("FUZZ.MB"));
    QFile::remove(mb);
    if (split < 0) {
        fuzzing::writeAll(db, input.constData(), input.size());
    } else {
        fuzzing::writeAll(db, input.constData(), split);
        fuzzing::writeAll(mb, input.constData() + split + 6, input.size() - split - 6);
    }
    fuzzing::walkTable([&] { return engine::openParadoxTable(db); });
    return 0;
}
