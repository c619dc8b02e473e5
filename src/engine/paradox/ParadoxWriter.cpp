// The Paradox writer: a new unkeyed table (.DB) and, when it has blob fields, its .MB file.
//
// Field types, both ways (engine type → Paradox type written; Paradox type → engine type read):
//
//   ftString      → A  Alpha (size 1..255 characters; 0 or more than 255 → 255)   A → ftString
//   ftSmallint    → S  Short                                                      S → ftSmallint
//   ftInteger     → I  Long                                                       I → ftInteger
//   ftWord        → I  Long (0..65535 fits)
//   ftBoolean     → L  Logical                                                    L → ftBoolean
//   ftFloat       → N  Number                                                     N → ftFloat
//   ftCurrency    → $  Currency                                                   $ → ftCurrency
//   ftBCD         → #  BCD (size = decimals, 0..32)                               # → ftBCD
//   ftDate        → D  Date                                                       D → ftDate
//   ftTime        → T  Time                                                       T → ftTime
//   ftDateTime    → @  Timestamp                                                  @ → ftDateTime
//   ftBytes       → Y  Bytes (size 1..255)                                        Y → ftBytes
//   ftVarBytes    → Y  Bytes (shorter values padded with zero bytes)
//   ftAutoInc     → +  Autoincrement: values kept, a null numbered on             + → ftAutoInc
//   ftBlob        → B  Binary                                                     B → ftBlob
//   ftMemo        → M  Memo                                                       M → ftMemo
//   ftGraphic     → G  Graphic                                                    G → ftGraphic
//   ftFmtMemo     → F  Formatted memo                                             F → ftFmtMemo
//   ftParadoxOle  → O  OLE                                                        O → ftParadoxOle
//   ftDBaseOle    → B  Binary
//   ftTypedBinary → B  Binary
//   ftUnknown, ftCursor: refused with an error before any file is written.
//
// Blob sizes are the leader (bytes kept in the record, 1..240 for memos, 0..240 otherwise);
// the default for a size of 0 is 1 for memos and 0 for the other blob types.
//
// The table level is the lowest that holds every type: 4 for A N $ D S M B F O G, 5 as soon as
// one of I L T @ + # Y is present. (Level 3 files have no place for the code page.)
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>

#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
#include "engine/Codepage.h"
#include "engine/TableFile.h"
#include "engine/paradox/ParadoxFormat.h"

