/*
 * Fills an Excel workbook from a data set, column names in row 1 and one record in each row below,
 * and saves it on commit. open builds the state that the later calls share, so it comes before
 * them. writeWorkbook lists the data set's fields as columns and leaves the passing of records to
 * feedSinkByField.
 */
#include "export/WorkbookSink.h"

#include "excel/SaveProgress.h"
#include "excel/WorkbookFile.h"
#include "export/TextEncoding.h"

namespace exporting {

struct WorkbookSink::Parts {
    explicit Parts(const QString& fileName) : book(fileName) {}
    excel::WorkbookFile book;
    // The cells' texts are read in UTF-8, straight from the record where the source can.
    TextEncoder utf8{TextCodePage::Utf8};
    engine::ByteBuffer text;
    ProgressSink* progress = nullptr;
    int columns = 0;
    // Starts at 1 because open puts the column names there; write increments first, so the first
    // record lands in row 2.
    qint64 row = 1;  // the last row filled
};

WorkbookSink::WorkbookSink(QString fileName) : m_fileName(std::move(fileName)) {}

// Defaulted here, where Parts is a complete type, so that m can delete it.
WorkbookSink::~WorkbookSink() = default;

void WorkbookSink::open(const SinkOpening& opening) {
    m = std::make_unique<Parts>(m_fileName);
    m->progress = opening.progress;
    m->columns = int(opening.columns.size());
    excel::Sheet& sheet = m->book.sheet();
    for (int j = 0; j < m->columns; ++j) sheet.put(1, j + 1, opening.columns[size_t(j)].name);
}

// The encoder lives in Parts: call this only after open, and drop the pointer once abandon or
// another open replaces them.
const engine::OutputEncoding* WorkbookSink::textEncoding() const {
    return &m->utf8;
}

void WorkbookSink::write(const SinkRow& row) {
    excel::Sheet& sheet = m->book.sheet();
    // The sheet refuses a row past its last.
    const auto r = std::int32_t(++m->row);
    engine::ByteBuffer& text = m->text;
    for (int j = 0; j < m->columns; ++j) {
        // One buffer serves all the cells, so it is emptied before each.
        text.clear();
        row.appendText(j, text);
        sheet.putUtf8(r, j + 1, std::string_view(text.data(), size_t(text.size())));
    }
}

QStringList WorkbookSink::commit() {
    m->book.setAuthor(QString::fromLatin1(kWorkbookAuthor));
    m->progress->idle();
    {
        // Writing a big workbook takes a while: keep the progress window's clip moving.
        excel::SaveProgressHook keepAlive([this] { m->progress->idle(); });
        m->book.save();
    }
    m->progress->idle();
    return {m_fileName};
}

void WorkbookSink::abandon() noexcept {
    m.reset();
}

bool writeWorkbook(engine::DataSet& data, const QString& fileName, ProgressSink& progress) {
    WorkbookSink sink(fileName);
    SinkOpening opening;
    std::vector<int> fields;
    for (const engine::FieldDef& d : data.FieldDefs()) {
        opening.columns.push_back({d.name, d.type, d.size});
        // The size before the push is the field's index: three fields give 0, 1, 2.
        fields.push_back(int(fields.size()));
    }
    opening.recordCount = data.RecordCount();
    opening.progress = &progress;
    // Only a WorkbookStartError becomes false; other exceptions reach the caller.
    try {
        feedSinkByField(data, fields, sink, opening);
    } catch (const excel::WorkbookStartError&) {
        return false;
    }
    return true;
}

}  // namespace exporting
