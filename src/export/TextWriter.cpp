#include "export/TextWriter.h"

#include <cstring>

#include "engine/Codepage.h"
#include "engine/Error.h"
#include "export/SqlText.h"
#include "export/TextEncoding.h"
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

TextExportResult writeTextFile(engine::DataSet& data, const TextExportOptions& options,
                               ProgressSink& progress) {
    if (options.codePage != TextCodePage::Utf8)
        if (const QString refusal = separatorRefusal(options.separator); !refusal.isEmpty())
            throw engine::Error(refusal);
    const TextEncoder encoder(options.codePage);
    const QByteArray separator = encoder.separator(options.separator);
    const bool csv = options.csv;
    const qsizetype last = options.fieldNames.size() - 1;
    TextExportResult result;

    io::Replacement replacement;
    io::Replacement::Output& file = options.standardOutput
                                        ? replacement.createStandardOutput()
                                        : replacement.create(TrimBlanks(options.fileName));
    engine::ByteBuffer buffer;
    buffer.room(kChunk + kChunk / 4);
    if (options.byteOrderMark && options.codePage == TextCodePage::Utf8)
        buffer.append("\xEF\xBB\xBF", 3);

    // One name or value: in CSV quoted where it must be; otherwise counted where it holds what
    // shifts the columns.
    const BreakFinder breaks(separator, csv);
    auto checkValue = [&](qsizetype start) {
        if (breaks.holdsBreak(buffer.data() + start, buffer.size() - start)) {
            if (csv)
                quoteFrom(start, buffer);
            else
                ++result.valuesWithBreaks;
        }
    };
    auto appendValue = [&](QStringView text) {
        const qsizetype start = buffer.size();
        encoder.append(text, buffer);
        checkValue(start);
    };
    if (csv) {
        for (qsizetype i = 0; i <= last; ++i) {
            appendValue(options.fieldNames[i]);
            if (i != last) buffer.append(separator.constData(), separator.size());
        }
        buffer.append("\r\n", 2);
    }

    // Each line follows the chosen names, whatever the statement's column order. The fields are
    // looked up when the first record is written, so a name the statement lacks fails there
    // (and only when there is a record), and are then kept for the rest of the walk.
    // The values' bytes come straight from the data set (MakeTextForms).
    QList<int> fields;
    const std::unique_ptr<engine::TextForms> texts = data.MakeTextForms(encoder);
    data.First();
    while (!data.Eof()) {
        if (fields.isEmpty())
            for (const QString& name : options.fieldNames)
                fields.append(data.FieldByName(name).Index());
        for (qsizetype i = 0; i <= last; ++i) {
            const qsizetype start = buffer.size();
            texts->append(fields[i], buffer);
            checkValue(start);
            // A CSV line of one empty value would be a blank line, which readers skip: the
            // record is kept as an empty quoted value.
            if (csv && last == 0 && buffer.size() == start) buffer.append("\"\"", 2);
            if (i != last) buffer.append(separator.constData(), separator.size());
        }
        buffer.append("\r\n", 2);
        if (buffer.size() >= kChunk) {
            file.write(buffer.data(), buffer.size());
            buffer.clear();
        }
        ++result.records;
        progress.step();
        data.Next();
    }
    file.write(buffer.data(), buffer.size());
    replacement.commit();
    return result;
}

}  // namespace exporting