namespace engine {

namespace paradox {

namespace {

// Limits how far flushBlock can count, and sets the block size: the constructor enlarges blocks
// until the expected records fit in this many.
constexpr qint64 kMaxBlocks = 0xFFFF;  // block numbers are 16-bit

// One field as it will stand in the file. outFieldOf fills just code and sizeByte; the constructor
// works out bytes and offset afterwards, since an offset depends on all the fields before it.
struct OutField {
    unsigned char code;
    int sizeByte;  // as written in the field info (BCD: decimals)
    int bytes;     // in the record
    int offset;
};

// Maps an engine type to its Paradox code and size byte, forcing sizes out of range into it
// instead of refusing them. Code 0 marks a type that has no counterpart, and the constructor turns
// it into an error.
OutField outFieldOf(const FieldDef& def) {
    auto clamp = [](int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); };
    switch (def.type) {
        case ftString:
            return {pxAlpha, def.size <= 0 || def.size > 255 ? 255 : def.size, 0, 0};
        case ftSmallint:
            return {pxShort, 2, 0, 0};
        case ftInteger:
        case ftWord:
            return {pxLong, 4, 0, 0};
        case ftBoolean:
            return {pxLogical, 1, 0, 0};
        case ftFloat:
            return {pxNumber, 8, 0, 0};
        case ftCurrency:
            return {pxCurrency, 8, 0, 0};
        case ftBCD:
            // The size byte carries the decimals here, not a width; the constructor gives every
            // BCD field bcdSize bytes in the record whatever this number is.
            return {pxBcd, clamp(def.size, 0, bcdDigits), 0, 0};
        case ftDate:
            return {pxDate, 4, 0, 0};
        case ftTime:
            return {pxTime, 4, 0, 0};
        case ftDateTime:
            return {pxTimestamp, 8, 0, 0};
        case ftBytes:
        case ftVarBytes:
            return {pxBytes, clamp(def.size, 1, 255), 0, 0};
        case ftAutoInc:
            return {pxAutoInc, 4, 0, 0};
        case ftMemo:
            // The size byte of a blob field counts leader and trailer together, so putBlob
            // subtracts blobTrailer to get the leader back. A memo of size 0 is clamped to a
            // leader of 1; the other blob types may have none.
            return {pxMemo, clamp(def.size, 1, 240) + blobTrailer, 0, 0};
        case ftFmtMemo:
            return {pxFmtMemo, clamp(def.size, 0, 240) + blobTrailer, 0, 0};
        case ftBlob:
        case ftDBaseOle:
        case ftTypedBinary:
            return {pxBlob, clamp(def.size, 0, 240) + blobTrailer, 0, 0};
        case ftGraphic:
            return {pxGraphic, clamp(def.size, 0, 240) + blobTrailer, 0, 0};
        case ftParadoxOle:
            return {pxOle, clamp(def.size, 0, 240) + blobTrailer, 0, 0};
        case ftUnknown:
        case ftCursor:
            break;
    }
    return {0, 0, 0, 0};
}

// The codes listed here must be the ones putValue leaves to its default branch: a field sent there
// without being counted here would find no blob file opened for it.
bool isBlob(unsigned char code) {
    return code == pxMemo || code == pxBlob || code == pxFmtMemo || code == pxOle ||
           code == pxGraphic;
}

bool needsLevel5(unsigned char code) {
    return code == pxLong || code == pxLogical || code == pxTime || code == pxTimestamp ||
           code == pxAutoInc || code == pxBcd || code == pxBytes;
}

// --- values as the field types want them; false when the value cannot be kept ---

bool asInteger(const Value& v, std::int64_t& out) {
    double d;
    switch (v.kind()) {
        case Value::Kind::Integer:
            out = v.asInteger();
            return true;
        case Value::Kind::Boolean:
            out = v.asBoolean() ? 1 : 0;
            return true;
        case Value::Kind::Float:
            d = v.asFloat();
            break;
        case Value::Kind::Text:
            if (!numberOf(v, d)) return false;
            break;
        default:
            return false;
    }
    // The bound of 9.2e18 lies just below 2^63 (about 9.223e18), so the cast below stays defined.
    // NaN and infinities are stopped by the first test.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) return false;
    out = std::int64_t(d);
    return true;
}

// Text counts as a date in the day.month.year form alone, such as 05.03.1998. Unlike asInteger,
// this may overwrite out even when it returns false.
bool asDate(const Value& v, QDate& out) {
    if (v.kind() == Value::Kind::Date)
        out = v.asDate();
    else if (v.kind() == Value::Kind::DateTime)
        out = v.asDateTime().date();
    else if (v.kind() == Value::Kind::Text)
        out = QDate::fromString(v.asText().trimmed(), QStringLiteral("dd.MM.yyyy"));
    else
        return false;
    return out.isValid() && out.year() >= 1;
}

// Text and plain dates are refused here, so such a value leaves a time field blank.
bool asTime(const Value& v, QTime& out) {
    if (v.kind() == Value::Kind::Time)
        out = v.asTime();
    else if (v.kind() == Value::Kind::DateTime)
        out = v.asDateTime().time();
    else
        return false;
    return out.isValid();
}

// Binary values are stored as they are, anything else as its text in the table's code page.
QByteArray blobBytes(const Value& v, const Codec& codec) {
    if (v.kind() == Value::Kind::Bytes) return v.asBytes();
    // A null becomes an empty array, which putBlob treats as a blank field and never passes to
    // store.
    if (v.isNull()) return {};
    return codec.encode(v.kind() == Value::Kind::Text ? v.asText() : textForm(v));
}

// Writes the .MB file in 4 KB chunks. Blobs over 2048 bytes get chunks of their own; smaller ones
// share a chunk that is built in memory and written when it fills up or at the end. Call create
// first, then store for each blob, then finish, without which the last shared chunk never reaches
// the disk.
class BlobFile {
public:
    BlobFile(const QString& path, QString shownPath)
        : m_path(path), m_shownPath(std::move(shownPath)) {}

