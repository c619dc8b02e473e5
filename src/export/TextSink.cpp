/*
 * Builds delimited text lines in a memory buffer and hands them to a replacement file, or to
 * standard output, in chunks of about a megabyte. Opening creates the shared state in Parts, which
 * encoding, writing and committing all dereference, so it has to come first. Committing writes out
 * what is left in the buffer before it completes the replacement. The counts live outside Parts
 * and can still be read once that state is gone.
 */
#include "export/TextSink.h"

#include <cstring>
#include <vector>

#include "core/Error.h"
#include "engine/Codepage.h"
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

// Members are initialized in declaration order: the separator's bytes come from the encoder and
// the break finder takes those bytes, so these three must keep their order.
struct TextSink::Parts {
    explicit Parts(const TextExportOptions& options)
        : encoder(options.codePage),
          separator(encoder.separator(options.separator)),
          breaks(separator, false) {}

    const TextEncoder encoder;
    const QByteArray separator;
    const BreakFinder breaks;
    io::Replacement replacement;
    io::Replacement::Output* file = nullptr;
    engine::ByteBuffer buffer;
    // It is -1 when there are no columns, and write then skips the check for breaks.
    qsizetype last = -1;            // the index of the last column
    std::vector<qsizetype> starts;  // where each value of the line being written begins
};

TextSink::TextSink(TextExportOptions options) : m_options(std::move(options)) {}

TextSink::~TextSink() = default;

void TextSink::open(const SinkOpening& opening) {
    if (m_options.codePage != TextCodePage::Utf8)
        if (const QString refusal = separatorRefusal(m_options.separator); !refusal.isEmpty())
            throw engine::Error(refusal);
    m = std::make_unique<Parts>(m_options);
    m->last = qsizetype(opening.columns.size()) - 1;
    m->starts.resize(opening.columns.size());
    m->file = m_options.standardOutput ? &m->replacement.createStandardOutput()
                                       : &m->replacement.create(TrimBlanks(m_options.fileName));
    // The buffer is emptied only after a whole line, so the extra quarter takes in the line that
    // crosses kChunk.
    m->buffer.room(kChunk + kChunk / 4);
    if (m_options.byteOrderMark && m_options.codePage == TextCodePage::Utf8)
        m->buffer.append("\xEF\xBB\xBF", 3);
}

// The pointer leads into Parts, so it is valid only from open until abandon, another open or
// destruction.
const engine::OutputEncoding* TextSink::textEncoding() const {
    return &m->encoder;
}

void TextSink::write(const SinkRow& row) {
    // A value is counted where it holds what shifts the columns. A line whose bytes hold no
    // more of those that may begin a break than its own separators has no such value; only
    // another line is looked at value by value.
    engine::ByteBuffer& buffer = m->buffer;
    const qsizetype line = buffer.size();
    row.appendLine(std::string_view(m->separator.constData(), size_t(m->separator.size())), buffer,
                   m->starts.data());
    // With three columns and ";", last is 2: "a;b;c" holds two such bytes and passes, while a
    // value "b;c" makes three. The count sees only a separator's first byte, so one that is not a
    // single byte always takes the slow path.
    if (m->last >= 0 &&
        (m->separator.size() != 1 ||
         m->breaks.breakBytes(buffer.data() + line, buffer.size() - line) != m->last)) {
        for (qsizetype i = 0; i <= m->last; ++i) {
            const qsizetype start = m->starts[size_t(i)];
            // The last value ends where the buffer does, so CR LF may be appended only after this
            // loop.
            const qsizetype end =
                i == m->last ? buffer.size() : m->starts[size_t(i + 1)] - m->separator.size();
            if (m->breaks.holdsBreak(buffer.data() + start, end - start))
                ++m_result.valuesWithBreaks;
        }
    }
    buffer.append("\r\n", 2);
    if (buffer.size() >= kChunk) {
        m->file->write(buffer.data(), buffer.size());
        buffer.clear();
    }
    ++m_result.records;
}

QStringList TextSink::commit() {
    m->file->write(m->buffer.data(), m->buffer.size());
    m->buffer.clear();
    m->replacement.commit();
    return {m_options.standardOutput ? QStringLiteral("-") : TrimBlanks(m_options.fileName)};
}

void TextSink::abandon() noexcept {
    m.reset();
}

TextExportResult writeTextFile(engine::DataSet& data, const TextExportOptions& options,
                               ProgressSink& progress) {
    TextSink sink(options);
    SinkOpening opening;
    for (const QString& name : options.fieldNames) opening.columns.push_back({name});
    opening.recordCount = data.RecordCount();
    opening.progress = &progress;
    feedSink(data, options.fieldNames, sink, opening);
    return sink.result();
}

}  // namespace exporting
