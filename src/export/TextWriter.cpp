#include "export/TextWriter.h"

#include "engine/Codepage.h"
#include "engine/Error.h"
#include "export/DosCharset.h"
#include "export/SqlText.h"
#include "io/Replacement.h"

namespace exporting {

namespace {

// Lines collect here and go to the file in chunks of this size.
constexpr qsizetype kChunk = 1 << 20;

}  // namespace

QString separatorRefusal(const QString& separator) {
    if (engine::Codec::find(1251)->canEncode(separator.left(1))) return {};
    return QStringLiteral(
               "Символ разделитель \"%1\" нельзя записать в кодовой странице "
               "Windows-1251. Укажите другой символ разделитель")
        .arg(separator.left(1));
}

void writeTextFile(engine::DataSet& data, const TextExportOptions& options,
                   ProgressSink& progress) {
    if (const QString refusal = separatorRefusal(options.separator); !refusal.isEmpty())
        throw engine::Error(refusal);
    const engine::Codec& ansi = *engine::Codec::find(1251);
    const QByteArray separator = ansi.encode(options.separator.left(1));
    const bool dos = options.codePage == TextCodePage::Dos;
    const qsizetype last = options.fieldNames.size() - 1;

    io::Replacement replacement;
    io::Replacement::Output& file = replacement.create(TrimBlanks(options.fileName));
    QByteArray buffer;
    buffer.reserve(kChunk + kChunk / 4);

    // Each line follows the chosen names, whatever the statement's column order. The fields are
    // looked up when the first record is written, so a name the statement lacks fails there
    // (and only when there is a record), and are then kept for the rest of the walk.
    QList<engine::Field*> fields;
    data.First();
    while (!data.Eof()) {
        if (fields.isEmpty())
            for (const QString& name : options.fieldNames) fields.append(&data.FieldByName(name));
        for (qsizetype i = 0; i <= last; ++i) {
            const QString text = fields[i]->AsString();
            const qsizetype start = buffer.size();
            ansi.encodeAppend(text, buffer);
            if (dos) dosFromAnsiInPlace(buffer.data() + start, buffer.size() - start);
            if (i != last) buffer.append(separator);
        }
        buffer.append("\r\n", 2);
        if (buffer.size() >= kChunk) {
            file.write(buffer.constData(), buffer.size());
            buffer.resize(0);
        }
        progress.step();
        data.Next();
    }
    file.write(buffer.constData(), buffer.size());
    replacement.commit();
}

}  // namespace exporting