    void create() {
        if (!openForWriting(m_file, m_path)) fail();
        QByteArray head(mbChunk, 0);
        char* h = head.data();
        putLe16(h + 1, 1);  // the header is one 4 KB chunk
        putLe16(h + 3, 1);  // modification count
        putLe16(h + 0x0B, 0x1000);
        putLe16(h + 0x0D, 0x1000);
        h[0x10] = 0x10;
        putLe16(h + 0x11, 0x40);
        putLe16(h + 0x13, 0x800);
        writeAt(0, head);
        // Chunk 0 is the header, so no blob can start at offset 0. That leaves 0 free to mean "not
        // stored" in store's result and "no shared chunk open" in m_subAt.
        m_end = mbChunk;
    }

    // Stores a blob and returns its pointer (offset | index) for the record's leader.
    std::uint32_t store(const QByteArray& data) {
        const qint64 len = data.size();
        if (len > 2048) {
            // Nine bytes of block header precede the data, and the sum is rounded up to whole
            // chunks: 5000 bytes need 5009, hence 2 chunks, and 4087 bytes just fill one.
            const qint64 chunks = (len + 9 + mbChunk - 1) / mbChunk;
            // The chunk count is stored in 16 bits and the offset in 32, so a blob past either
            // limit is refused with 0 and putBlob leaves its field blank.
            if (chunks > 0xFFFF || m_end + chunks * mbChunk > 0xFFFFFF00LL) return 0;
            QByteArray block(int(chunks * mbChunk), 0);
            char* b = block.data();
            b[0] = 2;
            putLe16(b + 1, unsigned(chunks));
            putLe32(b + 3, std::uint32_t(len));
            putLe16(b + 7, 1);
            std::memcpy(b + 9, data.constData(), size_t(len));
            const qint64 at = m_end;
            writeAt(at, block);
            m_end += chunks * mbChunk;
            // Offsets are multiples of 4096, so the low byte is free to carry an index. 0xFF marks
            // a blob with its own block; shared chunks use 0 to 63.
            return std::uint32_t(at) | 0xFF;
        }
        // Small blobs are measured in 16-byte units, rounded up: 40 bytes take 3. The largest,
        // 2048 bytes, takes 128, so both the count and the starting unit fit in one byte of the
        // entry.
        const int chunks = int((len + 15) / 16);
        // A new shared chunk is begun when none is open, when its 64 entries are used up, or when
        // the data would run past unit 255. After one 2048-byte blob the next free unit is 149; a
        // second would end at 277, beyond 256, and so moves to a new chunk.
        if (m_subAt == 0 || m_subCount == 64 || m_subNextChunk + chunks > mbChunk / 16) {
            flushSub();
            if (m_end + mbChunk > 0xFFFFFF00LL) return 0;
            m_sub = QByteArray(mbChunk, 0);
            m_sub[0] = 3;
            putLe16(m_sub.data() + 1, 1);
            // The place is reserved now although the bytes are written later. Large blobs stored
            // meanwhile go after it, and flushSub fills the gap.
            m_subAt = m_end;
            m_end += mbChunk;
            m_subCount = 0;
            // Data starts behind the 12-byte head and 64 entries of 5 bytes: 332 bytes, rounded up
            // to unit 21, which is offset 336.
            m_subNextChunk = (12 + 64 * 5 + 15) / 16;
        }
        // Entries are used from the last one down.
        const int slot = 63 - m_subCount;
        char* e = m_sub.data() + 12 + slot * 5;
        e[0] = char(m_subNextChunk);
        e[1] = char(chunks);
        putLe16(e + 2, 1);
        // Bytes used in the last unit, 1 to 16, from which a reader recovers the exact length: 40
        // bytes give 3 units and 8, so 2 * 16 + 8; 32 bytes give 2 units and 16, not 0.
        e[4] = char(len % 16 == 0 ? 16 : len % 16);
        std::memcpy(m_sub.data() + m_subNextChunk * 16, data.constData(), size_t(len));
        m_subNextChunk += chunks;
        ++m_subCount;
        return std::uint32_t(m_subAt) | std::uint32_t(slot);
    }

