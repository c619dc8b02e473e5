// dBase headers that disagree with their file: the layout is decided from the field descriptors
// and the file's size, and said in a note, or the table is refused naming the disagreement —
// never read shifted. Descriptors and fields that other readers take (an unnamed field, a date
// field 10 wide, a character field of no bytes) are read as they read them.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "DBaseTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using testing_support::writeFile;

namespace {

using dbase_test::setLe16;
using dbase_test::setLe32;

// ID N(3), NAME C(5): a 97-byte header, 9-byte records, three of them and the end mark.
QByteArray threeRecords() {
    // The file is 125 bytes: 97 of header, 27 of records, one end mark. The damages below rely on
    // its offsets: the record count at byte 4, header length at 8, record length at 10, the
    // descriptors at 32 and 64, the terminator at 96 and the first record at 97.
    return dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 3}, {"NAME", 'C', 5}},
                                {"  1alpha", "  2beta ", "  3gamma"});
}

// What an undamaged read gives: the number's leading blanks and the blank after "beta" are gone.
// Repaired cases must give the same rows, so a read shifted by one byte shows up here.
const QStringList kRows = {"1|alpha", "2|beta", "3|gamma"};

// One header and what must come of it. The loop in the test builds the table through `make`, then
// takes `rows` as the switch between a table read and a table refused.
struct Case {
    const char* name;
    std::function<QByteArray()> make;
    QStringList rows;     // empty: refused
    // A note has to begin with this text, a refusal only to contain it. Empty with rows given
    // means that the table must have no note at all.
    QString said;         // a note (read) or the refusal's reason
    QStringList names{};  // the fields' names, when they matter
};

// Works on a fresh copy for each call, so one case's damage never reaches the next.
QByteArray damaged(const std::function<void(QByteArray&)>& damage) {
    QByteArray b = threeRecords();
    damage(b);
    return b;
}

}  // namespace

