/*
 * Writes the chosen fields of each record as one line of delimited text, in code page 1251 or
 * converted from it to the DOS set. Lines gather in a buffer that is written out whenever it
 * reaches kChunk. commit() follows the last write, so an exception on the way leaves the file
 * uncommitted.
 */
#include "wizard/TextWriter.h"

#include "engine/Codepage.h"
#include "wizard/AtomicFile.h"
#include "wizard/DosCharset.h"
#include "wizard/SqlText.h"

namespace wizard {

namespace {

// Lines collect here and go to the file in chunks of this size.
constexpr qsizetype kChunk = 1 << 20;

}  // namespace

// Any index but 0 and 1, -1 included, takes the first character of `other`, or nothing if that is
// empty.
QString separatorFor(int symbolIndex, const QString& other) {
    switch (symbolIndex) {
        case 0:
            return QStringLiteral("\t");
        case 1:
            return QStringLiteral(";");
        default:
            return other.left(1);
    }
}

void writeTextFile(engine::DataSet& data, const TextExportOptions& options,
                   ProgressSink& progress) {
    const engine::Codec& ansi = engine::Codec::forCodePage(1251);
    const QByteArray separator = ansi.encode(options.separator.left(1));
    const bool dos = options.codePage == TextCodePage::Dos;
    const qsizetype last = options.fieldNames.size() - 1;

    AtomicFile file(TrimBlanks(options.fileName));
    QByteArray buffer;
    // The record that carries the buffer past kChunk still fits without reallocating, unless it is
    // longer than the spare quarter (256 KiB).
    buffer.reserve(kChunk + kChunk / 4);

    data.First();
    while (!data.Eof()) {
        for (qsizetype i = 0; i <= last; ++i) {
            const QString text = data.FieldByName(options.fieldNames[i]).AsString();
            const qsizetype start = buffer.size();
            ansi.encodeAppend(text, buffer);
            // Only the bytes just added are converted; a second pass over earlier ones would
            // garble them.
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
    file.commit();
}

}  // namespace wizard
