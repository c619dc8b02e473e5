#include "export/ExportSink.h"

#include <algorithm>
#include <memory>

#include "query/Query.h"
#include "sql/Connection.h"
#include "sql/StatementRows.h"

namespace exporting {

namespace {

// The current record of the data set, through the field of each column. It counts what the
// sink takes of the record, from the sizes of what it is handed (no value is made only to be
// measured), and refuses a record whose values together take more than a row of a statement's
// result may: the sink holds a record whole as it writes it.
class DataSetRow : public SinkRow {
public:
    DataSetRow(engine::DataSet& data, const QStringList& names) : m_data(data), m_names(names) {}
    DataSetRow(engine::DataSet& data, const std::vector<int>& fields)
        : m_data(data), m_fields(fields) {}

    // Before a walk: the text forms in the sink's encoding, made once.
    void makeTexts(const engine::OutputEncoding* encoding) {
        if (encoding && !m_texts) m_texts = m_data.MakeTextForms(*encoding);
    }
    // Before each record: finds the fields, once, when the first one is read, and starts the
    // count of what the sink takes of it.
    void bind() {
        if (m_fields.empty())
            for (const QString& name : m_names)
                m_fields.push_back(m_data.FieldByName(name).Index());
        if (m_sizes.empty()) m_sizes.resize(m_fields.size());
        std::fill(m_sizes.begin(), m_sizes.end(), 0);
        m_bytes = 0;
    }

    engine::Value value(int column) const override {
        engine::Value v = m_data.CurrentValue(m_fields[size_t(column)]);
        switch (v.kind()) {
            case engine::Value::Kind::Text:
                taken(column, v.asText().size());
                break;
            case engine::Value::Kind::Bytes:
                taken(column, v.asBytes().size());
                break;
            default:
                taken(column, 8);
        }
        return v;
    }
    QString text(int column) const override {
        QString t = m_data.CurrentText(m_fields[size_t(column)]);
        taken(column, t.size());
        return t;
    }
    void appendText(int column, engine::ByteBuffer& out) const override {
        const qsizetype before = out.size();
        m_texts->append(m_fields[size_t(column)], out);
        taken(column, out.size() - before);
    }

    void appendLine(std::string_view separator, engine::ByteBuffer& out,
                    qsizetype* starts) const override {
        const int count = int(m_fields.size());
        if (!m_texts->appendLine(m_fields.data(), count, separator,
                                 engine::sql::maxRowBytes - m_bytes, out, starts))
            beyondLimit();
        // Within the limit: each column's size is kept for a column asked for again.
        qsizetype end = out.size();
        for (int i = count - 1; i >= 0; --i) {
            const qint64 size = end - starts[i];
            m_bytes += size - m_sizes[size_t(i)];
            m_sizes[size_t(i)] = size;
            end = starts[i] - qsizetype(separator.size());
        }
    }

private:
    [[noreturn]] void beyondLimit() const {
        const auto* query = dynamic_cast<const engine::Query*>(&m_data);
        engine::sql::throwRowBeyondLimit(query ? query->ErrorContext() : QString());
    }
    // Column `column` of the record takes `bytes` (its text in characters); a column asked
    // for again counts once.
    void taken(int column, qint64 bytes) const {
        qint64& size = m_sizes[size_t(column)];
        m_bytes += bytes - size;
        size = bytes;
        if (m_bytes > engine::sql::maxRowBytes) beyondLimit();
    }

    engine::DataSet& m_data;
    const QStringList m_names;
    std::vector<int> m_fields;
    std::unique_ptr<engine::TextForms> m_texts;
    mutable std::vector<qint64> m_sizes;  // of the current record, by column
    mutable qint64 m_bytes = 0;           // their sum
};

}  // namespace

namespace {

QStringList feed(engine::DataSet& data, DataSetRow& row, ExportSink& sink,
                 const SinkOpening& opening) {
    try {
        sink.open(opening);
        if (sink.measures()) {
            for (data.First(); !data.Eof(); data.Next()) {
                row.bind();
                sink.measure(row);
            }
        }
        row.makeTexts(sink.textEncoding());
        for (data.First(); !data.Eof(); data.Next()) {
            row.bind();
            sink.write(row);
            opening.progress->step();
        }
        return sink.commit();
    } catch (...) {
        sink.abandon();
        throw;
    }
}

}  // namespace

QStringList feedSink(engine::DataSet& data, const QStringList& fieldNames, ExportSink& sink,
                     const SinkOpening& opening) {
    DataSetRow row(data, fieldNames);
    return feed(data, row, sink, opening);
}

QStringList feedSinkByField(engine::DataSet& data, const std::vector<int>& fields, ExportSink& sink,
                            const SinkOpening& opening) {
    DataSetRow row(data, fields);
    return feed(data, row, sink, opening);
}

}  // namespace exporting
