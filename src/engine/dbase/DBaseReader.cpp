// The dBase reader: header and field descriptors checked at open, then forward cursors that
// read many records per file read and decode a field only when its value is asked for.
//
// Properties: fields (visible ones; VFP's hidden _NullFlags is not counted), record size (the
// header's record length, deletion flag included), indexes (tags of the production .MDX or
// structural .CDX when the header flags one and the file is there, else 0), validity checks and
// references 0 (the format has neither), code page of the language driver byte (0 when none),
// table level from the version byte (see tableLevel). Tables that declare no code page are
// decoded as Windows-1251. RecordCount is the header's count, but never more records than the
// file holds; a partial last record is not read.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/Codepage.h"
#include "engine/Error.h"
#include "engine/TableFile.h"
#include "engine/dbase/DBaseFormat.h"
#include "engine/dbase/DBaseMemo.h"

namespace engine {

namespace {

using namespace engine::dbase;

// How the bytes of a column become a Value. addField() picks the entry once from the type letter,
// version and flags, so value() needs no descriptor.
enum class Decode {
    Char,
    VarChar,
    VarBinary,
    NumberInteger,
    NumberFloat,
    Date,
    Logical,
    MemoText,
    MemoBinary,
    LongLE,
    LongSortable,  // dBase 7: big-endian, sign bit flipped
    CurrencyLE,
    DateTimeJulian,
    TimestampDBase7,  // big-endian double: milliseconds, 1 January 1 being day 1
    DoubleLE,
    DoubleSortable,
    Raw,
};

// Place and decoding of one visible field. Offsets count from the deletion flag at byte 0, so the
// first field of a record starts at 1. The entries run parallel to the field definitions: one
// index serves both.
struct Column {
    int offset = 0;
    int length = 0;
    Decode decode = Decode::Raw;
    // Number of the _NullFlags bit that marks the value as null, -1 when the field has none.
    int nullBit = -1;
    // Number of the _NullFlags bit saying that the field's last byte holds its real length, -1
    // when the field has none.
    int varBit = -1;
};

quint16 le16(const unsigned char* p) {
    return quint16(p[0] | p[1] << 8);
}
quint32 le32(const unsigned char* p) {
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint64 be64(const unsigned char* p) {
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

constexpr int kMaxFields = 255;
constexpr int kMaxFieldsDBase7 = 1024;
constexpr qint64 kChunkBytes = 256 * 1024;
constexpr qint64 kMsPerDay = 86400000;
// Julian day of 31 December 1 BC (proleptic Gregorian): dBase 7 counts days from there.
constexpr qint64 kJulianDayBeforeYear1 = 1721425;

QString nativeName(const QString& path) {
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void failTable(const QString& path, const QString& what) {
    throw Error(QStringLiteral("Таблица dBase «%1»: %2").arg(nativeName(path), what));
}

// Returns an invalid QDateTime for a day or time out of range, which the callers turn into a null
// value. The bound on ms also keeps the cast to int below from overflowing.
QDateTime julianDateTime(qint64 day, qint64 ms) {
    if (day <= 0 || ms < 0 || ms >= kMsPerDay) return {};
    const QDate date = QDate::fromJulianDay(day);
    if (!date.isValid()) return {};
    // UTC: a wall-clock time that the local zone skips (a daylight-saving gap) must not move.
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

// Undoes an encoding whose bytes sort in numeric order. 1.0 is stored as BF F0 00.. and gets its
// top bit cleared, giving 3FF0..; -1.0 is stored as 40 0F FF.. and is inverted back to BFF0...
double sortableDouble(const unsigned char* p) {
    quint64 bits = be64(p);
    // Positive numbers have their sign bit set, negative ones are stored inverted.
    bits = (bits & 0x8000000000000000ull) ? (bits & 0x7FFFFFFFFFFFFFFFull) : ~bits;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Counts the tags of a FoxPro compound index: the keys of the leaves of its tag directory.
int countCdxTags(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const qint64 size = file.size();
    const QByteArray header = file.read(512);
    if (header.size() < 512) return 0;
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    const int keyLength = le16(h + 12);
    if (keyLength <= 0 || keyLength > 240) return 0;
    // The walk starts at the root page named in the first four header bytes and keeps the pages
    // still to visit on a stack.
    std::vector<quint32> pending{le32(h)};
    int tags = 0;
    int visited = 0;
    // The cap on visited pages ends the walk even when damaged pages point back at each other; the
    // tags found so far are then returned.
    while (!pending.empty() && visited < 256) {
        const quint32 node = pending.back();
        pending.pop_back();
        ++visited;
        if (node < 512 || qint64(node) + 512 > size || !file.seek(node)) return 0;
        const QByteArray page = file.read(512);
        if (page.size() < 512) return 0;
        const auto* n = reinterpret_cast<const unsigned char*>(page.constData());
        const int keys = le16(n + 2);
        if (le16(n) & 2) {
            tags += keys;
            continue;
        }
        const int entry = keyLength + 8;
        // Entries start at byte 12 of a 512-byte page, so 500 bytes are left for them. This keeps
        // the child pointers read below inside the page.
        if (keys * entry > 500) return 0;
        for (int k = 0; k < keys; ++k) {
            // The child page offset is the last four bytes of an entry, high byte first. With
            // 10-byte keys an entry takes 18 bytes and the first pointer sits at byte 26.
            const unsigned char* e = n + 12 + k * entry + keyLength + 4;
            pending.push_back(quint32(e[0]) << 24 | quint32(e[1]) << 16 | quint32(e[2]) << 8 |
                              e[3]);
        }
    }
    return tags;
}

int countMdxTags(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray header = file.read(32);
    if (header.size() < 32) return 0;
    const int tags = le16(reinterpret_cast<const unsigned char*>(header.constData()) + 28);
    return tags <= 47 ? tags : 0;  // a production index holds at most 47 tags
}

class DBaseTable;

// Walks the records forward, skipping deleted ones, and decodes fields of the current one on
// request. It keeps a reference to the table, which must outlive it, and has its own file handle,
// so several cursors do not disturb each other's position.
class DBaseCursor : public TableCursor {
public:
    explicit DBaseCursor(const DBaseTable& table);
    bool next() override;
    void rewind() override;
    Value value(int index) override;

private:
    bool fillChunk();
    Value memoValue(const Column& column, const unsigned char* field, bool binary);

    const DBaseTable& m_table;
    QFile m_file;
    QByteArray m_chunk;
    qint64 m_nextRecord = 0;  // index of the first record not yet in m_chunk
    qint64 m_chunkRecords = 0;
    // It is -1 before the first chunk and equals m_chunkRecords after the end; next() treats both
    // as a need for more data.
    qint64 m_inChunk = -1;  // index of the current record in m_chunk
    // Points into m_chunk, so refilling the chunk makes an old pointer useless. Null means that
    // there is no current record.
    const unsigned char* m_record = nullptr;
    // Opened at the first memo value that needs it, then kept, also across rewind().
    std::unique_ptr<MemoFile> m_memo;
};

// Holds what the header says about the table; record data is read by the cursors. The constructor
// must run load() before chooseCodePage(), which needs the fields and may read records through the
// half-built table.
class DBaseTable : public TableFile {
public:
    DBaseTable(const QString& path, const CodePageSetting& setting) : m_path(path) {
        load();
        chooseCodePage(setting);
    }

    const FieldDefs& fieldDefs() const override { return m_defs; }
    // The code page in here stays the declared one; textCodePage() tells which one is really used
    // for decoding.
    TableProperties properties() const override { return m_properties; }
    qint64 recordCount() const override { return m_recordCount; }
    int textCodePage() const override { return m_text.codePage; }
    CodePageOrigin textCodePageOrigin() const override { return m_text.origin; }
    std::unique_ptr<TableCursor> openCursor() const override {
        return std::make_unique<DBaseCursor>(*this);
    }

    const QString& path() const { return m_path; }
    qint64 headerLength() const { return m_headerLength; }
    int recordLength() const { return m_recordLength; }
    const Codec& codec() const { return *m_codec; }
    const std::vector<Column>& columns() const { return m_columns; }
    int nullFlagsOffset() const { return m_nullFlagsOffset; }
    int nullFlagsLength() const { return m_nullFlagsLength; }
    const QString& memoPath() const { return m_memoPath; }
    const QString& missingMemoPath() const { return m_missingMemoPath; }
    MemoFile::Layout memoLayout() const { return m_memoLayout; }
    bool dBase3() const { return m_version == kDBase3Memo; }

private:
    void load();
    void chooseCodePage(const CodePageSetting& setting);
    void addField(const unsigned char* d, int nameLength, int typeAt, int lengthAt, int decimalsAt,
                  int& offset, int& nextBit);

    QString m_path;
    unsigned char m_version = 0;
    qint64 m_headerLength = 0;
    int m_recordLength = 0;
    qint64 m_recordCount = 0;
    // Not owned. It is the raw codec during load() and the chosen one after chooseCodePage().
    const Codec* m_codec = nullptr;
    TextCodePage m_text;
    FieldDefs m_defs;
    std::vector<Column> m_columns;
    TableProperties m_properties;
    int m_nullFlagsOffset = -1;
    int m_nullFlagsLength = 0;
    bool m_hasMemo = false;
    QString m_memoPath;
    QString m_missingMemoPath;
    MemoFile::Layout m_memoLayout = MemoFile::Layout::DBase;
};

// Reads the fixed 32 bytes first, checks the lengths they give, and then reads the whole header to
// walk its descriptors. Record count, properties and companion files come last, as they depend on
// the version and the fields found.
void DBaseTable::load() {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        failTable(m_path, QStringLiteral("не удалось открыть файл (%1)").arg(file.errorString()));
    const qint64 fileSize = file.size();
    QByteArray head = file.read(32);
    if (head.size() < 32) failTable(m_path, QStringLiteral("файл усечён (нет заголовка)"));
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    m_version = h[0];
    if (!isKnownVersion(m_version))
        failTable(m_path, QStringLiteral("файл не является таблицей dBase (версия 0x%1)")
                              .arg(m_version, 2, 16, QLatin1Char('0')));
    const bool v7 = isDBase7(m_version);
    const qint64 headerCount = le32(h + 4);
    m_headerLength = le16(h + 8);
    m_recordLength = le16(h + 10);
    const unsigned char mdxFlag = h[28];
    const unsigned char ldid = h[29];
    const int descriptorStart = v7 ? 68 : 32;
    const int descriptorSize = v7 ? 48 : 32;

    // The record length is a divisor here and in fillChunk(), so 0 must not get through.
    if (m_recordLength == 0) failTable(m_path, QStringLiteral("размер записи равен 0"));
    // There must be room for at least one field descriptor.
    if (m_headerLength < descriptorStart + descriptorSize)
        failTable(m_path, QStringLiteral("неверная длина заголовка (%1)").arg(m_headerLength));
    if (m_headerLength > fileSize)
        failTable(m_path, QStringLiteral("файл усечён: заголовок длиной %1 байт, файл %2 байт")
                              .arg(m_headerLength)
                              .arg(fileSize));
    file.seek(0);
    const QByteArray header = file.read(m_headerLength);
    if (header.size() != m_headerLength) failTable(m_path, QStringLiteral("ошибка чтения"));
    const auto* hd = reinterpret_cast<const unsigned char*>(header.constData());

    const int declared = codePageOfLanguageDriver(ldid);
    // Until the code page is chosen, text is read with its bytes kept as they are.
    m_codec = &rawTextCodec();

    int offset = 1;  // the deletion flag
    int nextBit = 0;
    int descriptors = 0;
    const int maxFields = v7 ? kMaxFieldsDBase7 : kMaxFields + 1;  // + VFP's _NullFlags
    for (qint64 pos = descriptorStart; pos + descriptorSize <= m_headerLength;
         pos += descriptorSize) {
        const unsigned char* d = hd + pos;
        // The list ends at an 0x0D mark or a zero byte, or else where no whole descriptor fits in
        // the header any more.
        if (d[0] == 0x0D || d[0] == 0x00) break;
        if (++descriptors > maxFields)
            failTable(m_path,
                      QStringLiteral("полей больше, чем допускает формат (%1)").arg(maxFields));
        // The two descriptor forms differ in name size and in where type, length and decimals lie;
        // offset and nextBit carry over from field to field.
        if (v7)
            addField(d, 32, 32, 33, 34, offset, nextBit);
        else
            addField(d, 11, 11, 16, 17, offset, nextBit);
    }
    if (m_defs.isEmpty()) failTable(m_path, QStringLiteral("в таблице нет полей"));
    // Possible only after the loop, when the number of bits handed out is known: 9 bits need (9 +
    // 7) / 8 = 2 bytes. value() relies on this check when it reads a flag byte.
    if (m_nullFlagsOffset >= 0 && (nextBit + 7) / 8 > m_nullFlagsLength)
        failTable(m_path, QStringLiteral("поле _NullFlags короче, чем нужно"));

    // Whole records that fit behind the header. With a 300-byte header, 100-byte records and a
    // file of 1250 bytes that is 9, even if the header claims 10.
    const qint64 available = (fileSize - m_headerLength) / m_recordLength;
    m_recordCount = std::min(headerCount, available);

    m_properties.fields = int(m_defs.size());
    m_properties.recordSize = m_recordLength;
    m_properties.codePage = declared;
    m_properties.tableLevel = tableLevel(m_version, ldid, mdxFlag);
    if (mdxFlag & 1) {
        if (isFoxPro(m_version)) {
            const QString cdx = findCompanion(m_path, QStringLiteral(".CDX"));
            if (!cdx.isEmpty()) m_properties.indexes = countCdxTags(cdx);
        } else {
            const QString mdx = findCompanion(m_path, QStringLiteral(".MDX"));
            if (!mdx.isEmpty()) m_properties.indexes = countMdxTags(mdx);
        }
    }

    // The usual extension for the version is tried first, then the other one. The layout follows
    // the extension of the file found, not the table's version.
    if (m_hasMemo) {
        const bool fox = isFoxPro(m_version);
        const QString first = fox ? QStringLiteral(".FPT") : QStringLiteral(".DBT");
        const QString second = fox ? QStringLiteral(".DBT") : QStringLiteral(".FPT");
        m_memoPath = findCompanion(m_path, first);
        if (m_memoPath.isEmpty()) m_memoPath = findCompanion(m_path, second);
        // A missing memo file does not stop the table from opening. The expected path is kept for
        // the error raised when a memo value is asked for.
        if (m_memoPath.isEmpty()) m_missingMemoPath = companionPath(m_path, first);
        m_memoLayout = m_memoPath.endsWith(QStringLiteral(".fpt"), Qt::CaseInsensitive)
                           ? MemoFile::Layout::FoxPro
                           : MemoFile::Layout::DBase;
    }
}

// Field names were read with the raw codec, so toLatin1() gives their bytes back and they can be
// decoded again with the chosen page. m_codec must change only after the choice, because the
// sample is meant to see text with its bytes unchanged.
void DBaseTable::chooseCodePage(const CodePageSetting& setting) {
    QList<QByteArray> rawNames;
    for (const FieldDef& def : m_defs) rawNames.append(def.name.toLatin1());
    m_text = chooseTextCodePage(
        m_properties.codePage, setting, [&] { return sampleTableText(*this, rawNames); }, m_path);
    m_codec = &Codec::require(m_text.codePage, m_path);
    for (int i = 0; i < m_defs.size(); ++i) m_defs[i].name = m_codec->decode(rawNames[i]);
}

// Turns one descriptor into a Column and a field definition. offset and nextBit are running
// totals, so descriptors must be passed in file order and hidden fields must advance offset as
// well.
void DBaseTable::addField(const unsigned char* d, int nameLength, int typeAt, int lengthAt,
                          int decimalsAt, int& offset, int& nextBit) {
    int nameEnd = 0;
    while (nameEnd < nameLength && d[nameEnd] != 0) ++nameEnd;
    const QString name = m_codec->decode(reinterpret_cast<const char*>(d), nameEnd).trimmed();
    const char type = char(d[typeAt]);
    int length = d[lengthAt];
    const int decimals = d[decimalsAt];
    const bool v7 = isDBase7(m_version);
    const bool vfp = isVisualFoxPro(m_version);
    const unsigned char flags = v7 ? 0 : d[18];
    // The decimals byte serves as the high byte of a long character field: length 44 with decimals
    // 1 means 44 + 256 = 300 bytes.
    if (type == 'C' && decimals > 0 && !v7) length += decimals * 256;  // FoxPro/Clipper
    if (length == 0) failTable(m_path, QStringLiteral("поле «%1» имеет длину 0").arg(name));
    // value() reads field bytes without checking the record's bounds again, so it depends on this
    // test.
    if (offset + length > m_recordLength)
        failTable(m_path, QStringLiteral("поле «%1» выходит за пределы записи длиной %2")
                              .arg(name)
                              .arg(m_recordLength));
    // For types whose decoder reads a fixed number of bytes whatever the column length says; a
    // shorter field would make it read past its end.
    auto requireLength = [&](int wanted) {
        if (length != wanted)
            failTable(m_path, QStringLiteral("поле «%1» типа %2 имеет длину %3 вместо %4")
                                  .arg(name, QChar::fromLatin1(type))
                                  .arg(length)
                                  .arg(wanted));
    };

    Column column;
    column.offset = offset;
    column.length = length;
    offset += length;

    // Hidden fields take their space in the record but get no Column and no definition, which
    // keeps the two lists in step. Only type '0' supplies the place of the flag bits.
    if (type == '0' || (vfp && (flags & 0x01))) {  // VFP system field (_NullFlags)
        if (type == '0') {
            m_nullFlagsOffset = column.offset;
            m_nullFlagsLength = length;
        }
        return;
    }

    TFieldType fieldType = ftBytes;
    int size = length;
    switch (type) {
        case 'C':
            column.decode = Decode::Char;
            fieldType = ftString;
            break;
        case 'V':
            column.decode = Decode::VarChar;
            fieldType = ftString;
            break;
        case 'Q':
            column.decode = Decode::VarBinary;
            fieldType = ftVarBytes;
            break;
        case 'N':
            // Nine digits at most give 999999999, which fits a 32-bit integer; ten digits may not,
            // so longer fields become floating point.
            if (decimals == 0 && length <= 9) {
                column.decode = Decode::NumberInteger;
                fieldType = ftInteger;
            } else {
                column.decode = Decode::NumberFloat;
                fieldType = ftFloat;
            }
            size = 0;
            break;
        case 'F':
            column.decode = Decode::NumberFloat;
            fieldType = ftFloat;
            size = 0;
            break;
        case 'D':
            requireLength(8);
            column.decode = Decode::Date;
            fieldType = ftDate;
            size = 0;
            break;
        case 'L':
            column.decode = Decode::Logical;
            fieldType = ftBoolean;
            size = 0;
            break;
        case 'M':
            // In Visual FoxPro tables this flag marks a memo as binary, so its bytes are not
            // passed through the code page.
            column.decode = (vfp && (flags & 0x04)) ? Decode::MemoBinary : Decode::MemoText;
            fieldType = column.decode == Decode::MemoText ? ftMemo : ftBlob;
            size = 0;
            break;
        case 'G':
            column.decode = Decode::MemoBinary;
            fieldType = ftDBaseOle;
            size = 0;
            break;
        case 'P':
            column.decode = Decode::MemoBinary;
            fieldType = ftGraphic;
            size = 0;
            break;
        case 'B':
            // The same letter means an 8-byte double in Visual FoxPro and a reference to a binary
            // memo elsewhere.
            if (vfp) {
                requireLength(8);
                column.decode = Decode::DoubleLE;
                fieldType = ftFloat;
            } else {
                column.decode = Decode::MemoBinary;
                fieldType = ftBlob;
            }
            size = 0;
            break;
        case 'I':
        case '+':
            requireLength(4);
            // The storage depends on the version, not on the letter: dBase 7 keeps these integers
            // in sortable form, other tables in little-endian order.
            column.decode = v7 ? Decode::LongSortable : Decode::LongLE;
            fieldType = type == '+' ? ftAutoInc : ftInteger;
            size = 0;
            break;
        case 'Y':
            requireLength(8);
            column.decode = Decode::CurrencyLE;
            fieldType = ftCurrency;
            size = 0;
            break;
        case 'T':
            requireLength(8);
            column.decode = Decode::DateTimeJulian;
            fieldType = ftDateTime;
            size = 0;
            break;
        case '@':
            requireLength(8);
            column.decode = v7 ? Decode::TimestampDBase7 : Decode::DateTimeJulian;
            fieldType = ftDateTime;
            size = 0;
            break;
        case 'O':
            requireLength(8);
            column.decode = v7 ? Decode::DoubleSortable : Decode::DoubleLE;
            fieldType = ftFloat;
            size = 0;
            break;
        // An unknown type is shown as raw bytes rather than refused, so the rest of the table
        // stays readable.
        default:
            column.decode = Decode::Raw;
            fieldType = ftBytes;
            break;
    }
    if (column.decode == Decode::MemoText || column.decode == Decode::MemoBinary) m_hasMemo = true;
    if (vfp) {
        // _NullFlags bits go to the fields in order: a varying-length bit, then a null bit.
        if (type == 'V' || type == 'Q') column.varBit = nextBit++;
        // A nullable 'V' field followed by a nullable 'N' field thus gets bits 0 and 1, and the
        // 'N' field gets bit 2.
        if (flags & 0x02) column.nullBit = nextBit++;
    }
    m_columns.push_back(column);
    m_defs.append(FieldDef{int(m_defs.size()) + 1, name, fieldType, size, false});
}

DBaseCursor::DBaseCursor(const DBaseTable& table) : m_table(table), m_file(table.path()) {
    if (!m_file.open(QIODevice::ReadOnly))
        failTable(table.path(),
                  QStringLiteral("не удалось открыть файл (%1)").arg(m_file.errorString()));
}

// Dropping the chunk makes the following next() read from record 0 again. The open files are kept.
void DBaseCursor::rewind() {
    m_nextRecord = 0;
    m_chunkRecords = 0;
    m_inChunk = -1;
    m_record = nullptr;
}

// Loads the next run of whole records and makes its first one current. Returns false when the
// count is exhausted or the file yields no whole record.
bool DBaseCursor::fillChunk() {
    const qint64 total = m_table.recordCount();
    if (m_nextRecord >= total) return false;
    const int recordLength = m_table.recordLength();
    // With 100-byte records this is 262144 / 100 = 2621 records a read.
    const qint64 perChunk = std::max<qint64>(1, kChunkBytes / recordLength);
    const qint64 wanted = std::min(perChunk, total - m_nextRecord);
    if (!m_file.seek(m_table.headerLength() + m_nextRecord * recordLength))
        failTable(m_table.path(), QStringLiteral("ошибка чтения"));
    m_chunk.resize(wanted * recordLength);
    const qint64 got = m_file.read(m_chunk.data(), m_chunk.size());
    // A short read keeps just its whole records. m_nextRecord advances by that number, so the next
    // fill starts at the first record not obtained.
    m_chunkRecords = got > 0 ? got / recordLength : 0;
    if (m_chunkRecords == 0) return false;  // the file shrank since it was opened
    m_nextRecord += m_chunkRecords;
    m_inChunk = 0;
    return true;
}

// Loops because a record marked deleted is passed over, possibly across several chunks, until a
// live one or the end is found.
bool DBaseCursor::next() {
    for (;;) {
        if (m_inChunk < 0 || m_inChunk + 1 >= m_chunkRecords) {
            if (!fillChunk()) {
                m_record = nullptr;
                // Keeps the cursor at the end, so a further call tries fillChunk() again instead
                // of stepping through the old chunk.
                m_inChunk = m_chunkRecords;
                return false;
            }
        } else {
            ++m_inChunk;
        }
        const auto* rec = reinterpret_cast<const unsigned char*>(m_chunk.constData()) +
                          m_inChunk * m_table.recordLength();
        // The first byte of a record is its deletion flag, '*' for a deleted one.
        if (rec[0] != '*') {
            m_record = rec;
            return true;
        }
    }
}

// Parses a number stored as text, padded with spaces or zero bytes. Text that is not wholly a
// finite number gives null instead of an error, so one bad field does not stop the reading.
Value parseNumber(const unsigned char* p, int length, bool integer) {
    int b = 0, e = length;
    while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
    // A blank field is null, and so is one filled with asterisks, the mark for a number too wide
    // for its field.
    if (b == e || p[b] == '*') return {};
    // Large enough because number fields take their length from a single byte, at most 255; only
    // character fields can be longer.
    char buf[256];
    int n = 0;
    for (int i = b; i < e; ++i) {
        const char c = char(p[i]);
        // from_chars does not accept a leading plus sign, so it is dropped.
        if (c == '+' && n == 0) continue;
        buf[n++] = c == ',' ? '.' : c;
    }
    if (integer) {
        std::int64_t v = 0;
        const auto r = std::from_chars(buf, buf + n, v);
        // The whole text must be used up. "12.5" stops at the point, falls through to the
        // floating-point parse and is rounded to 13.
        if (r.ec == std::errc() && r.ptr == buf + n) return Value::integer(v);
    }
    double d = 0;
    const auto r = std::from_chars(buf, buf + n, d);
    if (r.ec != std::errc() || r.ptr != buf + n || !std::isfinite(d)) return {};
    // The bound keeps llround() within the 64-bit range.
    if (integer) return std::fabs(d) < 9e18 ? Value::integer(std::llround(d)) : Value();
    return Value::real(d);
}

// Decodes one field of the current record straight from the chunk, so next() must have returned
// true before. The null bit is tested first, as the bytes of a null field carry no value.
Value DBaseCursor::value(int index) {
    if (!m_record) failTable(m_table.path(), QStringLiteral("нет текущей записи"));
    const Column& c = m_table.columns()[size_t(index)];
    const unsigned char* p = m_record + c.offset;
    const int flagsAt = m_table.nullFlagsOffset();
    auto bitSet = [&](int bit) {
        // Bit 9, for example, is bit 1 of the second flag byte. A field without a bit, or a table
        // without _NullFlags, counts as not set.
        return bit >= 0 && flagsAt >= 0 && (m_record[flagsAt + bit / 8] >> (bit % 8) & 1);
    };
    if (bitSet(c.nullBit)) return {};
    const Codec& codec = m_table.codec();

    switch (c.decode) {
        case Decode::Char:
        case Decode::VarChar: {
            int len = c.length;
            // With the bit set, a 10-byte field whose last byte is 3 holds 3 characters. The
            // minimum keeps a damaged length byte from reaching beyond the 9 bytes before it.
            if (c.decode == Decode::VarChar && bitSet(c.varBit))
                len = std::min<int>(p[len - 1], len - 1);
            while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) --len;
            if (len == 0) return {};
            return Value::text(codec.decode(reinterpret_cast<const char*>(p), len));
        }
        case Decode::VarBinary: {
            int len = c.length;
            // The same length rule as for text, but nothing is trimmed, since trailing blanks or
            // zeros may be data.
            if (bitSet(c.varBit)) len = std::min<int>(p[len - 1], len - 1);
            return Value::bytes(QByteArray(reinterpret_cast<const char*>(p), len));
        }
        case Decode::NumberInteger:
            return parseNumber(p, c.length, true);
        case Decode::NumberFloat:
            return parseNumber(p, c.length, false);
        case Decode::Date: {
            int digits[8];
            for (int i = 0; i < 8; ++i) {
                // A blank date is filled with spaces and ends here as null; digits that form no
                // real date, such as 20240230, become null below.
                if (p[i] < '0' || p[i] > '9') return {};
                digits[i] = p[i] - '0';
            }
            const int y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
            const int m = digits[4] * 10 + digits[5];
            const int d = digits[6] * 10 + digits[7];
            const QDate date(y, m, d);
            return date.isValid() ? Value::date(date) : Value();
        }
        case Decode::Logical:
            switch (p[0]) {
                case 'T':
                case 't':
                case 'Y':
                case 'y':
                    return Value::boolean(true);
                case 'F':
                case 'f':
                case 'N':
                case 'n':
                    return Value::boolean(false);
                default:
                    return {};
            }
        case Decode::MemoText:
            return memoValue(c, p, false);
        case Decode::MemoBinary:
            return memoValue(c, p, true);
        case Decode::LongLE:
            return Value::integer(std::int32_t(le32(p)));
        case Decode::LongSortable:
            // Flipping the top bit restores the sign: 80 00 00 05 gives 5 and 7F FF FF FF gives
            // -1.
            return Value::integer(std::int32_t(
                (quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]) ^
                0x80000000u));
        case Decode::CurrencyLE: {
            const std::int64_t v = std::int64_t(quint64(le32(p)) | quint64(le32(p + 4)) << 32);
            // The stored integer counts ten-thousandths, so 12345 stands for 1.2345.
            return Value::real(double(v) / 10000.0);
        }
        case Decode::DateTimeJulian: {
            const QDateTime dt = julianDateTime(le32(p), le32(p + 4));
            return dt.isValid() ? Value::dateTime(dt) : Value();
        }
        case Decode::TimestampDBase7: {
            const quint64 bits = be64(p);
            if (bits == 0) return {};
            double ms;
            std::memcpy(&ms, &bits, sizeof ms);
            // Written as a negated test so that NaN fails it too. The upper bound keeps the
            // conversion to a 64-bit integer in range.
            if (!(ms > 0 && ms < 1e15)) return {};
            const auto total = std::int64_t(ms + 0.5);
            // A total of exactly 86400000 ms is day 1 with no remainder, giving Julian day
            // 1721426, midnight of 1 January of year 1.
            const QDateTime dt =
                julianDateTime(total / kMsPerDay + kJulianDayBeforeYear1, total % kMsPerDay);
            return dt.isValid() ? Value::dateTime(dt) : Value();
        }
        case Decode::DoubleLE: {
            double v;
            // Copied rather than cast, because a field may start at any address in the record.
            std::memcpy(&v, p, sizeof v);
            return Value::real(v);
        }
        case Decode::DoubleSortable:
            // Eight zero bytes would be inverted to all ones, which is a NaN, so they are returned
            // as null.
            if (be64(p) == 0) return {};
            return Value::real(sortableDouble(p));
        case Decode::Raw:
            return Value::bytes(QByteArray(reinterpret_cast<const char*>(p), c.length));
    }
    return {};
}

// Finds the memo block a field refers to and fetches its value. A 4-byte field holds the block as
// a binary number, other lengths hold it as padded decimal digits.
Value DBaseCursor::memoValue(const Column& c, const unsigned char* p, bool binary) {
    quint32 block = 0;
    if (c.length == 4) {
        block = le32(p);
    } else {
        int b = 0, e = c.length;
        while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
        while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
        if (b == e) return {};
        const auto r = std::from_chars(reinterpret_cast<const char*>(p + b),
                                       reinterpret_cast<const char*>(p + e), block);
        // Anything but digits, or a number beyond 32 bits, is an error rather than null, so a
        // damaged reference is not mistaken for an empty memo.
        if (r.ec != std::errc() || r.ptr != reinterpret_cast<const char*>(p + e))
            failTable(m_table.path(), QStringLiteral("неверная ссылка на примечание"));
    }
    // Tested before the memo file is opened, so records without a memo can be read even when that
    // file is missing.
    if (block == 0) return {};
    if (!m_memo) {
        if (m_table.memoPath().isEmpty())
            throw Error(
                QStringLiteral("Не найден файл примечаний «%1» таблицы «%2»")
                    .arg(nativeName(m_table.missingMemoPath()), nativeName(m_table.path())));
        m_memo =
            std::make_unique<MemoFile>(m_table.memoPath(), m_table.memoLayout(), m_table.dBase3());
    }
    const QByteArray data = m_memo->read(block);
    if (binary) return Value::bytes(data);
    // Empty text becomes null, whereas an empty binary value has already been returned as zero
    // bytes.
    if (data.isEmpty()) return {};
    return Value::text(m_table.codec().decode(data));
}

}  // namespace

// The table is ready for use on return; a file that is unreadable or has a bad header makes the
// constructor throw.
std::unique_ptr<TableFile> openDBaseTable(const QString& path, const CodePageSetting& setting) {
    return std::make_unique<DBaseTable>(path, setting);
}

}  // namespace engine
