// Blobs in both kinds of .MB block, laid out by hand from the format description, and the
// damage table: every kind of broken file gives engine::Error naming the file, never a crash,
// except a blob whose bytes are not where its field says: that value alone is empty, reported
// for its field, and the other values read.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "ParadoxTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/ReadWarnings.h"
#include "engine/TableFile.h"

using namespace engine;
using namespace paradox_test;
using testing_support::writeFile;

namespace {

const QByteArray hello1251 = QByteArray::fromHex("CFF0E8E2E5F22C20E1EBEEE121");  // "Привет, блоб!"
// The bytes step by 7 and repeat only after 256, so data read from a slightly wrong offset would
// not match.
const QByteArray picture = [] {
    QByteArray p(3000, 0);
    for (int i = 0; i < p.size(); ++i) p[i] = char(i * 7);
    return p;
}();
// Twenty bytes take two 16-byte chunks with 4 bytes used in the second, while the memo's 13 bytes
// fit in one.
const QByteArray ole(20, '\x11');

// Record layout: NOTE memo (leader 10) at 0, PIC graphic (leader 0) at 20, BIN blob (leader 5)
// at 30, FMT formatted memo (leader 1) at 45, OLE (leader 0) at 56; 66 bytes.
constexpr int recordStart = 0x800 + 6;

// The images of the two files, kept in memory so that a damage case can change bytes before
// anything is written.
struct Fixture {
    QByteArray db;
    QByteArray mb;  // null: no .MB beside the table
};

// Builds one record with values and a second one of zeros, which reads as five empty values. In
// the record each field has its leader, then a pointer of 4 bytes, a length of 4 and a
// modification number of 2. For BIN, at 30 with a leader of 5, the length is therefore at 39.
Fixture blobFixture() {
    QByteArray r1(66, 0), r2(66, 0);
    // The memo has 13 bytes and its leader holds 10, so the whole text can only come from the .MB.
    r1.replace(0, 10, hello1251.left(10));
    // The low byte of the pointer is the entry's index and the rest is the block's offset: 0x103F
    // means entry 0x3F of the block at 0x1000.
    le32(r1, 10, 0x1000 | 0x3F);  // sub-allocated block at 4 KB, last entry
    le32(r1, 14, quint32(hello1251.size()));
    le16(r1, 18, 1);
    le32(r1, 20, 0x2000 | 0xFF);  // a block of its own at 8 KB
    // The stored length counts the graphic's own 8 leading bytes, 3008 in all, and the block below
    // must state the same.
    le32(r1, 24, quint32(picture.size() + 8));
    // Three bytes fit in the leader of 5, so the pointer stays zero and the .MB is not needed.
    r1.replace(30, 3, QByteArray::fromHex("010203"));  // in the leader
    le32(r1, 39, 3);
    le32(r1, 56, 0x1000 | 0x3E);
    le32(r1, 60, quint32(ole.size()));
    // Each size is the leader plus 10, and together they make the 66 bytes of a record: 20 + 10 +
    // 15 + 11 + 10.
    const QList<RawField> fields = {{0x0C, 20, "NOTE"},
                                    {0x10, 10, "PIC"},
                                    {0x0D, 15, "BIN"},
                                    {0x0E, 11, "FMT"},
                                    {0x0F, 10, "OLE"}};
    Fixture f;
    f.db = buildTable(12, 4, 0x800, fields, {r1, r2}, 1251, "ancyrr");

    // Three blocks of 4 KB: the file's header, the shared block at 0x1000 and the single one at
    // 0x2000.
    f.mb = QByteArray(3 * 4096, 0);
    le16(f.mb, 1, 1);
    le16(f.mb, 3, 1);
    // Type 3 block: 12-byte header, 64 five-byte entries, data in 16-byte chunks from 0x150.
    f.mb[0x1000] = 3;
    le16(f.mb, 0x1001, 1);
    // Writes an entry and its data together. Entry 0x3F starts at 12 + 63 * 5 = 327 and ends
    // before 0x150, where chunk 0x15 begins, so the table and the data do not overlap.
    auto entry = [&](int slot, int chunk, const QByteArray& data) {
        const int e = 0x1000 + 12 + slot * 5;
        f.mb[e] = char(chunk);
        f.mb[e + 1] = char((data.size() + 15) / 16);
        le16(f.mb, e + 2, 1);
        // Bytes used in the last chunk, where a full one counts as 16 and not 0: 13 for the memo
        // and 4 for the OLE data.
        f.mb[e + 4] = char(data.size() % 16 ? data.size() % 16 : 16);
        f.mb.replace(0x1000 + chunk * 16, data.size(), data);
    };
    entry(0x3F, 0x15, hello1251);
    entry(0x3E, 0x16, ole);
    // Type 2 block: type, chunks, length, modification number, then the data; a graphic's
    // data starts with 8 bytes of its own.
    f.mb[0x2000] = 2;
    le16(f.mb, 0x2001, 1);
    le32(f.mb, 0x2003, quint32(picture.size() + 8));
    le16(f.mb, 0x2007, 1);
    QByteArray prefix(8, 0);
    le32(prefix, 4, quint32(picture.size()));
    f.mb.replace(0x2009, 8, prefix);
    f.mb.replace(0x2011, picture.size(), picture);
    return f;
}

// FMT was left zero in the record and so is empty; the picture comes back without its 8 leading
// bytes.
Row intactFirstRecord() {
    return {Value::text(QStringLiteral("Привет, блоб!")), Value::bytes(picture),
            Value::bytes(QByteArray::fromHex("010203")), Value(), Value::bytes(ole)};
}

// In the order of the record's fields, because the damage test uses the position here as the index
// into the row.
const QStringList fieldNames = {"NOTE", "PIC", "BIN", "FMT", "OLE"};

// The undamaged pair must read in full, so that a failure in the damage cases can be put down to
// the damage.
TEST(ParadoxBlobs, BothBlockKindsAndTheLeaderAreRead) {
    QTemporaryDir dir;
    const Fixture f = blobFixture();
    const QString path = dir.filePath(QStringLiteral("BLOBS.DB"));
    writeFile(path, f.db);
    writeFile(dir.filePath(QStringLiteral("BLOBS.MB")), f.mb);
    auto table = openParadoxTable(path);
    const QList<TFieldType> types = {ftMemo, ftGraphic, ftBlob, ftFmtMemo, ftParadoxOle};
    for (int i = 0; i < types.size(); ++i) EXPECT_EQ(table->fieldDefs()[i].type, types[i]);
    EXPECT_EQ(readAll(*table), (QList<Row>{intactFirstRecord(), Row(5)}));
}

struct Damage {
    const char* name;
    std::function<void(Fixture&)> apply;
    // Looked at only when an Error is caught, to choose which path its message must hold.
    bool inBlobFile;  // the message names the .MB rather than the .DB
    // Not empty: no error; these fields of the first record are empty and reported, with
    // `what` in the line.
    QStringList emptied = {};
    QString what = {};
};

const QString outside = "BLOB-данные за пределами файла «BROKEN.MB»: экспортированы пустыми";
// Used where the block is reached but disagrees with the field. A length of 0x7FFFFFF0 belongs
// here too, since the block itself states 3008. The message above is for a pointer or data beyond
// the end of the file.
const QString notThere =
    "в файле «BROKEN.MB» по указателю поля нет его BLOB-данных (другой блок, другая длина или "
    "номер): экспортированы пустыми";

// Each case changes a fresh fixture, and offsets in the first record count from recordStart. In
// BlobPointsIntoHeader the block offset is 0, which is treated as data in the leader: 13 bytes do
// not fit in 10, hence the message about the length and not one about the .MB.
const QList<Damage> damages = {
    {"TruncatedHeader", [](Fixture& f) { f.db.truncate(40); }, false},
    {"TruncatedBlocks", [](Fixture& f) { f.db.truncate(0x800 + 100); }, false},
    {"WrongFileType", [](Fixture& f) { f.db[4] = 7; }, false},
    {"WrongVersion", [](Fixture& f) { f.db[0x39] = 0x40; }, false},
    {"ZeroRecordSize", [](Fixture& f) { le16(f.db, 0, 0); }, false},
    {"RecordSizeMismatch", [](Fixture& f) { le16(f.db, 0, 67); }, false},
    {"RecordLargerThanBlock", [](Fixture& f) { le16(f.db, 0, 5000); }, false},
    {"NoFields", [](Fixture& f) { le16(f.db, 0x21, 0); }, false},
    {"TooManyFields", [](Fixture& f) { le16(f.db, 0x21, 300); }, false},
    {"FieldCountBeyondHeader", [](Fixture& f) { le16(f.db, 0x21, 255); }, false},
    {"UnknownFieldType", [](Fixture& f) { f.db[0x78] = 0x30; }, false},
    {"FieldSizeBeyondFormat", [](Fixture& f) { f.db[0x79] = 5; }, false},
    {"BlockSizeZero", [](Fixture& f) { f.db[5] = 0; }, false},
    {"BlockSizeTooLarge", [](Fixture& f) { f.db[5] = 33; }, false},
    {"HeaderSizeBeyondFile", [](Fixture& f) { le16(f.db, 2, 0xFFFF); }, false},
    {"HeaderSizeTiny", [](Fixture& f) { le16(f.db, 2, 0x20); }, false},
    {"UnterminatedFieldName",
     [](Fixture& f) { f.db.replace(0x190, 0x670, QByteArray(0x670, 'N')); }, false},
    {"BlockLinksLoop", [](Fixture& f) { le16(f.db, 0x800, 1); }, false},
    {"BlockLinkLeavesFile", [](Fixture& f) { le16(f.db, 0x800, 500); }, false},
    {"FirstBlockLeavesFile", [](Fixture& f) { le16(f.db, 0x0E, 9); }, false},
    {"TooManyRecordsInBlock", [](Fixture& f) { le16(f.db, 0x804, 0x7000); }, false},
    {"InlineBlobLongerThanLeader",
     [](Fixture& f) { le32(f.db, recordStart + 39, 50); },
     false,
     {"BIN"},
     "длина BLOB-данных больше поля: экспортированы пустыми"},
    {"BlobPointerPastFile",
     [](Fixture& f) { le32(f.db, recordStart + 10, 0x100000 | 0x3F); },
     true,
     {"NOTE"},
     outside},
    {"BlobLengthPastFile",
     [](Fixture& f) { le32(f.db, recordStart + 24, 0x7FFFFFF0); },
     true,
     {"PIC"},
     notThere},
    {"BlobBlockOfWrongKind", [](Fixture& f) { f.mb[0x2000] = 4; }, true, {"PIC"}, notThere},
    {"BlobPointsIntoHeader",
     [](Fixture& f) { le32(f.db, recordStart + 10, 0x0000 | 0x3F); },
     false,
     {"NOTE"},
     "длина BLOB-данных больше поля: экспортированы пустыми"},
    {"SubBlockEntryMismatch",
     [](Fixture& f) { f.mb[0x1000 + 12 + 0x3F * 5 + 4] = 3; },
     true,
     {"NOTE"},
     notThere},
    {"SubBlockEntryDeleted",
     [](Fixture& f) { f.mb[0x1000 + 12 + 0x3F * 5] = 0; },
     true,
     {"NOTE"},
     notThere},
    {"SubBlockIndexTooLarge",
     [](Fixture& f) { le32(f.db, recordStart + 10, 0x1000 | 0x50); },
     true,
     {"NOTE"},
     notThere},
    {"SingleBlockIndexNotFF",
     [](Fixture& f) { le32(f.db, recordStart + 20, 0x2000 | 0x01); },
     true,
     {"PIC"},
     notThere},
    {"SingleBlockLengthMismatch",
     [](Fixture& f) { le32(f.mb, 0x2003, 10); },
     true,
     {"PIC"},
     notThere},
    {"BlobFileTruncated", [](Fixture& f) { f.mb.truncate(0x2000 + 100); }, true, {"PIC"}, outside},
    {"BlobFileEmpty", [](Fixture& f) { f.mb.truncate(0); }, true, {"NOTE", "PIC", "OLE"}, outside},
    {"BlobFileMissing",
     [](Fixture& f) { f.mb = QByteArray(); },
     true,
     {"NOTE", "PIC", "OLE"},
     "нет файла BLOB-данных «BROKEN.MB»: экспортированы пустыми"},
};

class ParadoxCorruption : public ::testing::TestWithParam<Damage> {};

TEST_P(ParadoxCorruption, DamageIsRefusedNamingTheFileOrItsValueReported) {
    QTemporaryDir dir;
    const Damage& d = GetParam();
    Fixture f = blobFixture();
    d.apply(f);
    const QString db = dir.filePath(QStringLiteral("BROKEN.DB"));
    const QString mb = dir.filePath(QStringLiteral("BROKEN.MB"));
    writeFile(db, f.db);
    // A null array means no file, while one truncated to nothing is still written as an empty
    // file; the two cases expect different messages.
    if (!f.mb.isNull()) writeFile(mb, f.mb);
    auto warnings = std::make_shared<ReadWarnings>();
    try {
        auto table = openParadoxTable(db);
        // Must come before the rows are read, since the damaged values are found and reported
        // during the reading.
        table->reportTo(warnings, db);
        const QList<Row> rows = readAll(*table);
        // Getting this far without an Error is right only for the cases that list emptied fields.
        ASSERT_FALSE(d.emptied.isEmpty()) << "the damage went unnoticed";
        Row expected = intactFirstRecord();
        QStringList lines;
        // Goes through the fields in table order, so the expected lines stand in that order too,
        // each for one value in record 1.
        for (int i = 0; i < fieldNames.size(); ++i)
            if (d.emptied.contains(fieldNames[i])) {
                expected[i] = Value();
                lines << "таблица «BROKEN.DB», поле «" + fieldNames[i] +
                             "»: значений 1 (запись 1): " + d.what;
            }
        EXPECT_EQ(rows, (QList<Row>{expected, Row(5)}));
        EXPECT_EQ(warnings->lines().join('\n').toStdString(), lines.join('\n').toStdString());
    } catch (const Error& e) {
        // An Error is wrong for a case that should lose only single values.
        EXPECT_TRUE(d.emptied.isEmpty()) << e.what();
        EXPECT_TRUE(e.message().contains(d.inBlobFile ? mb : db)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(ParadoxDamage, ParadoxCorruption, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage>& i) {
                             // GoogleTest builds the test's name from this, so names must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(i.param.name);
                         });

}  // namespace
