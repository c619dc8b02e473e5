/*
 * Turns rows into separated text lines in the buffer of m_output. open() comes first: it checks
 * the separator, notes which columns hold text and writes the header. write() then adds a line per
 * row, until commit() or abandon() ends the output. Header names and values alike are appended
 * first and quoted afterwards by appendField().
 */
#include "export/CsvSink.h"

#include "core/Error.h"
#include "export/ProgramForms.h"
#include "export/TextSink.h"

namespace exporting {

// Members are built in the order the class declares them, and that order matters here: the encoder
// reads m_options, the separator needs the encoder, and m_breaks needs the encoded separator.
CsvSink::CsvSink(CsvOptions options)
    : m_options(std::move(options)),
      m_encoder(m_options.codePage),
      m_separator(m_encoder.separator(m_options.separator)),
      m_breaks(m_separator, true),
      m_decimalPoint(m_options.decimalComma ? ',' : '.') {}

void CsvSink::open(const SinkOpening& opening) {
    const QString& separator = m_options.separator;
    if (separator.size() != 1 || separator == QLatin1String("\"") ||
        separator == QLatin1String("\r") || separator == QLatin1String("\n"))
        throw engine::Error(
            QStringLiteral("В CSV разделителем не может быть кавычка или перевод строки"));
    if (m_options.codePage != TextCodePage::Utf8)
        if (const QString refusal = separatorRefusal(separator); !refusal.isEmpty())
            throw engine::Error(refusal);
    m_columns = int(opening.columns.size());
    m_text.clear();
    for (const ExportColumn& c : opening.columns)
        m_text.push_back(c.type == engine::ftString || c.type == engine::ftMemo ||
                         c.type == engine::ftFmtMemo);
    m_output.open(m_options.fileName, m_options.standardOutput);
    engine::ByteBuffer& out = m_output.buffer();
    if (m_options.byteOrderMark && m_options.codePage == TextCodePage::Utf8)
        out.append("\xEF\xBB\xBF", 3);
    for (int i = 0; i < m_columns; ++i) {
        if (i) out.append(m_separator.constData(), m_separator.size());
        // An offset rather than a pointer, so it still holds if the buffer moves while the field
        // is appended.
        const qsizetype start = out.size();
        m_encoder.append(opening.columns[size_t(i)].name, out);
        appendField(start);
    }
    out.append(m_options.lineEnd.constData(), m_options.lineEnd.size());
}

// Quotes the field that begins at `start` where it must be; a line of one empty field would
// be a blank line, which readers skip, so that one is quoted too.
void CsvSink::appendField(qsizetype start) {
    engine::ByteBuffer& out = m_output.buffer();
    if (m_breaks.holdsBreak(out.data() + start, out.size() - start) ||
        (m_columns == 1 && out.size() == start))
        quoteFrom(start, out);
}

const engine::OutputEncoding* CsvSink::textEncoding() const {
    // One text column is enough to need the encoder; with none, the result is null.
    for (const bool text : m_text)
        if (text) return &m_encoder;
    return nullptr;
}

void CsvSink::write(const SinkRow& row) {
    engine::ByteBuffer& out = m_output.buffer();
    for (int i = 0; i < m_columns; ++i) {
        if (i) out.append(m_separator.constData(), m_separator.size());
        const qsizetype start = out.size();
        if (m_text[size_t(i)]) {
            row.appendText(i, out);
        } else {
            const engine::Value v = row.value(i);
            // A column not declared as text can still yield a text value, for example one computed
            // by the user's statement.
            if (v.kind() == engine::Value::Kind::Text)
                m_encoder.append(v.asText(), out);
            else
                appendProgramForm(v, m_decimalPoint, out);
        }
        appendField(start);
    }
    out.append(m_options.lineEnd.constData(), m_options.lineEnd.size());
    // Flushing waits until the line is complete, because appendField() still needs the bytes from
    // `start` on in the buffer.
    m_output.flushIfFull();
}

QStringList CsvSink::commit() {
    m_output.commit();
    return {m_options.standardOutput ? QStringLiteral("-") : m_options.fileName};
}

void CsvSink::abandon() noexcept {
    m_output.abandon();
}

}  // namespace exporting
