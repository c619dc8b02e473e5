#include "export/ExportSink.h"

#include <memory>

namespace exporting {

namespace {

// The current record of the data set, through the field of each column.
class DataSetRow : public SinkRow {
public:
    DataSetRow(engine::DataSet& data, const QStringList& names) : m_data(data), m_names(names) {}
    DataSetRow(engine::DataSet& data, const std::vector<int>& fields)
        : m_data(data), m_fields(fields) {}

    // Before a walk: the text forms in the sink's encoding, made once.
    void makeTexts(const engine::OutputEncoding* encoding) {
        if (encoding && !m_texts) m_texts = m_data.MakeTextForms(*encoding);
    }
    // Finds the fields, once, when the first record is read.
    void bind() {
        if (m_fields.empty())
            for (const QString& name : m_names)
                m_fields.push_back(m_data.FieldByName(name).Index());
    }

    engine::Value value(int column) const override {
        return m_data.CurrentValue(m_fields[size_t(column)]);
    }
    QString text(int column) const override { return m_data.CurrentText(m_fields[size_t(column)]); }
    void appendText(int column, engine::ByteBuffer& out) const override {
        m_texts->append(m_fields[size_t(column)], out);
    }

private:
    engine::DataSet& m_data;
    const QStringList m_names;
    std::vector<int> m_fields;
    std::unique_ptr<engine::TextForms> m_texts;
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