    void finish() {
        flushSub();
        if (!m_file.flush()) fail();
        m_file.close();
    }

    QString path() const { return m_path; }

private:
    // Writes the open shared chunk to its reserved place and marks none as open. Calling it with
    // none open does nothing, so store and finish need not check.
    void flushSub() {
        if (m_subAt != 0) writeAt(m_subAt, m_sub);
        m_subAt = 0;
    }
    void writeAt(qint64 at, const QByteArray& bytes) {
        if (!m_file.seek(at) || m_file.write(bytes) != bytes.size()) fail();
    }
    [[noreturn]] void fail() {
        const int err = errno;  // the system's reason, which QFile's text may lose
        throw Error(QStringLiteral("Не удалось записать файл BLOB-данных '%1': %2")
                        .arg(m_shownPath, err != 0 ? osErrorText(err) : fileErrorText(m_file)));
    }

    QString m_path;
    QFile m_file;
    QString m_shownPath;  // what messages call the file
    // Offset of the next free chunk, counting a shared chunk that is reserved but not yet written;
    // it stays a multiple of mbChunk.
    qint64 m_end = 0;
    QByteArray m_sub;
    qint64 m_subAt = 0;
    int m_subCount = 0;
    // Next free 16-byte unit in the open shared chunk, counted from the start of the chunk.
    int m_subNextChunk = 0;
};

// Collects records into a block in memory and writes full blocks one after another behind the
// header. The header goes out twice: first to take up its space, then from finish with the final
// counts. The table is complete after finish has returned, so it must be called once, after the
// last append.
class ParadoxSink : public TableSink {
public:
    ParadoxSink(const QString& path, const FieldDefs& defs, int codePage, qint64 expectedRecords,
                const ShownNames& shown)
        : m_path(path),
          m_shown(shown),
          m_shownPath(shown.of(path, path)),
          m_file(path),
          m_codec(Codec::require(codePage, m_shownPath)) {
        // From here through buildHeader everything that could refuse the table is checked before
        // openForWriting, so a refusal for field types or sizes leaves a file already at this path
        // untouched.
        if (defs.isEmpty() || defs.size() > 255)
            throw Error(
                QStringLiteral(
                    "Таблицу Paradox '%1' нельзя создать: число полей должно быть от 1 до 255")
                    .arg(m_shownPath));
        int offset = 0;
        bool level5 = false, blobs = false;
        for (const FieldDef& def : defs) {
            OutField f = outFieldOf(def);
            if (f.code == 0)
                throw Error(
                    QStringLiteral(
                        "Таблицу Paradox '%1' нельзя создать: тип поля '%2' (%3) не поддерживается")
                        .arg(m_shownPath, def.name, fieldTypeName(def.type)));
            f.bytes = f.code == pxBcd ? bcdSize : f.sizeByte;
            f.offset = offset;
            offset += f.bytes;
            // One such field is enough to raise the version byte from 0x09 to 0x0B, unless blocks
            // above 4 KB ask for 0x0C anyway.
            level5 |= needsLevel5(f.code);
            blobs |= isBlob(f.code);
            m_fields.append(f);
            // Names end with a zero byte in the header, so a zero inside one would cut it short
            // and shift every name after it.
            m_names.append(m_codec.encode(def.name).replace('\0', '_'));
        }
        m_recordSize = offset;
        // The smallest block that holds a record, made larger (Paradox 7 allows up to 32 KB)
        // while the expected records would need more than the 65,535 blocks a table can have.
        int kb = 4;
        while (kb < 32 && m_recordSize > kb * 1024 - blockHeaderSize) kb *= 2;
        if (m_recordSize > kb * 1024 - blockHeaderSize)
            throw Error(QStringLiteral(
                            "Таблицу Paradox '%1' нельзя создать: запись в %2 байт слишком длинна")
                            .arg(m_shownPath)
                            .arg(m_recordSize));
        // Blocks needed, rounded up. The division is sound because a record is never empty and the
        // check above proved that at least one fits. With 2000-byte records 4 KB holds 2 and 8 KB
        // holds 4, so 200,000 records need 100,000 blocks at 4 KB, too many, and 50,000 at 8 KB.
        const auto blocksFor = [&](int k) {
            const qint64 perBlock = (k * 1024 - blockHeaderSize) / m_recordSize;
            return (expectedRecords + perBlock - 1) / perBlock;
        };
        while (kb < 32 && blocksFor(kb) > kMaxBlocks) kb *= 2;
        if (blocksFor(kb) > kMaxBlocks)
            throw Error(QStringLiteral("Таблицу Paradox '%1' нельзя создать: %2 записей по %3 байт "
                                       "не помещаются в 65535 блоков даже по 32 Кбайт")
                            .arg(m_shownPath)
                            .arg(expectedRecords)
                            .arg(m_recordSize));
        m_maxTableSize = kb;
        m_blockSize = kb * 1024;
        m_perBlock = (m_blockSize - blockHeaderSize) / m_recordSize;
        // Blocks above 4 KB are a Paradox 7 layout.
        m_version = kb > 4 ? 0x0C : level5 ? 0x0B : 0x09;
        m_codePage = m_codec.codePage();
        buildHeader();

        if (!openForWriting(m_file, path))
            throw Error(QStringLiteral("Не удалось создать таблицу '%1': %2")
                            .arg(m_shownPath, fileErrorText(m_file)));
        // The counts are still zero in this copy. It is written to put the file position where
        // block 1 must begin; flushBlock then relies on nothing moving that position before
        // finish.
        writeOrFail(m_header);
        m_files.append(path);
        if (blobs) {
            const QFileInfo info(path);
            // Just the last suffix is replaced, so a.b.DB gets a.b.MB in the same folder.
            const QString mb =
                info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".MB"));
            m_blobs = std::make_unique<BlobFile>(mb, m_shown.of(mb, path));
            m_blobs->create();
            m_files.append(m_blobs->path());
        }
        m_block = QByteArray(m_blockSize, 0);
        m_record = QByteArray(m_recordSize, 0);
    }

