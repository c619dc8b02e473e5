// libFuzzer target of the Paradox reader. The input is a table file, optionally followed by a
// blob file: when the marker "--MB--" occurs, what comes after it is written as the .MB. The
// table is opened and every value of every record read; engine::Error is the expected outcome
// of damaged input, anything else (a crash, a sanitizer report, a hang) is a finding.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf("--MB--");
    const QString db = dir.filePath(QStringLiteral("FUZZ.DB"));
    const QString mb = dir.filePath(QStringLiteral("FUZZ.MB"));
    QFile::remove(mb);
    if (split < 0) {
        writeAll(db, input.constData(), input.size());
    } else {
        writeAll(db, input.constData(), split);
        writeAll(mb, input.constData() + split + 6, input.size() - split - 6);
    }
    try {
        auto table = engine::openParadoxTable(db);
        (void)table->properties();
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