// Where the file's size bears out one layout, the records are read and a note says so; where it
// bears out none, or more than one, opening must throw.
TEST(DBaseHeader, DisagreementsAreDecidedByTheFileOrRefused) {
    const QList<Case> cases = {
        {"header counts fewer records than the file holds",
         [] { return damaged([](QByteArray& b) { setLe32(b, 4, 1); }); }, kRows,
         "в заголовке 1 записей, в файле 3: прочитаны все 3"},
        {"a count of none, the records and bytes after them that are no record",
         [] {
             // The end mark goes and nine zero bytes, exactly one record's length, take its place.
             // By size alone 36 bytes would make four records, but a zero is no deletion flag, so
             // three are expected.
             return damaged([](QByteArray& b) {
                 setLe32(b, 4, 0);
                 b.chop(1);
                 b.append(QByteArray(9, '\0'));  // zeros after the records
             });
         },
         kRows, "в заголовке 0 записей, в файле 3: прочитаны все 3"},
        {"header length inside the descriptors",
         [] { return damaged([](QByteArray& b) { setLe16(b, 8, 65); }); }, kRows,
         "длина заголовка 65 указывает внутрь описаний полей: записи прочитаны с байта 97"},
        {"header length shorter than one descriptor",
         [] { return damaged([](QByteArray& b) { setLe16(b, 8, 20); }); }, kRows,
         "длина заголовка 20 указывает внутрь описаний полей: записи прочитаны с байта 97"},
        {"record length longer than the fields",
         [] { return damaged([](QByteArray& b) { setLe16(b, 10, 12); }); }, kRows,
         "в заголовке длина записи 12, поля занимают 9 байт"},
        {"record length shorter than the fields",
         [] { return damaged([](QByteArray& b) { setLe16(b, 10, 5); }); }, kRows,
         "в заголовке длина записи 5, поля занимают 9 байт"},
        {"header length one past the terminator's record start",
         [] { return damaged([](QByteArray& b) { setLe16(b, 8, 98); }); }, kRows,
         "длина заголовка 98 не сходится с концом описаний полей: записи прочитаны с байта 97"},
        {"Visual FoxPro backlink one byte short",
         [] {
             // rawTable writes no backlink, so the 263 bytes that Visual FoxPro keeps after the
             // terminator are put in by hand. The records then start at 97 + 263 = 360, while the
             // header says 359.
             QByteArray b = dbase_test::rawTable(0x30, 0x03, {{"ID", 'N', 3}, {"NAME", 'C', 5}},
                                                 {"  1alpha", "  2beta ", "  3gamma"});
             b.insert(97, QByteArray(263, '\0'));
             setLe16(b, 8, 97 + 262);
             return b;
         },
         kRows,
         "длина заголовка 359 не сходится с концом описаний полей: записи прочитаны с байта 360"},
        {"a line feed for the terminator",
         [] { return damaged([](QByteArray& b) { b[96] = '\n'; }); }, kRows, ""},
        {"no terminator after the descriptors",
         [] { return damaged([](QByteArray& b) { b[96] = ' '; }); }, kRows,
         "нет признака конца описаний полей"},
        {"an unnamed field inside the record",
         [] { return damaged([](QByteArray& b) { b.replace(64, 4, QByteArray(4, '\0')); }); },
         kRows,
         "",
         {"ID", "FIELD2"}},
        {"a date field 10 wide",
         [] {
             // The date's eight digits are followed by two blanks that belong to the field. The
             // second record's date is all blanks and must come out empty, not fail.
             return dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 3}, {"DAY", 'D', 10}},
                                         {"  120240131  ", "  2          "});
         },
         {"1|31.01.2024", "2|"},
         ""},
        {"a character field of no bytes",
         [] {
             // NONE adds nothing to the record length, which stays 1 + 3 + 0 + 5 = 9, so NAME
             // starts where NONE does. The field is still listed, with an empty value.
             return dbase_test::rawTable(0x03, 0xC9,
                                         {{"ID", 'N', 3}, {"NONE", 'C', 0}, {"NAME", 'C', 5}},
                                         {"  1alpha", "  2beta "});
         },
         {"1||alpha", "2||beta"},
         "",
         {"ID", "NONE", "NAME"}},
        // What the file cannot decide is refused.
        {"record length longer than the fields, file cut",
         [] {
             // Takes the end mark and the last record's last byte. The 26 bytes left are neither
             // three records of 9 nor three of 12, so the size bears out neither length.
             return damaged([](QByteArray& b) {
                 setLe16(b, 10, 12);
                 b.chop(2);
             });
         },
         {},
         "поля занимают 9 байт записи, а в заголовке длина записи 12"},
        {"header length inside the descriptors, file cut",
         [] {
             // Takes the end mark and three bytes of the last record: 24 bytes remain from byte
             // 97, too few for the three records of 9 that the header counts.
             return damaged([](QByteArray& b) {
                 setLe16(b, 8, 65);
                 b.chop(4);
             });
         },
         {},
         "длина заголовка 65 указывает внутрь описаний полей, которые кончаются на байте 97"},
        {"one record: a field one byte longer fits the file as well as the header",
         [] {
             // The ten bytes after the header can be a 9-byte record and its end mark, or one
             // 10-byte record without a mark. Both fit, so neither may be chosen.
             QByteArray b =
                 dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 3}, {"NAME", 'C', 5}}, {"  1alpha"});
             // The length byte of the second descriptor: NAME grows from 5 to 6, and the fields
             // take 1 + 3 + 6 = 10 bytes.
             b[32 + 32 + 16] = 6;
             return b;
         },
         {},
         "поля занимают 10 байт записи, а в заголовке длина записи 9"},
        {"an unnamed descriptor of no type or length",
         [] { return damaged([](QByteArray& b) { b.replace(64, 32, QByteArray(32, '\0')); }); },
         {},
         "поля занимают 4 байт записи, а в заголовке длина записи 9"},
        {"no fields at all",
         [] { return dbase_test::rawTable(0x03, 0xC9, {}, {}); },
         {},
         "в таблице нет полей"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses this one name, and a refusal must quote it.
        const QString path = dir.filePath("t.dbf");
        QFile::remove(path);
        writeFile(path, c.make());
        if (c.rows.isEmpty()) {
            try {
                openDBaseTable(path);
                // Reached only when opening did not throw.
                ADD_FAILURE() << "opened";
            } catch (const Error& e) {
                EXPECT_TRUE(e.message().contains("t.dbf") && e.message().contains(c.said))
                    << e.message().toStdString();
            }
            continue;
        }
        auto table = openDBaseTable(path);
        EXPECT_EQ(dbase_test::textRows(*table), c.rows);
        // No case marks a record deleted, so the count must equal the rows read, whatever number
        // the damaged header holds.
        EXPECT_EQ(table->recordCount(), c.rows.size());
        if (c.said.isEmpty()) {
            EXPECT_TRUE(table->notes().isEmpty()) << table->notes().join(" | ").toStdString();
        } else {
            // Fatal on purpose: the next line indexes the first note, which an empty list does not
            // have. A failure here also ends the cases that follow.
            ASSERT_EQ(table->notes().size(), 1);
            EXPECT_TRUE(table->notes()[0].startsWith(c.said)) << table->notes()[0].toStdString();
        }
        if (!c.names.isEmpty()) {
            QStringList names;
            for (const FieldDef& d : table->fieldDefs()) names << d.name;
            EXPECT_EQ(names, c.names);
        }
    }
}

// The notes of the header reach the warnings of whoever reads the table, once.
TEST(DBaseHeader, NotesAreReportedToTheReadersWarnings) {
    // The header says 2 records and the file holds 3, which gives one note. Reporting twice to the
    // same warnings must leave one line, and it names the file without its directory.
    QTemporaryDir dir;
    const QString path = dir.filePath("T.DBF");
    writeFile(path, damaged([](QByteArray& b) { setLe32(b, 4, 2); }));
    auto table = openDBaseTable(path);
    auto warnings = std::make_shared<ReadWarnings>();
    table->reportTo(warnings, path);
    table->reportTo(warnings, path);
    EXPECT_EQ(warnings->lines(),
              QStringList{"таблица «T.DBF»: в заголовке 2 записей, в файле 3: прочитаны все 3"});
}