    void append(const QList<Value>& record) override {
        // A full block waits until another record arrives, because its header must say whether a
        // block follows. With 40 records to a block, 80 records cause one flush here, at the 41st,
        // and finish writes the second block as the last.
        if (m_blockRecords == m_perBlock) flushBlock(true);
        // Clearing matters: putValue writes nothing for a null or a value it cannot keep, and the
        // zeros left behind are how Paradox stores a blank. Without it the previous record's value
        // would show through.
        m_record.fill(0);
        // A record shorter than the field list is filled up with nulls; extra values are ignored.
        for (int i = 0; i < m_fields.size(); ++i)
            putValue(m_fields[i], i < record.size() ? record[i] : Value(),
                     m_record.data() + m_fields[i].offset);
        std::memcpy(m_block.data() + blockHeaderSize + m_blockRecords * m_recordSize,
                    m_record.constData(), size_t(m_recordSize));
        ++m_blockRecords;
        ++m_numRecords;
    }

    void finish() override {
        // An empty table has no data blocks at all, and every block number in its header stays 0.
        if (m_blockRecords > 0) flushBlock(false);
        // Blocks are numbered from 1 in the order written, so the count is also the number of the
        // last block and several header fields get the same value. The record count fits 32 bits:
        // 65,535 blocks hold fewer than 32,768 records each.
        putLe32(m_header.data() + hdrNumRecords, std::uint32_t(m_numRecords));
        putLe16(m_header.data() + hdrNextBlock, unsigned(m_blocks));
        putLe16(m_header.data() + hdrFileBlocks, unsigned(m_blocks));
        putLe16(m_header.data() + hdrFirstBlock, m_blocks > 0 ? 1 : 0);
        putLe16(m_header.data() + hdrLastBlock, unsigned(m_blocks));
        putLe16(m_header.data() + hdrMaxBlocks, unsigned(m_blocks));
        putLe32(m_header.data() + hdrAutoInc, std::uint32_t(m_autoInc));
        if (!m_file.seek(0)) fail();
        writeOrFail(m_header);
        if (!m_file.flush()) fail();
        m_file.close();
        if (m_blobs) m_blobs->finish();
    }

