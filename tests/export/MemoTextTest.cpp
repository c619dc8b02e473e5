// Memos to a text file, from a table's bytes straight into the file's: tables written by the
// Python dbf module in Windows-1251 and CP866, with empty, short and very long memos, characters
// the other code page lacks and bytes no character stands for, exported to Windows-1251, DOS
// and UTF-8 by the composed walk and by the user's own statement in SQLite, both streamed and
// stored. Every way gives the same bytes, and those of Windows-1251 and UTF-8 are Python's own
// decoding and encoding of the memo.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "common/DirectExport.h"
#include "common/Support.h"
#include "core/Simd.h"
#include "export/Export.h"
#include "query/Query.h"

namespace {

using exporting::TextCodePage;
using testing_support::python;
using testing_support::readFile;

// Writes the table and prints, for each output code page given, the file Python expects (hex).
// The memo marked QQQQ has the bytes 0x98 (no character in Windows-1251: it reads as the C1
// control of its value and is written back as that byte), NUL and 0xFF put in its place.
const char* const kMakeTable = R"(
import dbf, sys
path, cp = sys.argv[1], sys.argv[2]
own = {'cp1251': '€ ‰ «Ёлка» — №5 Ђђ', 'cp866': '░▒│ Ёлка №5 ┼ ў'}[cp]
long_note = ('Съешь же ещё этих мягких французских булок, да выпей чаю. ' + own + ' 0123\t') * 5000
notes = ['', 'коротко', own, long_note, 'до QQQQ после', 'x' * 17, 'яяяяяяяяя' * 3]
t = dbf.Table(path, 'NAME C(10); NOTE M', dbf_type='db3', codepage=cp)
t.open(dbf.READ_WRITE)
for i, n in enumerate(notes):
    t.append(('з%d' % i, n))
t.close()
memo = path[:-4] + '.DBT'
data = open(memo, 'rb').read()
open(memo, 'wb').write(data.replace(b'QQQQ', b'\x98\x00\xff!'))

def read(b):
    return ''.join(chr(x) if x >= 0x80 and bytes([x]).decode(cp, 'replace') == '\ufffd'
                   else bytes([x]).decode(cp) for x in b)

lines = []
for i, n in enumerate(notes):
    raw = n.encode(cp).replace(b'QQQQ', b'\x98\x00\xff!')
    lines.append(('з%d' % i, read(raw)))
# A character the output lacks is '?'; the C1 control a byte without a character read as is
# that byte again.
import codecs
codecs.register_error('c1', lambda e: (''.join(c if 0x80 <= ord(c) < 0xA0 else '?'
                                                for c in e.object[e.start:e.end]).encode('latin-1'),
                                       e.end))
for out in sys.argv[3:]:
    text = ''.join('%s\t%s\r\n' % (name, note) for name, note in lines)
    print(text.encode(out, 'c1').hex())
)";

exporting::ExportRequest requestFor(const QString& table, const QString& file, TextCodePage page,
                                    bool statement) {
    exporting::ExportRequest request;
    request.sourcePath = table;
    request.fields = export_test::fieldsOf({"1 - NAME", "2 - NOTE"});
    request.destination = exporting::DestinationKind::TextFile;
    request.codePage = page;
    request.fileName = file;
    if (statement) request.statement = QStringList{"SELECT NAME, NOTE FROM \"M.DBF\""};
    return request;
}

// The user's statement with its result stored before the file is written.
void exportStored(const exporting::ExportRequest& request) {
    engine::Table table;
    engine::Query query;
    query.SetDatabaseName(QFileInfo(request.sourcePath).absolutePath());
    query.SetSQL(*request.statement);
    query.SetStreamed(false);
    query.Open();
    exporting::ExportTools tools{table, query};
    exporting::NullProgress progress;
    exporting::runExport(request, tools,
                         [&](qint64) -> exporting::ProgressSink& { return progress; });
}

}  // namespace

TEST(MemoText, EveryWayGivesTheSameBytesAsPythonReadsThem) {
    const struct {
        const char* python;
        int dbfCodePage;
    } sources[] = {{"cp1251", 1251}, {"cp866", 866}};
    const struct {
        TextCodePage page;
        const char* python;  // nullptr: DOS, compared between the ways only
    } outputs[] = {{TextCodePage::Windows, "cp1251"},
                   {TextCodePage::Utf8, "utf-8"},
                   {TextCodePage::Dos, nullptr}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.python);
        QTemporaryDir dir;
        const QString table = dir.filePath("M.DBF");
        const auto made = python(kMakeTable, {table, source.python, "cp1251", "utf-8"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const QList<QByteArray> expected = made.out.trimmed().split('\n');
        ASSERT_EQ(expected.size(), 2);
        // With AVX2 and SSSE3 where the processor has them, and with SSE2 and plain loops.
        using core::simd::Level;
        for (const Level level : {Level::Avx2, Level::Ssse3, Level::Sse2})
            for (const auto& output : outputs) {
                SCOPED_TRACE(int(output.page) + 10 * int(level));
                core::simd::limitLevel(level);
                const QString walked = dir.filePath("walked.txt"),
                              streamed = dir.filePath("streamed.txt"),
                              stored = dir.filePath("stored.txt");
                EXPECT_TRUE(
                    export_test::exportDirectly(requestFor(table, walked, output.page, false))
                        .walkedTable);
                EXPECT_FALSE(
                    export_test::exportDirectly(requestFor(table, streamed, output.page, true))
                        .walkedTable);
                exportStored(requestFor(table, stored, output.page, true));
                const QByteArray bytes = readFile(walked);
                ASSERT_GT(bytes.size(), 5000 * 60);
                EXPECT_EQ(readFile(streamed), bytes);
                EXPECT_EQ(readFile(stored), bytes);
                if (output.python) {
                    EXPECT_EQ(bytes.toHex(),
                              expected[output.page == TextCodePage::Windows ? 0 : 1].trimmed());
                }
            }
        core::simd::limitLevel(Level::Avx2);
    }
}
