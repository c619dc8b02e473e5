/*
 * Runs short Python scripts on a saved workbook and turns what they print into the structs the
 * tests compare. The cell script prints one JSON object, which readWorkbook unpacks field by
 * field; the record script prints one line per record, which readBiffRecords splits. The keys and
 * line layout printed by a script must therefore match the C++ that parses them.
 */
#include "WorkbookReader.h"

#include <QJsonDocument>

#include "common/Support.h"

namespace excel_test {

namespace {

// Empty cells inside a row stay as {} and blank rows between filled ones as [], so indexes still
// match sheet positions; only the tails are popped. A row of "a", empty, "b", empty gives three
// cells. The bool test comes before the number test because Python's bool is a kind of int. For
// .xls, formatting_info is what makes the date formats available.
const char* const kReader = R"PY(
import sys, json, datetime
path = sys.argv[1]
out = {}
rows = []
if path.lower().endswith('.xlsx'):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    out['author'] = wb.properties.creator
    out['sheet'] = ws.title
    for row in ws.iter_rows():
        cells = []
        for c in row:
            v = c.value
            if v is None: cells.append({})
            elif isinstance(v, bool): cells.append({'kind': 'bool', 'bool': v})
            elif isinstance(v, datetime.datetime):
                cells.append({'kind': 'date', 'text': v.isoformat(), 'format': c.number_format})
            elif isinstance(v, (int, float)): cells.append({'kind': 'number', 'number': float(v)})
            else: cells.append({'kind': 'text', 'text': v})
        rows.append(cells)
else:
    import xlrd, olefile
    book = xlrd.open_workbook(path, formatting_info=True)
    sh = book.sheet_by_index(0)
    out['sheet'] = sh.name
    for r in range(sh.nrows):
        cells = []
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            t = cell.ctype
            if t == xlrd.XL_CELL_EMPTY or t == xlrd.XL_CELL_BLANK: cells.append({})
            elif t == xlrd.XL_CELL_TEXT: cells.append({'kind': 'text', 'text': cell.value})
            elif t == xlrd.XL_CELL_NUMBER: cells.append({'kind': 'number', 'number': cell.value})
            elif t == xlrd.XL_CELL_DATE:
                dt = xlrd.xldate.xldate_as_datetime(cell.value, book.datemode)
                fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                cells.append({'kind': 'date', 'text': dt.isoformat(), 'format': fmt})
            elif t == xlrd.XL_CELL_BOOLEAN: cells.append({'kind': 'bool', 'bool': bool(cell.value)})
            else: cells.append({'kind': 'other %d' % t})
        rows.append(cells)
    ole = olefile.OleFileIO(path)
    out['streams'] = ['/'.join(e) for e in ole.listdir()]
    author = ole.get_metadata().author
    out['author'] = author.decode('utf-8') if isinstance(author, bytes) else author
for cells in rows:
    while cells and not cells[-1]: cells.pop()
while rows and not rows[-1]: rows.pop()
out['rows'] = rows
print(json.dumps(out))
)PY";

// Each record is a 4-byte header, little-endian id and length, then the data. The length leaves
// out the header: a record at 0 with length 8 puts the next one at 12.
const char* const kRecords = R"PY(
import sys, struct, olefile
data = olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read()
pos = 0
while pos + 4 <= len(data):
    rid, length = struct.unpack_from('<HH', data, pos)
    print(rid, length)
    pos += 4 + length
)PY";

}  // namespace

// When the script fails only error is set and rows stays empty, so check error before indexing
// rows.
ReadWorkbook readWorkbook(const QString& path) {
    ReadWorkbook book;
    const auto result = testing_support::python(QString::fromUtf8(kReader), {path});
    if (result.exitCode != 0) {
        book.error = QString::fromUtf8(result.err);
        return book;
    }
    const QJsonObject root = QJsonDocument::fromJson(result.out).object();
    book.author = root.value("author").toString();
    book.sheetName = root.value("sheet").toString();
    for (const auto& s : root.value("streams").toArray()) book.streams << s.toString();
    for (const auto& r : root.value("rows").toArray()) {
        QList<ReadCell> cells;
        for (const auto& c : r.toArray()) {
            const QJsonObject o = c.toObject();
            // Values follow the field order of ReadCell. A key the script left out reads as "", 0
            // or false, so {} becomes a cell of empty kind.
            cells.append(ReadCell{o.value("kind").toString(), o.value("text").toString(),
                                  o.value("number").toDouble(), o.value("bool").toBool(),
                                  o.value("format").toString()});
        }
        book.rows.append(cells);
    }
    return book;
}

QList<QPair<int, int>> readBiffRecords(const QString& path) {
    QList<QPair<int, int>> records;
    const auto result = testing_support::python(QString::fromUtf8(kRecords), {path});
    for (const QByteArray& line : result.out.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // The piece after the last line break is empty and splits into one part, so it is skipped.
        if (parts.size() == 2) records.append({parts[0].toInt(), parts[1].toInt()});
    }
    return records;
}

}  // namespace excel_test
