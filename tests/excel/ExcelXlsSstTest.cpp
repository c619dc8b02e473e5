// The shared string table of the .xls writer at the edges of its 8224-byte records: a
// string's header and first character never split, the character size repeated in each
// CONTINUE, one- and two-byte strings; and EXTSST pointing at the strings it indexes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "WorkbookReader.h"
#include "common/Support.h"
#include "excel/WorkbookFile.h"

namespace {

void saveColumn(const QString& file, const QStringList& texts) {
    excel::WorkbookFile book(file);
    for (int i = 0; i < texts.size(); ++i) book.sheet().put(i + 1, 1, texts[i]);
    book.save();
}

// Checks every EXTSST bucket against the records of the stream: its stream position is where
// the bucket's first string starts (length and flags as xlrd read the string), and its
// offset is that position less the start of the record holding it. The table holds the
// texts in the order of first use, as the sheet's first column gives them.
const char* const kExtSstCheck = R"PY(
import sys, struct, olefile, xlrd
path = sys.argv[1]
data = olefile.OleFileIO(path).openstream('Workbook').read()
sheet = xlrd.open_workbook(path).sheet_by_index(0)
strings = list(dict.fromkeys(sheet.cell_value(r, 0) for r in range(sheet.nrows)))
records, pos = [], 0
while pos + 4 <= len(data):
    rid, length = struct.unpack_from('<HH', data, pos)
    records.append((rid, pos, length))
    pos += 4 + length
ext = [r for r in records if r[0] == 0x00FF][0]
body = data[ext[1] + 4: ext[1] + 4 + ext[2]]
per_bucket = struct.unpack_from('<H', body, 0)[0]
entries = [struct.unpack_from('<IHH', body, 2 + 8 * i) for i in range((len(body) - 2) // 8)]
expected = (len(strings) + per_bucket - 1) // per_bucket
assert len(entries) == expected, (len(entries), expected)
for k, (ib, offset, _) in enumerate(entries):
    holder = [r for r in records if r[0] in (0x00FC, 0x003C) and r[1] <= ib < r[1] + 4 + r[2]][0]
    assert ib - holder[1] == offset, (k, ib, holder[1], offset)
    length, flags = struct.unpack_from('<HB', data, ib)
    assert length == len(strings[k * per_bucket]), (k, length)
print('ok', len(entries))
)PY";

}  // namespace

TEST(ExcelXlsSst, StringsAtTheRecordBoundary) {
    // The table's data opens with 8 bytes of counts, then the first string: 3 bytes of header
    // and its characters. room = the bytes left in the SST record after the first string.
    const QString ascii = QStringLiteral("abc");
    const QString wide = QStringLiteral("жжж");
    struct Case {
        const char* what;
        QString first;
        QString second;
    };
    const auto one = [](int room) { return QString(8224 - 8 - 3 - room, u'x'); };
    const Case cases[] = {
        {"room for the header only: one-byte string moves on", one(3), ascii},
        {"room for header and first character: one-byte string splits", one(4), ascii},
        {"room for header and half a character: two-byte string moves on", one(4), wide},
        {"room for header and first character: two-byte string splits", one(5), wide},
        {"an odd byte left after the first two-byte character", one(6), wide},
        {"nothing left", one(0), ascii},
        {"two-byte first string, one byte left", QString(4106, u'ю'), QStringLiteral("a")},
        {"first string spans three records", QString(20000, u'y'), wide},
        {"mixed string spans records", QString(5000, u'ы') + QString(9000, u'z'), ascii},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = dir.filePath("sst.xls");
        const QStringList texts{c.first, c.second, QStringLiteral("after")};
        saveColumn(file, texts);
        const auto book = excel_test::readWorkbook(file);
        ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
        ASSERT_EQ(book.rows.size(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(book.rows[i][0].text, texts[i]) << i;
        for (const auto& [id, length] : excel_test::readBiffRecords(file)) EXPECT_LE(length, 8224);
    }
}

TEST(ExcelXlsSst, ExtSstIndexesTheStrings) {
    for (int count : {1, 9, 1500, 40000}) {
        SCOPED_TRACE(count);
        QTemporaryDir dir;
        const QString file = dir.filePath("ext.xls");
        QStringList texts;
        for (int i = 0; i < count; ++i)
            texts << (i % 3 ? QStringLiteral("строка %1")
                            : QStringLiteral("string %1 ").repeated(i % 7 + 1))
                         .arg(i);
        saveColumn(file, texts);
        const auto result = testing_support::python(QString::fromUtf8(kExtSstCheck), {file});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(result.out.startsWith("ok")) << result.out.toStdString();
    }
}

// Each distinct text is in the table once, however often and wherever it is used: texts that
// differ in one byte, by a prefix or only in length, repeated over rows and columns.
TEST(ExcelXlsSst, EachTextOnceInTheTable) {
    QStringList distinct;
    for (int i = 0; i < 300; ++i)
        distinct << QStringLiteral("к%1").arg(i) << QStringLiteral("к%1 ").arg(i)
                 << QString(i % 40 + 1, u'a');
    distinct.removeDuplicates();
    QTemporaryDir dir;
    const QString file = dir.filePath("once.xls");
    QList<QStringList> rows;
    {
        excel::WorkbookFile book(file);
        for (int r = 0; r < 2000; ++r) {
            QStringList row;
            for (int c = 0; c < 3; ++c) row << distinct[(r * 7 + c * 131) % distinct.size()];
            for (int c = 0; c < 3; ++c) book.sheet().put(r + 1, c + 1, row[c]);
            rows << row;
        }
        book.save();
    }
    const auto book = excel_test::readWorkbook(file);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    ASSERT_EQ(book.rows.size(), rows.size());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(book.rows[r][c].text, rows[r][c]) << r << ' ' << c;
    const auto counts = testing_support::python(QStringLiteral(R"PY(
import sys, struct, olefile
data = olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read()
pos = 0
while pos + 4 <= len(data):
    rid, length = struct.unpack_from('<HH', data, pos)
    if rid == 0x00FC:
        print(*struct.unpack_from('<II', data, pos + 4))
        break
    pos += 4 + length
)PY"),
                                                {file});
    ASSERT_EQ(counts.exitCode, 0) << counts.err.toStdString();
    EXPECT_EQ(counts.out.trimmed(),
              QStringLiteral("%1 %2").arg(3 * rows.size()).arg(distinct.size()));
}