    QStringList files() const override { return m_files; }

private:
    void buildHeader() {
        const int n = int(m_fields.size());
        // The limit of 78 leaves a closing zero in the 79-byte slot that the name is copied into.
        const QByteArray tableName = m_codec.encodeFitting(QFileInfo(m_path).fileName(), 78);
        const SortOrder sort = sortOrderOfCodePage(m_codePage);
        qsizetype namesLen = 0;
        for (const QByteArray& name : m_names) namesLen += name.size() + 1;
        // Adds up, in writing order, the parts laid down at the end of this method: 2 bytes a
        // field for type and size, the zeroed pointers, the table name, the names with their
        // closing zeros, 2 bytes a field for its number, and the sort order name with its zero. A
        // change to one side needs the same change in the other.
        const qsizetype used = fieldInfoNew + n * 2 + 4 + n * 4 + 79 + namesLen + n * 2 +
                               qsizetype(std::strlen(sort.name)) + 1;
        // Rounds up to a multiple of 2048: 2048 bytes stay 2048, 2049 become 4096. The limit
        // 0xF800 is 31 * 2048, the largest such multiple that the 16-bit header size can hold.
        const int headerSize = int((used + 2047) / 2048 * 2048);
        if (headerSize > 0xF800)
            throw Error(
                QStringLiteral("Таблицу Paradox '%1' нельзя создать: заголовок слишком велик")
                    .arg(m_shownPath));
        // Starting from zeros supplies the closing zero of each name and the padding after the
        // last part.
        m_header = QByteArray(headerSize, 0);
        char* h = m_header.data();
        putLe16(h + hdrRecordSize, unsigned(m_recordSize));
        putLe16(h + hdrHeaderSize, unsigned(headerSize));
        h[hdrFileType] = 2;  // unkeyed data file
        h[hdrMaxTableSize] = char(m_maxTableSize);
        putLe16(h + 0x12, 12);
        putLe16(h + hdrNumFields, unsigned(n));
        putLe32(h + hdrEncryption1, encryptionMarker);
        h[hdrSortOrder] = char(sort.id);
        h[0x2D] = 2;  // change counts
        h[0x2E] = 1;
        h[hdrFileVersion] = char(m_version);
        h[0x3E] = 0x1F;
        h[0x3F] = 0x0F;
        putLe16(h + 0x51, unsigned(used));
        h[0x56] = 0x20;
        // The version appears here twice more, in the low byte: 0x0B becomes 0x010B. It must agree
        // with the byte at hdrFileVersion.
        putLe16(h + hdrFileVerId3, 0x0100u | unsigned(m_version));
        putLe16(h + hdrFileVerId3 + 2, 0x0100u | unsigned(m_version));
        putLe16(h + 0x64, unsigned(n + 1));
        putLe16(h + hdrCodePage, unsigned(m_codePage));
        h[0x6C] = 1;
        h[0x6D] = 1;
        qsizetype pos = fieldInfoNew;
        for (const OutField& f : m_fields) {
            h[pos++] = char(f.code);
            h[pos++] = char(f.sizeByte);
        }
        pos += 4 + n * 4;  // run-time pointers, kept zero
        std::memcpy(h + pos, tableName.constData(), size_t(tableName.size()));
        pos += 79;
        for (const QByteArray& name : m_names) {
            std::memcpy(h + pos, name.constData(), size_t(name.size()));
            pos += name.size() + 1;
        }
        for (int i = 0; i < n; ++i, pos += 2) putLe16(h + pos, unsigned(i + 1));
        std::memcpy(h + pos, sort.name, std::strlen(sort.name));
    }

    // Encodes one value at p, which must point to f.bytes zeroed bytes. A value that does not suit
    // the field is not an error: nothing is written and the field stays blank, autoincrement
    // fields excepted.
    void putValue(const OutField& f, const Value& v, char* p) {
        std::int64_t i;
        double d;
        QDate date;
        QTime time;
        switch (f.code) {
            case pxAutoInc:
                // The copied values stay what they were (they are the records' keys elsewhere);
                // only a record without one is numbered on from the highest so far.
                if (asInteger(v, i) && i >= 1 && i <= 2147483647LL) {
                    // Keeps the highest number so far, which finish stores in the header. Values
                    // 5, null, 3 are written as 5, 6, 3 and leave 6. Zero, negative and
                    // non-numeric values are numbered on like nulls.
                    m_autoInc = std::max(m_autoInc, i);
                    encodeInt(p, 4, i);
                } else {
                    encodeInt(p, 4, ++m_autoInc);
                }
                return;
            case pxAlpha: {
                if (v.isNull()) return;
                const QString text = v.kind() == Value::Kind::Text ? v.asText() : textForm(v);
                // In a multi-byte code page a character may take several bytes, so the text has to
                // be fitted by its encoded length; the copy relies on encodeFitting returning no
                // more than f.bytes.
                if (!m_codec.singleByte()) {
                    const QByteArray bytes = m_codec.encodeFitting(text, f.bytes);
                    std::memcpy(p, bytes.constData(), size_t(bytes.size()));
                    return;
                }
                m_codec.encodeChars(text, p, f.bytes);
                return;
            }
            case pxShort:
                // -32768 is left out because Paradox stores integers with the sign bit flipped,
                // which would turn it into all zeros, the same as a blank. Long fields leave out
                // -2147483648 for that reason.
                if (asInteger(v, i) && i >= -32767 && i <= 32767) encodeInt(p, 2, i);
                return;
            case pxLong:
                if (asInteger(v, i) && i >= -2147483647LL && i <= 2147483647LL) encodeInt(p, 4, i);
                return;
            case pxNumber:
            case pxCurrency:
                if (numberOf(v, d)) encodeDouble(p, d);
                return;
            case pxBcd: {
                // Exact numbers with their digits; a double with the digits its text form has.
                Value exact = v;
                if (v.kind() != Value::Kind::Integer && v.kind() != Value::Kind::Decimal)
                    exact = numberOf(v, d) ? exactValue(d) : Value();
                const QByteArray fixed = exactDecimal(exact, f.sizeByte);
                // An empty result means the value has no form with this many decimals that can be
                // kept, or was no number; the field stays blank.
                if (!fixed.isEmpty()) encodeBcd(p, fixed, f.sizeByte);
                return;
            }
            case pxLogical:
                // Both values carry the high bit, so false (0x80) differs from a blank (0x00).
                if (v.kind() == Value::Kind::Boolean)
                    *p = char(v.asBoolean() ? 0x81 : 0x80);
                else if (asInteger(v, i))
                    *p = char(i ? 0x81 : 0x80);
                return;
            case pxDate:
                if (asDate(v, date)) encodeInt(p, 4, daysFromDate(date));
                return;
            case pxTime:
                if (asTime(v, time)) encodeInt(p, 4, time.msecsSinceStartOfDay());
                return;
            case pxTimestamp:
                if (v.kind() == Value::Kind::DateTime && v.asDateTime().isValid()) {
                    const QDateTime& dt = v.asDateTime();
                    // Milliseconds counted from the day number: day 2 at 01:00 gives 2 *
                    // 86,400,000 + 3,600,000 = 176,400,000. A value with a date alone is stored as
                    // midnight.
                    encodeDouble(p, double(daysFromDate(dt.date())) * msPerDay +
                                        dt.time().msecsSinceStartOfDay());
                } else if (asDate(v, date)) {
                    encodeDouble(p, double(daysFromDate(date)) * msPerDay);
                }
                return;
            case pxBytes: {
                if (v.isNull()) return;
                const QByteArray bytes =
                    v.kind() == Value::Kind::Bytes ? v.asBytes() : m_codec.encode(textForm(v));
                // Longer values are cut to the field's width; shorter ones keep the zeros already
                // in the record.
                std::memcpy(p, bytes.constData(),
                            size_t(std::min<qsizetype>(bytes.size(), f.bytes)));
                return;
            }
            default:
                // Just blob codes get here, since the constructor refuses code 0, and for these it
                // has also created m_blobs.
                putBlob(f, v, p);
        }
    }

    // Fills the leader and the trailer of pointer, length and change number. With a leader of 10,
    // a memo of 8 bytes stays in the record with pointer 0; one of 25 bytes goes to the .MB file
    // whole, and its first 10 bytes are repeated in the record.
    void putBlob(const OutField& f, const Value& v, char* p) {
        QByteArray data = blobBytes(v, m_codec);
        if (data.isEmpty()) return;
        const int leader = f.bytes - blobTrailer;
        // The prefix becomes part of the data, so the length in the trailer includes it, while the
        // number inside the prefix counts the picture alone. Graphics go to the .MB file even when
        // the leader could hold them.
        if (f.code == pxGraphic) {
            QByteArray prefixed(graphicPrefix, 0);
            putLe32(prefixed.data() + 4, std::uint32_t(data.size()));
            data.prepend(prefixed);
        }
        std::uint32_t pointer = 0;
        if (f.code == pxGraphic || data.size() > leader) {
            // Returning before anything is written to p keeps the field a true blank, with no
            // leader that lacks its blob.
            if (data.size() > 0x7FFFFFF0 || !(pointer = m_blobs->store(data)))
                return;  // cannot be kept
            std::memcpy(p, data.constData(), size_t(std::min<qsizetype>(leader, data.size())));
        } else {
            std::memcpy(p, data.constData(), size_t(data.size()));
        }
        putLe32(p + leader, pointer);
        putLe32(p + leader + 4, std::uint32_t(data.size()));
        // The 1 matches the number store writes with the data, at b + 7 for a large blob and e + 2
        // for a packed one.
        putLe16(p + leader + 8, pointer ? 1 : 0);
    }

    // Writes the buffer as the next block in the file, full size even if partly filled. Pass more
    // as true when another record is waiting: it sets the link to the following block, and 0 ends
    // the chain. Needs at least one record in the buffer.
    void flushBlock(bool more) {
        ++m_blocks;
        char* b = m_block.data();
        putLe16(b, more ? unsigned(m_blocks + 1) : 0);
        putLe16(b + 2, unsigned(m_blocks - 1));
        // Holds the offset of the last record, not a count: 40 records of 100 bytes give 3900, and
        // a single record gives 0.
        putLe16(b + 4, unsigned((m_blockRecords - 1) * m_recordSize));
        writeOrFail(m_block);
        m_block.fill(0);
        m_blockRecords = 0;
        // Reached when more records arrive than expectedRecords promised; exactly 65,535 full
        // blocks are still accepted, because finish passes false.
        if (more && m_blocks >= kMaxBlocks)
            throw Error(QStringLiteral("Таблица Paradox '%1' переполнена: больше 65535 блоков")
                            .arg(m_shownPath));
    }

    void writeOrFail(const QByteArray& bytes) {
        if (m_file.write(bytes) != bytes.size()) fail();
    }
    [[noreturn]] void fail() {
        // Must come first, as building the message may itself change errno.
        const int err = errno;  // the system's reason, which QFile's text may lose
        throw Error(QStringLiteral("Не удалось записать таблицу '%1': %2")
                        .arg(m_shownPath, err != 0 ? osErrorText(err) : fileErrorText(m_file)));
    }

    QString m_path;
    ShownNames m_shown;
    // Has to stay declared before m_codec, whose initializer uses it.
    QString m_shownPath;  // what messages call the table file
    QFile m_file;
    const Codec& m_codec;
    QList<OutField> m_fields;
    QList<QByteArray> m_names;
    QStringList m_files;
    std::unique_ptr<BlobFile> m_blobs;
    QByteArray m_header, m_block, m_record;
    int m_recordSize = 0, m_blockSize = 0, m_maxTableSize = 0, m_perBlock = 0, m_version = 0,
        m_codePage = 0;
    // Records waiting in m_block, and blocks already written; the latter is also the number of the
    // last block.
    int m_blockRecords = 0, m_blocks = 0;
    qint64 m_numRecords = 0;
    std::int64_t m_autoInc = 0;
};

}  // namespace

}  // namespace paradox

// The work happens in the constructor, so a refused table or a file that cannot be created
// surfaces here as an Error, before any record is passed.
std::unique_ptr<TableSink> createParadoxTable(const QString& path, const FieldDefs& defs,
                                              int codePage, qint64 expectedRecords,
                                              const ShownNames& shown) {
    return std::make_unique<paradox::ParadoxSink>(path, defs, codePage, expectedRecords, shown);
}

}  // namespace engine
